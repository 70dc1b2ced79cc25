#include "command.h"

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
void ensure_ready() { (void)board_root(); }

}  // namespace

int platform_system(const std::string& cmdline) {
    ensure_ready();
    return std::system(cmdline.c_str());
}

FILE* platform_popen(const std::string& cmdline, const char* mode) {
    ensure_ready();
    return ::popen(cmdline.c_str(), mode);
}

int platform_pclose(FILE* f) { return f ? ::pclose(f) : -1; }

int platform_exec(const std::vector<std::string>& argv, bool wait, pid_t* pid_out) {
    ensure_ready();
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    if (pid_out) *pid_out = pid;
    if (!wait) return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}
