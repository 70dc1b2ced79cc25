/*
 * Runs threadMain on a detached thread and tracks its state. start returns only after the new
 * thread has reported in through a handshake. The state lives in a shared Control, so the thread
 * can still record its end if the MMSThread object is gone by then.
 */
#include <pthread.h>

#include "mmstools.h"

struct MMSThread::Control {
    std::mutex mu;
    std::condition_variable cv;
    bool running = false;
    // Stays true after the thread ends, unlike running.
    bool started = false;
    bool begun = false;  // handshake of the current start
};

namespace {
struct StartArg {
    MMSThread* thread;
    std::shared_ptr<void> control;
};
}  // namespace

MMSThread::MMSThread(const std::string& identity, int, bool)
    : identity(identity), control(std::make_shared<Control>()) {}

MMSThread::~MMSThread() = default;

void* MMSThread::trampoline(void* arg) {
    auto* sa = static_cast<StartArg*>(arg);
    MMSThread* self = sa->thread;
    std::shared_ptr<Control> c = std::static_pointer_cast<Control>(sa->control);
    delete sa;
    {
        std::lock_guard<std::mutex> lk(c->mu);
        c->started = true;
        c->begun = true;
    }
    c->cv.notify_all();
    self->threadMain();
    std::lock_guard<std::mutex> lk(c->mu);
    c->running = false;
    return nullptr;
}

bool MMSThread::start() {
    std::shared_ptr<Control> c = control;
    std::unique_lock<std::mutex> lk(c->mu);
    if (c->running) return false;
    c->running = true;
    c->begun = false;
    // Owned by the new thread, which deletes it; start does so only when creation fails.
    auto* sa = new StartArg{this, c};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, &MMSThread::trampoline, sa);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete sa;
        c->running = false;
        return false;
    }
    // Waiting releases the mutex, which trampoline needs to set begun.
    c->cv.wait(lk, [&] { return c->begun; });
    return true;
}

bool MMSThread::isRunning() {
    std::lock_guard<std::mutex> lk(control->mu);
    return control->running;
}

bool MMSThread::isStarted() {
    std::lock_guard<std::mutex> lk(control->mu);
    return control->started;
}
