#include "system/system_time.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/select.h>

#include <unistd.h>

#include <cstdint>

#include "clock.h"

// On the monotonic clock: the tick measures durations, which a step of the wall clock (the
// GPS, the user, the board's offset) must not stretch or cut.
int get_tick_ms(void) {
    return (int)(platform_monotonic_ms() % 1000000);
}

int get_elapsed_ms(int start, int now) {
    int d = now - start;
    if (start > now) d += 1000000;
    return d;
}

void sleep_ms(int ms) {
    platform_sleep_ms(ms);
}

bool thread_stop_init(thread_stop* s) {
    s->requested.store(false);
    if (s->fd >= 0) {
        uint64_t v;
        while (read(s->fd, &v, sizeof v) == (ssize_t)sizeof v) {
        }
        return true;
    }
    s->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return s->fd >= 0;
}

void thread_stop_request(thread_stop* s) {
    s->requested.store(true);
    uint64_t one = 1;
    if (s->fd >= 0 && write(s->fd, &one, sizeof one) != (ssize_t)sizeof one) {
        // The counter is already set: the waiters are woken anyway.
    }
}

bool thread_stop_requested(const thread_stop* s) {
    return s->requested.load();
}

int thread_stop_wait_fd(thread_stop* s, int fd, int ms) {
    if (thread_stop_requested(s)) return -1;
    struct pollfd p[2] = {{s->fd, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = poll(p, fd >= 0 ? 2 : 1, ms);
    if (thread_stop_requested(s)) return -1;
    return n > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

bool thread_stop_sleep(thread_stop* s, int ms) {
    return thread_stop_wait_fd(s, -1, ms) == 0;
}
