#include <sys/types.h>

#include <ctime>

#include "clock.h"

// The board's clock runs past 19 January 2038 only with a 64-bit time_t (-D_TIME_BITS=64).
static_assert(sizeof(time_t) == 8 && sizeof(off_t) == 8, "64-bit time and file offsets");

int platform_set_clock(time_t t) {
    struct timespec ts = {t, 0};
    return clock_settime(CLOCK_REALTIME, &ts);
}

timespec platform_wall_clock(void) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}
