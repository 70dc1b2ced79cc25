// Kernel threads and timers on host threads.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "zr_shim.h"
#include "zr_shim_kernel.h"

// Runs kernel threads and timers on host threads. A kernel thread is created parked, starts its
// function on wake_up_process(), and is joined and freed by kthread_stop(), which must therefore
// be the last use of its handle. Timers share one detached host thread that sleeps until the
// earliest expiry; in manual mode it stays idle and fire_timers() runs the callbacks on the
// caller's thread. The armed and running sets, under one lock, tell the delete and mode calls what
// they must wait for.
struct task_struct {
    std::thread th;
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    std::atomic<bool> stop{false};
    int (*fn)(void*) = nullptr;
    void* data = nullptr;
    int result = 0;
    char name[16] = {};
};

namespace {

// Set only inside a kernel thread that has been woken; null elsewhere, which makes
// kthread_should_stop() return false there.
thread_local task_struct* current_task;
// Creations that still succeed before one fails; negative means that no failure is planned.
std::atomic<int> creations_before_failure{-1};

void task_main(task_struct* t) {
    pthread_setname_np(pthread_self(), t->name);
    {
        std::unique_lock<std::mutex> lk(t->mu);
        // The predicate holds at once if the wake or stop came before this thread got here, so
        // neither signal can be lost.
        t->cv.wait(lk, [t] { return t->woken || t->stop.load(); });
        // Stopped before it was ever woken: the function does not run at all and kthread_stop()
        // returns -EINTR, as in the kernel. If both flags are set, the function runs and sees the
        // stop request itself.
        if (!t->woken) {
            t->result = -EINTR;
            return;
        }
    }
    current_task = t;
    t->result = t->fn(t->data);
    zr_shim_check_unlocked(t->name);
}

struct Timers {
    std::mutex mu;
    std::condition_variable cv;    // arming changed
    std::condition_variable done;  // a callback finished
    // Holds the callers' pointers without owning them, so a timer must be deleted before its
    // memory goes away.
    std::set<timer_list*> armed;
    // A multiset because one timer can run twice at once: its callback re-arms it and another
    // thread fires it before the first call has returned.
    std::multiset<timer_list*> running;
    bool started = false;
    bool manual = false;  // callbacks run only through fire_timers()
};

// Never destroyed: the timer thread outlives static destruction.
Timers& timers() {
    static Timers* t = new Timers;
    return *t;
}

// The signed difference keeps working when jiffies wrap: with now at 5 and expires 5 ticks before
// the wrap, the difference is 10, so the timer is due.
bool due(const timer_list* t, unsigned long now) {
    return static_cast<long>(now - t->expires) >= 0;
}

// Enter with lk held and t already out of the armed set; lk is held again on return. The lock is
// dropped for the callback so that it can call mod_timer() or del_timer().
void run_callback(Timers& s, std::unique_lock<std::mutex>& lk, timer_list* t) {
    auto it = s.running.insert(t);
    lk.unlock();
    t->function(t);
    zr_shim_check_unlocked("timer callback");
    lk.lock();
    // Erases this call's own entry, not all entries for t. t is not dereferenced after its
    // callback, so the callback may free it.
    s.running.erase(it);
    s.done.notify_all();
}

void timer_thread() {
    pthread_setname_np(pthread_self(), "zr_shim_timer");
    auto& s = timers();
    std::unique_lock<std::mutex> lk(s.mu);
    for (;;) {
        if (s.armed.empty() || s.manual) {
            // No predicate is needed, because each wakeup goes back to the top and looks at the
            // state again.
            s.cv.wait(lk);
            continue;
        }
        const unsigned long now = zr_shim_jiffies();
        // Compares distances from now, not raw expiry values, so a timer set just past a wrap
        // still sorts after one set just before it.
        timer_list* next = *std::min_element(
            s.armed.begin(), s.armed.end(), [now](const timer_list* a, const timer_list* b) {
                return static_cast<long>(a->expires - now) < static_cast<long>(b->expires - now);
            });
        if (!due(next, now)) {
            const long ticks = static_cast<long>(next->expires - now);
            // Waits for the remaining time, for example 3 ticks of 10 ms as 30 ms. mod_timer()
            // ends the wait early, as a new timer may be due sooner.
            s.cv.wait_for(lk, std::chrono::milliseconds(ticks * (1000 / HZ)));
            continue;
        }
        // Disarmed before the callback, so a re-arm from inside it counts as new and is not erased
        // afterwards.
        s.armed.erase(next);
        run_callback(s, lk, next);
    }
}

}  // namespace

extern "C" {

struct task_struct* kthread_create(int (*fn)(void*), void* data, const char* namefmt, ...) {
    int left = creations_before_failure.load();
    // Counts down atomically. After fail_thread_creation(2), two creations see 2 and 1 and
    // succeed, the third sees 0 and fails, and the counter is then at -1, so later ones succeed
    // again.
    while (left >= 0 && !creations_before_failure.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return static_cast<task_struct*>(ERR_PTR(-ENOMEM));
    auto* t = new task_struct;
    t->fn = fn;
    t->data = data;
    va_list ap;
    va_start(ap, namefmt);
    vsnprintf(t->name, sizeof(t->name), namefmt, ap);
    va_end(ap);
    // Comes after the other fields are filled in, since the new thread reads name, fn and data
    // without further setup.
    t->th = std::thread(task_main, t);
    zr_shim_event("kthread_create", t->name);
    return t;
}

// Returns 1 for the wake that starts the thread and 0 for later ones.
int wake_up_process(struct task_struct* t) {
    std::lock_guard<std::mutex> lk(t->mu);
    const bool was = t->woken;
    t->woken = true;
    t->cv.notify_all();
    return was ? 0 : 1;
}

bool kthread_should_stop(void) {
    return current_task && current_task->stop.load();
}

// Waits for the function to return, so the caller must not hold a lock the function needs and
// cannot be the thread itself. It is also the call that frees a thread whose function has already
// ended.
int kthread_stop(struct task_struct* t) {
    zr_shim_might_sleep("kthread_stop");
    zr_shim_event("kthread_stop", t->name);
    {
        std::lock_guard<std::mutex> lk(t->mu);
        // Set under the mutex so that it cannot slip in between the new thread's check and its
        // wait.
        t->stop = true;
        t->cv.notify_all();
    }
    t->th.join();
    const int r = t->result;
    delete t;
    return r;
}

// Only prepares the timer; it is armed by mod_timer().
void timer_setup(struct timer_list* t, void (*fn)(struct timer_list*), unsigned int flags) {
    (void)flags;
    t->function = fn;
    t->expires = 0;
}

// Returns 1 if the timer was already armed, in which case only its expiry moves, and 0 if this
// call armed it.
int mod_timer(struct timer_list* t, unsigned long expires) {
    auto& s = timers();
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.started) {
        std::thread(timer_thread).detach();
        s.started = true;
    }
    // Changed under the lock because the timer thread reads the expiry of armed timers.
    t->expires = expires;
    const bool was = !s.armed.insert(t).second;
    s.cv.notify_all();
    return was ? 1 : 0;
}

// Does not wait for a callback already running; use del_timer_sync() before freeing the timer.
int del_timer(struct timer_list* t) {
    auto& s = timers();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.armed.erase(t) ? 1 : 0;
}

// Like the kernel's: on return the timer is neither armed nor running, even when its
// callback re-armed it meanwhile.
int del_timer_sync(struct timer_list* t) {
    auto& s = timers();
    std::unique_lock<std::mutex> lk(s.mu);
    int was = 0;
    for (;;) {
        // Repeated after each wait, because the callback just awaited may have armed the timer
        // again. Calling this from the timer's own callback would wait forever.
        was |= s.armed.erase(t) ? 1 : 0;
        if (!s.running.count(t)) break;
        s.done.wait(lk);
    }
    return was;
}

}  // extern "C"

namespace zr::shim {

// Zero makes the very next creation fail; a negative value cancels a planned failure.
void fail_thread_creation(int nth) {
    creations_before_failure = nth;
}

void fire_timers() {
    auto& s = timers();
    std::unique_lock<std::mutex> lk(s.mu);
    // Works on a snapshot taken regardless of expiry, so a timer that re-arms itself runs once per
    // call and stays armed for the next.
    std::vector<timer_list*> all(s.armed.begin(), s.armed.end());
    s.armed.clear();
    for (timer_list* t : all) run_callback(s, lk, t);
}

void set_timers_manual(bool manual) {
    auto& s = timers();
    std::unique_lock<std::mutex> lk(s.mu);
    s.manual = manual;
    // Wakes the timer thread out of a timed wait so that it sees the new mode at once.
    s.cv.notify_all();
    // A callback the timer thread had already started is over on return.
    s.done.wait(lk, [&] { return s.running.empty(); });
}

// Timers whose callback is running are not counted unless they have been armed again.
size_t armed_timers() {
    auto& s = timers();
    std::lock_guard<std::mutex> lk(s.mu);
    return s.armed.size();
}

}  // namespace zr::shim
