#include "uart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int uartOpenRaw(const std::string& path, speed_t speed, int minBytes, termios* saved) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    if (tcgetattr(fd, saved ? saved : &t) < 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    t = termios{};
    t.c_cflag = CS8 | CREAD | CLOCAL;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cc[VMIN] = cc_t(minBytes);
    t.c_cc[VTIME] = 0;
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) < 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}
