// Clock: setting the system clock goes through this one function, and reading the wall clock
// through the other. Durations and pauses go through the monotonic clock and sleep below, which
// tests may replace.
#pragma once

#include <cstdint>
#include <ctime>

// Sets the system clock to `t` (UTC). Returns 0 on success, -1 with errno on failure.
int platform_set_clock(time_t t);

// The wall clock (CLOCK_REALTIME) as the board's programs see it.
timespec platform_wall_clock(void);

// Milliseconds of CLOCK_MONOTONIC: every duration and time-out is measured on it, so a step of
// the wall clock (the GPS, the user) neither ends one early nor keeps it open.
int64_t platform_monotonic_ms(void);
// Sleeps `ms` milliseconds (0 for a negative value); a signal may end it early.
void platform_sleep_ms(int ms);

// A clock and sleep of a test's own (for instance a clock the test steps, and a sleep that
// advances it). Both members are required.
struct platform_clock_source {
    int64_t (*monotonic_ms)(void);
    void (*sleep_ms)(int ms);
};
// Replaces the monotonic clock and the sleep for the whole process; null restores the real ones.
void platform_set_clock_source(const platform_clock_source* source);
