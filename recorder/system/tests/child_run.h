// Runs a function in a forked child with stdout and stderr captured: for paths that end the
// process (exit paths, shutdown, signals).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace rcore_test {

struct ChildResult {
    int status = -1;  // wait status
    std::string out;  // stdout and stderr, interleaved
    double seconds = 0;
    bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// The child runs fn() and then _exit(99) if fn returns. Killed after timeout_s.
inline ChildResult run_child(const std::function<void()>& fn, double timeout_s = 20) {
    ChildResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    fflush(stdout);
    fflush(stderr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        setvbuf(stdout, nullptr, _IONBF, 0);
        fn();
        fflush(stdout);
        _exit(99);
    }
    close(fds[1]);
    char buf[4096];
    for (;;) {
        double left = timeout_s -
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = poll(&p, 1, (int)(left * 1000) + 1);
        if (n <= 0) continue;
        ssize_t k = read(fds[0], buf, sizeof buf);
        if (k <= 0) break;
        r.out.append(buf, (size_t)k);
    }
    close(fds[0]);
    waitpid(pid, &r.status, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

}  // namespace rcore_test
