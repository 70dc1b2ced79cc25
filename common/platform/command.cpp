/*
 * Starts child programs, either through a shell (platform_system, platform_popen) or directly from
 * an argument vector (platform_exec, platform_run). Each of these four first calls board_root(),
 * so that the environment is set up before the child inherits it. platform_run also gathers the
 * child's output through a pipe and reaps the child once the pipe has ended.
 */
#include "command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "board_path.h"

extern char** environ;

namespace {

// Commands must find the board's tools first; platform_init() arranges PATH for the process.
void ensure_ready() {
    (void)board_root();
}

}  // namespace

int platform_system(const std::string& cmdline) {
    ensure_ready();
    return std::system(cmdline.c_str());
}

FILE* platform_popen(const std::string& cmdline, const char* mode) {
    ensure_ready();
    return ::popen(cmdline.c_str(), mode);
}

int platform_pclose(FILE* f) {
    return f ? ::pclose(f) : -1;
}

int platform_exec(const std::vector<std::string>& argv, bool wait, pid_t* pid_out) {
    ensure_ready();
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings in `argv`, which outlive the spawn call; the cast only suits
    // its signature.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        // posix_spawnp returns its error number, so it is copied to errno for the caller.
        errno = rc;
        return -1;
    }
    if (pid_out) *pid_out = pid;
    // An unwaited child is left for the caller to reap by its pid.
    if (!wait) return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // This is the raw status: exit code 2 arrives as 512, so read it with WEXITSTATUS.
    return status;
}

int platform_run(const std::vector<std::string>& argv, std::vector<std::string>& lines,
                 size_t max_line) {
    ensure_ready();
    lines.clear();
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    int fds[2];
    // Both ends close on exec in the child; the copies made by dup2 lack that flag and stay open
    // as its output and error streams.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        errno = rc;
        return -1;
    }
    std::string cur;
    bool open_line = false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file comes only when no write end is left, which is why the parent closed its own
        // copy above.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == '\n') {
                lines.push_back(cur);
                cur.clear();
                open_line = false;
            } else {
                // Bytes past the limit are read but dropped: "abcdef" with max_line 4 is stored as
                // "abcd".
                if (cur.size() < max_line) cur.push_back(buf[i]);
                open_line = true;
            }
        }
    }
    // Keeps a last line that has no newline; output ending in a newline adds no empty string.
    if (open_line) lines.push_back(cur);
    ::close(fds[0]);
    // Waiting comes after the reading, since a child blocked on a full pipe would never exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}
