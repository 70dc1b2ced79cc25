/*
 * Holds the program's one environment table and the default functions behind it. Callers go
 * through uiEnv() at each use, so a table set by uiSetEnv takes effect from the next call.
 */
#include "ui_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "board_path.h"
#include "clock.h"
#include "command.h"
#include "mmstools.h"

namespace {

unsigned int stampMs() {
    return getMTimeStamp();
}

void sleepMs(unsigned int ms) {
    msleep(ms);
}

void sleepUs(unsigned int us) {
    // 1500000 us becomes 1 s and 500000000 ns. An interrupted nanosleep stores the time left in
    // ts, so the loop sleeps only the rest.
    struct timespec ts = {static_cast<time_t>(us / 1000000),
                          static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int runShell(const std::string& cmdline) {
    return platform_system(cmdline);
}

int runArgv(const std::vector<std::string>& argv) {
    return platform_exec(argv, true);
}

ssize_t uartWrite(int fd, const void* buf, size_t len) {
    ssize_t n;
    // Retries only when a signal interrupted the call; a short count goes back to the caller.
    do n = ::write(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

std::string boardPath(const std::string& p) {
    return board_path(p);
}

time_t wallClock() {
    return platform_wall_clock().tv_sec;  // the board's clock, which a set moves
}

ui_env g_env = uiDefaultEnv();

}  // namespace

ui_env uiDefaultEnv(void) {
    ui_env e;
    e.ms_stamp = stampMs;
    e.sleep_ms = sleepMs;
    e.sleep_us = sleepUs;
    e.run_shell = runShell;
    e.run_argv = runArgv;
    e.uart_write = uartWrite;
    e.path = boardPath;
    e.wall_clock = wallClock;
    return e;
}

const ui_env& uiEnv(void) {
    return g_env;
}

void uiSetEnv(const ui_env* env) {
    // The table is copied, so the caller's own may go out of scope.
    g_env = env ? *env : uiDefaultEnv();
}

bool uiRunOk(const std::vector<std::string>& argv) {
    int st = uiEnv().run_argv(argv);
    // A program killed by a signal has no exit code, hence WIFEXITED before WEXITSTATUS.
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
