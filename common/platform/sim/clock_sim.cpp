#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "board_path.h"
#include "clock.h"

namespace {

// The board's clock steps (boardd's `clock-step`) without touching the PC's: every program of
// the board adds the seconds in `run/clock.offset`, re-read at most every 100 ms.
long long read_offset() {
    const char* root = getenv("BOARD_ROOT");
    if (!root || !*root) return 0;
    std::string path = std::string(root) + "/run/clock.offset";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[32];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    char* end;
    long long v = strtoll(buf, &end, 10);
    return end == buf ? 0 : v;
}

std::atomic<long long> g_offset{0};
std::atomic<long long> g_checked_ms{-1000000};

// Replaced whole (temporary file and rename): a reader sees the old or the new offset.
int write_offset(long long offset) {
    std::string path = board_path("/run/clock.offset");
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::string text = std::to_string(offset) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return -1;
    }
    g_offset.store(offset);  // this process sees its own set at once
    return 0;
}

}  // namespace

// The PC's clock is never changed: the request is recorded for the scenario to check, and the
// board's clock (every program's platform_wall_clock) moves to `t` through run/clock.offset.
int platform_set_clock(time_t t) {
    std::string log = board_path("/run/clock.log");
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct tm tm;
    gmtime_r(&t, &tm);
    char line[96];
    int n =
        snprintf(line, sizeof line, "set %lld %04d-%02d-%02dT%02d:%02d:%02dZ\n", (long long)t,
                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    ssize_t w = ::write(fd, line, (size_t)n);
    int saved = errno;
    ::close(fd);
    if (w != n) {
        errno = saved;
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return write_offset((long long)t - (long long)now.tv_sec);
}

timespec platform_wall_clock(void) {
    timespec mono{}, ts{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    long long ms = (long long)mono.tv_sec * 1000 + mono.tv_nsec / 1000000;
    long long last = g_checked_ms.load(std::memory_order_relaxed);
    if (ms - last >= 100 && g_checked_ms.compare_exchange_strong(last, ms))
        g_offset.store(read_offset(), std::memory_order_relaxed);
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += (time_t)g_offset.load(std::memory_order_relaxed);
    return ts;
}
