#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "board_path.h"
#include "clock.h"

// The PC's clock is never changed: the request is recorded for the scenario to check.
int platform_set_clock(time_t t) {
    std::string log = board_path("/run/clock.log");
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct tm tm;
    gmtime_r(&t, &tm);
    char line[96];
    int n = snprintf(line, sizeof line, "set %lld %04d-%02d-%02dT%02d:%02d:%02dZ\n", (long long)t,
                     tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec);
    ssize_t w = ::write(fd, line, (size_t)n);
    int saved = errno;
    ::close(fd);
    if (w != n) {
        errno = saved;
        return -1;
    }
    return 0;
}
