#include <ctime>

#include "clock.h"

int platform_set_clock(time_t t) {
    struct timespec ts = {t, 0};
    return clock_settime(CLOCK_REALTIME, &ts);
}
