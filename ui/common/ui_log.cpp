/*
 * Formats a log line in two stages, message first and then prefix and colours, and writes it to
 * stderr in one call.
 */
#include "ui_log.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "ui_env.h"

namespace {
std::atomic<bool> g_stamped{true};
}

void uiLogSetStamped(bool stamped) {
    g_stamped = stamped;
}

void uiLogLineV(const char* object, const char* function, int line, const char* fmt, va_list ap) {
    char text[1024];
    // A message longer than 1023 characters is cut here.
    vsnprintf(text, sizeof text, fmt, ap);
    // One write per line, so lines of different threads do not interleave.
    char out[1200];
    char stamp[24] = "";
    // A clock of 1234 gives "<<    1234>> "; unstamped lines leave the field empty, so one format
    // serves both.
    if (g_stamped) snprintf(stamp, sizeof stamp, "<<%8d>> ", static_cast<int>(uiEnv().ms_stamp()));
    snprintf(out, sizeof out, "\33[22;35m[%s%s:%s:%d] %s\r\n\33[0m", stamp, object ? object : "",
             function ? function : "", line, text);
    fputs(out, stderr);
}

void uiLogLine(const char* object, const char* function, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    uiLogLineV(object, function, line, fmt, ap);
    va_end(ap);
}
