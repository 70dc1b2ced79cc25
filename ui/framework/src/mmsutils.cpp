/*
 * Wraps a few operating-system services: an error-checking mutex, a millisecond clock with its
 * difference function, a sleep, a file test and a program start. The clock wraps, so two stamps
 * are compared through getMDiff and not by plain subtraction. File and program names go through
 * board_path first, so the same name works under whatever root the board uses.
 */
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "board_path.h"
#include "command.h"
#include "mmstools.h"

MMSMutex::MMSMutex(MMSMutexType) {
    // The requested type is ignored: a second lock by the holder returns EDEADLK instead of
    // hanging.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

MMSMutex::~MMSMutex() {
    pthread_mutex_destroy(&mutex);
}

// The holder is tracked here too, so a stray unlock is refused before it reaches pthread.
int MMSMutex::lock() {
    int r = pthread_mutex_lock(&mutex);
    if (r == 0) {
        owner.store(pthread_self());
        held.store(true);
    }
    return r;
}

int MMSMutex::unlock() {
    if (!held.load() || !pthread_equal(owner.load(), pthread_self())) return EPERM;
    // Cleared before the real unlock; afterwards another thread may already have set it for
    // itself.
    held.store(false);
    return pthread_mutex_unlock(&mutex);
}

int MMSMutex::trylock() {
    int r = pthread_mutex_trylock(&mutex);
    if (r == 0) {
        owner.store(pthread_self());
        held.store(true);
    }
    return r;
}

unsigned int getMTimeStamp() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned int>((ts.tv_sec % 1000) * 1000 + ts.tv_nsec / 1000000);
}

unsigned int getMDiff(unsigned int start, unsigned int end) {
    // Stamps run from 0 to 999999, so an end below the start means one wrap: 999900 to 100 gives
    // 200. Gaps of 1000 seconds or more come out too short.
    return end >= start ? end - start : end + 1000000u - start;
}

void msleep(unsigned int ms) {
    struct timespec req = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    struct timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

bool file_exist(const std::string& path) {
    return access(board_path(path).c_str(), F_OK) == 0;
}

namespace {

// Quotes group but are dropped, and join their neighbours: a "b c"'d' gives a and b cd. An empty
// pair still makes an argument; backslashes are ordinary characters.
std::vector<std::string> split_command(const std::string& cmd) {
    std::vector<std::string> args;
    std::string cur;
    bool have = false;
    char quote = 0;
    for (char ch : cmd) {
        if (quote) {
            if (ch == quote)
                quote = 0;
            else
                cur += ch;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            have = true;
        } else if (ch == ' ' || ch == '\t' || ch == '\n') {
            if (have) args.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += ch;
            have = true;
        }
    }
    if (have) args.push_back(cur);
    return args;
}

}  // namespace

pid_t executeCmd(const std::string& cmd) {
    std::vector<std::string> args = split_command(cmd);
    if (args.empty()) return -1;
    args[0] = board_path(args[0]);
    pid_t pid = -1;
    if (platform_exec(args, false, &pid) != 0) return -1;
    return pid;
}
