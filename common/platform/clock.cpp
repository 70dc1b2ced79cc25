// The monotonic clock and the sleep of every program, and their stand-ins for tests.
#include <sys/select.h>
#include <sys/time.h>

#include <atomic>

#include "clock.h"

namespace {

int64_t real_monotonic_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void real_sleep_ms(int ms) {
    // select() refuses a negative timeout with an error.
    if (ms < 0) ms = 0;
    timeval tv;
    tv.tv_sec = ms / 1000;
    // The part below a second: 2500 ms gives 2 s and 500000 us.
    tv.tv_usec = (ms * 1000L) % 1000000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

// Atomic because any thread may call through these while another replaces them.
std::atomic<int64_t (*)(void)> g_now{real_monotonic_ms};
std::atomic<void (*)(int)> g_sleep{real_sleep_ms};

}  // namespace

int64_t platform_monotonic_ms(void) {
    return g_now.load()();
}

void platform_sleep_ms(int ms) {
    g_sleep.load()(ms);
}

void platform_set_clock_source(const platform_clock_source* s) {
    // Clock and sleep change as a pair: a source lacking either member counts as null, and both
    // real functions return.
    const bool own = s && s->monotonic_ms && s->sleep_ms;
    g_now = own ? s->monotonic_ms : real_monotonic_ms;
    g_sleep = own ? s->sleep_ms : real_sleep_ms;
}
