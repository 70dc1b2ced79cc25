/*
 * Sets up a pseudo-terminal under a fixed path and writes to its master side. open builds the
 * pair, applies a termios from raw_line or nmea_line and publishes the link last; send then feeds
 * whoever reads the slave. The destructor undoes whatever part of open succeeded.
 */
#include "pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nodes.h"

namespace zr::board {

termios raw_line(speed_t baud) {
    termios t;
    memset(&t, 0, sizeof t);
    // With the other flags zero there is no echo, line editing or byte translation.
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, baud);
    cfsetospeed(&t, baud);
    return t;
}

termios nmea_line() {
    termios t = raw_line(B9600);
    t.c_iflag = IGNPAR | ICRNL;
    t.c_lflag = ICANON;
    return t;
}

BoardPty::~BoardPty() {
    if (!link_.empty()) {
        char target[256];
        ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        // Unlinks only while the link still names this slave, since another pty may have taken
        // over the path.
        if (n > 0 && std::string(target, size_t(n)) == slave_) unlink(link_.c_str());
    }
    if (keep_slave_ >= 0) close(keep_slave_);
    if (master_ >= 0) close(master_);
}

bool BoardPty::open(const std::string& link, const termios& settings, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = link + ": " + what + ": " + strerror(errno);
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return fail("posix_openpt");
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
    slave_ = name;
    keep_slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (keep_slave_ < 0) return fail("open slave");
    if (tcsetattr(keep_slave_, TCSANOW, &settings) != 0) return fail("tcsetattr");
    size_t slash = link.find_last_of('/');
    if (slash != std::string::npos) make_dirs(link.substr(0, slash));
    std::string tmp = link + ".boardd-tmp";
    // A leftover temporary link would make symlink fail with EEXIST.
    unlink(tmp.c_str());
    if (symlink(name, tmp.c_str()) != 0) return fail("symlink");
    if (rename(tmp.c_str(), link.c_str()) != 0) return fail("rename");
    // Set only on success, so a failed open leaves the destructor no link to remove.
    link_ = link;
    return true;
}

bool BoardPty::send(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(master_, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A full buffer also ends here, possibly after part of the data went out.
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace zr::board
