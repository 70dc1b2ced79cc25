// Fuzz input as a file: an anonymous memory file, reachable by path for the readers that open
// one themselves.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct FuzzFile {
    int fd = -1;
    std::string path;
    FuzzFile(const uint8_t* data, size_t size) {
        fd = memfd_create("fuzz", 0);
        if (fd < 0) return;
        size_t done = 0;
        while (done < size) {
            ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) break;
            done += (size_t)n;
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~FuzzFile() {
        if (fd >= 0) close(fd);
    }
};

// The readers log to standard output; keep the fuzzer's output readable.
inline void quiet_stdout() {
    if (!freopen("/dev/null", "w", stdout)) perror("freopen");
}
