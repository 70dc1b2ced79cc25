/*
 * Opens a serial port and puts it into raw mode, closing the descriptor again if a later step
 * fails.
 */
#include "uart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int uartOpenRaw(const std::string& path, speed_t speed, int minBytes, termios* saved,
                UartStep* failed) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (failed) *failed = UartStep::Open;
        return -1;
    }
    termios t{};
    if (tcgetattr(fd, saved ? saved : &t) < 0) {
        if (failed) *failed = UartStep::GetAttributes;
        // close may change errno, so the cause is kept across it for the caller.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    // Starting from zero clears the input, output and local flags, which turns off translation,
    // echo and line editing.
    t = termios{};
    t.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cc[VMIN] = cc_t(minBytes);
    t.c_cc[VTIME] = 0;
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) < 0) {
        if (failed) *failed = UartStep::SetAttributes;
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}
