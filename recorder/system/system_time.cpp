#include "system/system_time.h"

#include <sys/select.h>
#include <sys/time.h>

int get_tick_ms(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (int)((tv.tv_sec % 1000) * 1000 + tv.tv_usec / 1000);
}

int get_elapsed_ms(int start, int now) {
    int d = now - start;
    if (start > now) d += 1000000;
    return d;
}

void sleep_ms(int ms) {
    if (ms < 0) ms = 0;
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms * 1000L) % 1000000;
    select(0, nullptr, nullptr, nullptr, &tv);
}
