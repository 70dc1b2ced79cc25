#include <chrono>
#include <thread>

#include "mmstools.h"

using Clock = std::chrono::steady_clock;

// Shared by the timer and its thread, so either may go first.
struct MMSTimer::State {
    std::mutex mu;
    std::condition_variable cv;
    sigc::signal<void> timeOut;
    bool singleShot = false;
    bool threadStarted = false;
    bool quit = false;
    bool pending = false;  // armed and not yet fired (single-shot) or not stopped
    bool inCallback = false;
    unsigned long generation = 0;  // bumped by every start
    std::chrono::milliseconds interval{0};
    Clock::time_point deadline;

    static void run(std::shared_ptr<State> s) {
        std::unique_lock<std::mutex> lk(s->mu);
        while (!s->quit) {
            if (!s->pending) {
                s->cv.wait(lk);
                continue;
            }
            if (Clock::now() < s->deadline) {
                s->cv.wait_until(lk, s->deadline);
                continue;
            }
            unsigned long gen = s->generation;
            if (s->singleShot)
                s->pending = false;
            else
                s->deadline += s->interval;
            s->inCallback = true;
            lk.unlock();
            s->timeOut.emit();
            lk.lock();
            s->inCallback = false;
            // A periodic timer that fell behind (slow callback) resumes its rhythm from now.
            if (!s->singleShot && gen == s->generation && s->deadline < Clock::now())
                s->deadline = Clock::now() + s->interval;
        }
    }
};

MMSTimer::MMSTimer(bool singleShot) : state(std::make_shared<State>()), timeOut(state->timeOut) {
    state->singleShot = singleShot;
}

MMSTimer::~MMSTimer() {
    std::lock_guard<std::mutex> lk(state->mu);
    state->quit = true;
    state->pending = false;
    state->cv.notify_all();
}

// A callback may delete its timer as soon as it can fire, so start and stop touch only their
// own reference to the shared state once the lock is taken.
bool MMSTimer::start(unsigned int milliseconds) {
    std::shared_ptr<State> s = state;
    std::lock_guard<std::mutex> lk(s->mu);
    s->interval = std::chrono::milliseconds(milliseconds);
    s->deadline = Clock::now() + s->interval;
    s->pending = true;
    s->generation++;
    if (!s->threadStarted) {
        try {
            std::thread(&State::run, s).detach();
        } catch (const std::system_error&) {
            s->pending = false;
            return false;
        }
        s->threadStarted = true;
    }
    s->cv.notify_all();
    return true;
}

bool MMSTimer::stop() {
    std::shared_ptr<State> s = state;
    std::lock_guard<std::mutex> lk(s->mu);
    s->pending = false;
    s->cv.notify_all();
    return true;
}

bool MMSTimer::isRunning() {
    std::lock_guard<std::mutex> lk(state->mu);
    return state->pending || state->inCallback;
}
