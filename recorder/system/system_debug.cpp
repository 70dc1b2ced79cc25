/*
 * Keeps one atomic on/off flag per print level, so threads can log while another switches levels.
 * dbg_set_level writes the flags, dbg_log tests one before printing, and dbg_get_mask packs them
 * into bits.
 */
#include "system/system_debug.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "system/system_log.h"

namespace {
std::atomic<int> g_levels[10];
}

int dbg_set_level(const char* on, const char* level) {
    int v = on ? atoi(on) : 0;
    // A null level becomes -1 and changes nothing, while text that is not a number becomes 0 and
    // so addresses all ten flags.
    int n = level ? atoi(level) : -1;
    if (n == 0) {
        for (auto& l : g_levels) l = v != 0;
    } else if (n >= 1 && n <= 9) {
        g_levels[n] = v != 0;
    }
    return 1;
}

int dbg_log(const char* source, int line, int level, const char* fmt, ...) {
    if (level < 1 || level > 9 || !g_levels[level]) return 0;
    int n = printf("[%s:%d] ", source, line);
    va_list ap;
    va_start(ap, fmt);
    n += vprintf(fmt, ap);
    va_end(ap);
    return n;
}

unsigned int dbg_get_mask(void) {
    unsigned int m = 0;
    for (int i = 0; i < 10; i++)
        if (g_levels[i]) m |= 1u << i;
    return m;
}

void log_thread_start(const char* src, const char* name) {
    printf("[%s:%s] >>>>>>>>>>> thread id : %ld <<<<<<<<<<<<<<\n", src, name,
           (long)syscall(SYS_gettid));
}
