/*
 * Creates, replaces and reads files and FIFOs at given paths. replace_file and ensure_fifo first
 * have make_dirs build the parent folders, and ensure_file goes through replace_file when nothing
 * is at the path yet. Failures come back as false or an empty string, without a message.
 */
#include "nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace zr::board {

bool make_dirs(const std::string& dir) {
    // A bare file name has an empty parent, so there is nothing to create.
    if (dir.empty()) return true;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    // mkdir makes one level only, so the ancestors come first.
    if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

static std::string parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

static bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool replace_file(const std::string& path, const std::string& data) {
    if (!make_dirs(parent(path))) return false;
    // Staying in the target's folder keeps both names on one filesystem, which rename needs.
    std::string tmp = path + ".boardd-tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, data);
    // The descriptor is closed even after a failed write, and a close error counts as failure too.
    ok = (close(fd) == 0) && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool ensure_file(const std::string& path, const std::string& data) {
    if (access(path.c_str(), F_OK) == 0) return true;
    return replace_file(path, data);
}

bool ensure_fifo(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode)) return true;
        if (unlink(path.c_str()) != 0) return false;
    }
    if (!make_dirs(parent(path))) return false;
    return mkfifo(path.c_str(), 0666) == 0 || errno == EEXIST;
}

std::string read_node(const std::string& path) {
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace zr::board
