/*
 * Runs a worker that takes ints from a queue and emits them through a signal in posting order.
 * pushEvent adds a code and wakes threadMain, which empties the queue before it sleeps again;
 * start, pause and stop change the state and notify it. The mutex guards the queue, while busy and
 * state are atomic because they are also read without it.
 */
#include "screens/mode/queueing_thread.h"

#include <chrono>
#include <thread>

QueueingThread::QueueingThread(const std::string& n, int wait)
    : MMSThread("MMSThread", 0, true), name(n), waitSeconds(wait) {}

QueueingThread::~QueueingThread() {
    stop();
}

bool QueueingThread::drops(int) const {
    return false;
}

bool QueueingThread::pushEvent(int code) {
    if (busy && drops(code)) return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(code);
    }
    cond.notify_one();
    return true;
}

bool QueueingThread::start() {
    if (state == 1 || state == 2) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            state = 1;
        }
        cond.notify_one();
        return true;
    }
    state = 1;
    return MMSThread::start();  // returns once threadMain has begun
}

bool QueueingThread::isIdle() {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.empty() && busy == 0;
}

void QueueingThread::pause() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = 2;
    }
    cond.notify_one();
}

void QueueingThread::stop() {
    if (state == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Changed under the mutex, so the worker cannot miss the notification between testing its
        // condition and falling asleep.
        state = 3;
    }
    cond.notify_one();
    while (isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void QueueingThread::threadMain() {
    std::unique_lock<std::mutex> lock(mutex);
    while (state != 3) {
        // Every wake-up drains what is queued, the time-out's too: a code posted between the
        // last empty check and the wait is never left behind.
        cond.wait_for(lock, std::chrono::seconds(waitSeconds),
                      [&] { return state == 3 || (state == 1 && !queue.empty()); });
        while (state == 2) cond.wait(lock);
        if (state == 3) break;
        busy = 1;
        while (!queue.empty() && state != 3) {
            int code = queue.front();
            queue.pop_front();
            // Unlocked while the handlers run, so they can post codes themselves and other threads
            // need not wait for them.
            lock.unlock();
            signal.emit(code);
            lock.lock();
        }
        busy = 0;
    }
}
