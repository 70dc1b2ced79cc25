// A work-queue thread: ints posted from any thread are emitted one at a time, in posting
// order, on this thread. The live screen's and the mode controller's workers are two of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "mms.h"

class QueueingThread : public MMSThread {
  public:
    // `waitSeconds`: how long the worker sleeps before it looks at its state again.
    QueueingThread(const std::string& name, int waitSeconds);
    ~QueueingThread() override;

    // Queues `code` and wakes the worker; never waits for a handler. Returns false when the
    // code was dropped (see drops).
    bool pushEvent(int code);
    // Starts the worker, or resumes a paused one; returns once it runs.
    bool start() override;
    void pause();
    // Ends the worker after the code it is handling; waits for it.
    void stop();
    // 1 while the worker hands codes to the signal.
    bool isBusy() const { return busy.load() != 0; }
    // Nothing queued and nothing being handled.
    bool isIdle();
    const std::string& getName() const { return name; }

    sigc::signal<void(int)> signal;  // each code, on the worker

  protected:
    // Codes refused while the worker is busy (none here).
    virtual bool drops(int code) const;
    void threadMain() override;

  private:
    std::string name;
    std::deque<int> queue;
    int waitSeconds;
    std::atomic<uint8_t> busy{0};
    std::condition_variable cond;
    std::mutex mutex;
    std::atomic<int32_t> state{0};  // 0 new, 1 running, 2 paused, 3 stop
};
