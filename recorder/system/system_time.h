// Millisecond clock and sleep of the recorder.
#pragma once

#include <atomic>

// Milliseconds of the monotonic clock (platform_monotonic_ms) mod 1,000,000: wraps every
// 1,000,000 ms.
int get_tick_ms(void);
// now - start, corrected once for the wrap of get_tick_ms.
int get_elapsed_ms(int start, int now);
// The platform sleep (platform_sleep_ms, which tests may replace); a signal ends it early.
void sleep_ms(int ms);

// A stop request that a thread's sleeps and waits end on at once, so the close paths can stop
// and join it before the process exits. Nothing to destroy: it outlives every thread using it.
struct thread_stop {
    int fd = -1;  // eventfd, readable once requested; -1 until thread_stop_init
    std::atomic<bool> requested{false};
};
// Clears the request (creating the descriptor once); false when it cannot be created.
bool thread_stop_init(thread_stop* s);
void thread_stop_request(thread_stop* s);
bool thread_stop_requested(const thread_stop* s);
// Sleeps `ms`, or less when a stop comes; true when the sleep ran its time.
bool thread_stop_sleep(thread_stop* s, int ms);
// Waits up to `ms` (-1: no limit) for `fd` to become readable: 1 readable, 0 time-out,
// -1 stop requested (or a failed wait).
int thread_stop_wait_fd(thread_stop* s, int fd, int ms);
