// Framework events: one unbounded queue, one event thread.
#include "mmsevent.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "mms_internal.h"

// Hands events from the sending threads to the signups on one background thread. send() queues an
// event under the mutex and wakes run(), which picks the signups with a matching heading prefix,
// emits their signals and deletes the event. Events are delivered one at a time in the order they
// were queued. startEventThread() has to succeed first, since until then send() discards what it
// is given.
struct MMSEventQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<MMSEvent*> events;
    std::vector<MMSEventSignup*> signups;
    bool running = false;

    static MMSEventQueue& get() {
        static MMSEventQueue* q = new MMSEventQueue();  // outlives every exit-time sender
        return *q;
    }

    void run() {
        std::unique_lock<std::mutex> lk(mu);
        for (;;) {
            cv.wait(lk, [&] { return !events.empty(); });
            MMSEvent* e = events.front();
            events.pop_front();
            std::vector<MMSEventSignup*> targets;
            for (MMSEventSignup* s : signups)
                if (s->matches(e->getHeading())) targets.push_back(s);
            // Slots run without the mutex because it is not recursive: a slot that calls send(),
            // add() or executeSignup() would otherwise block on it. `targets` is a copy, so the
            // list may grow meanwhile.
            lk.unlock();
            for (MMSEventSignup* s : targets) s->signal.emit(e);
            delete e;
            lk.lock();
        }
    }
};

MMSEvent::MMSEvent(const std::string& heading) : heading(heading) {}

void MMSEvent::setData(const std::string& key, const std::string& value) {
    data[key] = value;
}

std::string MMSEvent::getData(const std::string& key) const {
    auto it = data.find(key);
    return it == data.end() ? "" : it->second;
}

const std::string& MMSEvent::getHeading() const {
    return heading;
}

// Takes ownership: the event must come from new, and the caller must not touch it afterwards, as
// it may already be deleted.
void MMSEvent::send() {
    MMSEventQueue& q = MMSEventQueue::get();
    {
        std::lock_guard<std::mutex> lk(q.mu);
        if (q.running) {
            q.events.push_back(this);
            q.cv.notify_one();
            return;
        }
    }
    delete this;  // nobody would ever deliver it
}

MMSEventSignup::MMSEventSignup() = default;

void MMSEventSignup::add(const std::string& headingPrefix) {
    std::lock_guard<std::mutex> lk(MMSEventQueue::get().mu);
    prefixes.push_back(headingPrefix);
}

sigc::signal<void, MMSEvent*>& MMSEventSignup::getSignal() {
    return signal;
}

bool MMSEventSignup::executeSignup() {
    MMSEventQueue& q = MMSEventQueue::get();
    std::lock_guard<std::mutex> lk(q.mu);
    for (MMSEventSignup* s : q.signups)
        if (s == this) return false;
    q.signups.push_back(this);
    return true;
}

// "Net" matches "Network.Up". An empty prefix matches every heading, and a signup without prefixes
// matches none.
bool MMSEventSignup::matches(const std::string& heading) const {
    for (const std::string& p : prefixes)
        if (heading.compare(0, p.size(), p) == 0) return true;
    return false;
}

namespace mmsgui {

bool startEventThread() {
    MMSEventQueue& q = MMSEventQueue::get();
    std::lock_guard<std::mutex> lk(q.mu);
    if (q.running) return false;
    try {
        std::thread([&q] { q.run(); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    // Set only once the thread exists, or send() would queue events nobody takes. The new thread
    // waits for the mutex until this returns.
    q.running = true;
    return true;
}

bool eventThreadRunning() {
    MMSEventQueue& q = MMSEventQueue::get();
    std::lock_guard<std::mutex> lk(q.mu);
    return q.running;
}

}  // namespace mmsgui
