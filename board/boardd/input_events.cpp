/*
 * Builds input records in two layouts and delivers them through a FIFO without ever waiting for
 * its reader. The 32-bit records are assembled byte by byte, so their layout does not depend on
 * the host's struct, while touch records use the host's own. Both kinds take the timestamp from
 * the caller, so the records of one report share a single time, and each group ends with
 * SYN_REPORT to mark it complete.
 */
#include "input_events.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zr::board {

namespace {
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
input_event native(int64_t usec, uint16_t type, uint16_t code, int32_t value) {
    input_event e;
    // Clears any padding too, since the struct goes out as raw bytes.
    memset(&e, 0, sizeof e);
    e.input_event_sec = decltype(e.input_event_sec)(usec / 1000000);
    e.input_event_usec = decltype(e.input_event_usec)(usec % 1000000);
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}
}  // namespace

int64_t wall_usec() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

std::string report_event32(int64_t usec, uint16_t type, uint16_t code, int32_t value) {
    std::string s;
    // 1500000 usec becomes 1 second and 500000 microseconds.
    put32(s, uint32_t(usec / 1000000));
    put32(s, uint32_t(usec % 1000000));
    put16(s, type);
    put16(s, code);
    put32(s, uint32_t(value));
    return s;
}

std::string report_bits_events(int64_t usec, uint32_t bits) {
    return report_event32(usec, EV_MSC, MSC_RAW, int32_t(bits)) +
           report_event32(usec, EV_SYN, SYN_REPORT, 0);
}

std::vector<input_event> touch_press_events(int64_t usec, int x, int y) {
    return {native(usec, EV_ABS, ABS_X, x), native(usec, EV_ABS, ABS_Y, y),
            native(usec, EV_ABS, ABS_PRESSURE, 255), native(usec, EV_KEY, BTN_TOUCH, 1),
            native(usec, EV_SYN, SYN_REPORT, 0)};
}

std::vector<input_event> touch_release_events(int64_t usec) {
    return {native(usec, EV_ABS, ABS_PRESSURE, 0), native(usec, EV_KEY, BTN_TOUCH, 0),
            native(usec, EV_SYN, SYN_REPORT, 0)};
}

EventFifo::~EventFifo() {
    if (fd_ >= 0) close(fd_);
}

// Two attempts, because the kept descriptor may belong to a reader that has gone: the first write
// then fails, and the second opens the FIFO afresh. SIGPIPE must be ignored in the process, or
// that failed write would end it before EPIPE is seen.
bool EventFifo::write(const void* data, size_t n) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd_ < 0) {
            // Fails with ENXIO while nobody reads: the records are dropped.
            fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) return false;
        }
        ssize_t w = ::write(fd_, data, n);
        if (w == ssize_t(n)) return true;
        // The descriptor stays open here, as the reader still exists and later records may fit.
        if (w < 0 && errno == EAGAIN) return false;  // reader not keeping up: dropped
        close(fd_);  // EPIPE: the reader went away; a new one may have opened it
        fd_ = -1;
    }
    return false;
}

}  // namespace zr::board
