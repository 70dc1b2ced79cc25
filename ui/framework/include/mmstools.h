// Threads, timers, mutexes and small utilities of the GUI framework.
#pragma once

#include <sys/types.h>

#include <pthread.h>
#include <condition_variable>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <sigc++/sigc++.h>

// A detached thread running threadMain. Constructing one starts nothing (usable as a global).
class MMSThread {
  public:
    MMSThread(const std::string& identity = "MMSThread", int priority = 0, bool autodetach = true);
    virtual ~MMSThread();
    // Starts threadMain and returns once it has begun; false while it still runs.
    virtual bool start();
    // True from just before threadMain begins until it returns.
    virtual bool isRunning();
    // True once threadMain has begun, also after it returned.
    bool isStarted();

  protected:
    virtual void threadMain() = 0;

  private:
    struct Control;
    static void* trampoline(void* arg);
    std::string identity;
    std::shared_ptr<Control> control;
};

// Fires timeOut on its own thread, once (single-shot) or every `milliseconds` until stop.
// The callback may stop, restart or delete its own timer; another thread may delete a timer
// whose callback runs (the callback finishes on its own).
class MMSTimer {
  public:
    explicit MMSTimer(bool singleShot = false);
    ~MMSTimer();
    // (Re)arms the timer: the first time-out comes `milliseconds` from now.
    bool start(unsigned int milliseconds);
    bool stop();
    // True while the timer can still fire or its callback still runs.
    bool isRunning();

  private:
    struct State;
    std::shared_ptr<State> state;

  public:
    // Lives in the shared state so a running callback outlives the timer's deletion.
    sigc::signal<void>& timeOut;
};

enum MMSMutexType { MMSMUTEX_DEFAULT, MMSMUTEX_ERRORCHECK };

// An error-checking mutex (both types): relocking by the holder gives EDEADLK, unlocking by
// another thread EPERM, and trylock EBUSY whenever it is held.
class MMSMutex {
  public:
    explicit MMSMutex(MMSMutexType type = MMSMUTEX_DEFAULT);
    ~MMSMutex();
    MMSMutex(const MMSMutex&) = delete;
    MMSMutex& operator=(const MMSMutex&) = delete;
    int lock();
    int unlock();
    int trylock();

  private:
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner{};
    std::atomic<bool> held{false};
};

// Milliseconds 0..999,999 from the monotonic clock, wrapping every 1,000,000 ms.
unsigned int getMTimeStamp();
// Elapsed ms from `start` to `end` across the wrap.
unsigned int getMDiff(unsigned int start, unsigned int end);
// Sleeps at least `ms` milliseconds, also when signals interrupt it.
void msleep(unsigned int ms);
// Whether a file exists (readable or not).
bool file_exist(const std::string& path);
// Splits `cmd` at blanks (quotes group and are removed), starts the program without a shell
// and without waiting; the child's pid, or -1.
pid_t executeCmd(const std::string& cmd);
