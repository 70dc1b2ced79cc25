// Clock: setting the system clock goes through this one function.
#pragma once

#include <ctime>

// Sets the system clock to `t` (UTC). Returns 0 on success, -1 with errno on failure.
int platform_set_clock(time_t t);
