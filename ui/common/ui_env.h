// What the UI programs take from their surroundings: the millisecond clock, sleeps, the
// command runner, the UART writer and the file-system root. One table per program, which
// tests replace to drive the clock, watch the commands or move the files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

struct ui_env {
    // The framework's millisecond clock (0..999,999, wrapping).
    unsigned int (*ms_stamp)(void);
    void (*sleep_ms)(unsigned int ms);
    void (*sleep_us)(unsigned int us);
    // A shell command line built only from our own text; the wait status.
    int (*run_shell)(const std::string& cmdline);
    // A program with its argument vector, no shell; the wait status (-1 when it cannot run).
    int (*run_argv)(const std::vector<std::string>& argv);
    // Writes to a UART (or any descriptor); the count written or -1.
    ssize_t (*uart_write)(int fd, const void* buf, size_t len);
    // Where an absolute board path lies on this board.
    std::string (*path)(const std::string& board_path);
    // The wall clock (seconds since the epoch): log file names and line stamps.
    time_t (*wall_clock)(void);
};

const ui_env& uiEnv(void);
// Replaces the table (tests); null restores the defaults.
void uiSetEnv(const ui_env* env);
ui_env uiDefaultEnv(void);

// Shorthands for the table's file-system root and runners.
inline std::string uiPath(const std::string& p) {
    return uiEnv().path(p);
}
// True when the command ran and exited with status 0.
bool uiRunOk(const std::vector<std::string>& argv);
