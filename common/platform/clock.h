// Clock: setting the system clock goes through this one function, and reading the wall clock
// through the other.
#pragma once

#include <ctime>

// Sets the system clock to `t` (UTC). Returns 0 on success, -1 with errno on failure.
int platform_set_clock(time_t t);

// The wall clock (CLOCK_REALTIME) as the board's programs see it.
timespec platform_wall_clock(void);
