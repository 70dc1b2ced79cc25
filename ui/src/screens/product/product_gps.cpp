/*
 * Reads NMEA lines from the GPS port and sets the system clock once, from the first sentence with
 * a usable time. gpsTestThread opens the port and calls gps_poll until that fails, then opens it
 * again. gps_poll collects a line in line_ and fill_, which outlast a call, and passes it to
 * handleLine. Neither has a lock, so one thread must do the polling.
 */
#include "screens/product/product_gps.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "board_contract.h"
#include "board_path.h"
#include "clock.h"
#include "command.h"

namespace {

constexpr time_t kKoreaOffset = 32400;  // the receiver's UTC to the clock's 9 hours east

}  // namespace

ProductGps::~ProductGps() {
    if (fd_ >= 0) close(fd_);
}

bool ProductGps::openGpsPort() {
    // Closing the previous descriptor here lets the caller simply retry after any failure without
    // leaking one.
    if (fd_ >= 0) close(fd_);
    fd_ = open(board_path(zr::board_contract::kGpsPort).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) return false;
    // A pipe or plain file has no line settings, so it is used as it is.
    if (!isatty(fd_)) return true;
    printf("setting speed B9600, 8 bits, no parity\n");
    struct termios tio;
    if (tcgetattr(fd_, &tio) != 0) return false;
    tio.c_cflag = B9600 | CS8 | CREAD | CLOCAL;
    tio.c_iflag = IGNPAR | ICRNL;
    tio.c_oflag = 0;
    tio.c_lflag = ICANON;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcflush(fd_, TCIFLUSH);
    return tcsetattr(fd_, TCSANOW, &tio) == 0;
}

// True means keep polling, even after silence or a dropped line; false means the port must be
// reopened.
bool ProductGps::gps_poll(int timeout_ms) {
    // Waits for bytes instead of retrying the non-blocking read, which held a whole core
    // while the receiver was silent.
    while (fill_ <= 255) {
        struct pollfd p = {fd_, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;  // silent: the line so far is kept for the next call
        char c;
        ssize_t n = read(fd_, &c, 1);
        if (n == 1) {
            // With "\r\n" the second character ends an empty line, which handleLine ignores for
            // lack of a '$'.
            if (c == '\n' || c == '\r') break;
            line_[fill_++] = c;
            if (fill_ <= 255) line_[fill_] = '\0';
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return false;  // end of file or a failed port
    }
    // 255 characters still fit with their terminator; the 256th makes fill_ 256 and discards what
    // was gathered.
    if (fill_ > 255) {
        fill_ = 0;  // too long for NMEA: dropped
        memset(line_, 0, sizeof line_);
        return true;
    }
    line_[fill_] = '\0';
    handleLine(line_);
    memset(line_, 0, sizeof line_);
    fill_ = 0;
    return true;
}

void ProductGps::handleLine(const char* line) {
    if (line[0] != '$') return;
    if (!(parseNmeaSentence(line, record_) & NMEA_TIME)) return;
    struct tm date = record_->date;
    // mktime takes the receiver's UTC fields as local time, and refreshRows converts back with
    // localtime_r. The added 9 hours thus reach the screen: 03:00:00 from the receiver shows as
    // 12:00:00.
    time_t t = mktime(&date);
    if (t < 0) {
        printf("mktime() Error\n");
        return;
    }
    if (gpsClockSet_.load()) return;
    if (platform_set_clock(t + kKoreaOffset) != 0) {
        printf("gps: setting the clock failed: %s\n", strerror(errno));
        return;
    }
    platform_system("hwclock -wu\n");
    // Set only after the clock was accepted, so a failed attempt is repeated with the next timed
    // sentence.
    gpsClockSet_.store(1);
}

void ProductGps::gpsTestThread(const std::atomic<bool>& stop) {
    while (!stop.load()) {
        while (!stop.load() && !openGpsPort())
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (stop.load()) return;
        printf("GPS OPEN SUCCESS\n");
        // The 200 ms limit lets the loop notice stop even when the receiver is silent.
        while (!stop.load() && gps_poll(200)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}
