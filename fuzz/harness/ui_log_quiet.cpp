// The UI's console log under the fuzzer: each line is formatted as the program formats it (so a
// bad format or argument still shows), then dropped. Writing every line to the error stream
// would cost the harness most of its time.
#include <cstdio>

#include "ui_log.h"

void uiLogSetStamped(bool) {}

void uiLogLineV(const char* object, const char* function, int line, const char* fmt, va_list ap) {
    char text[1024];
    vsnprintf(text, sizeof text, fmt, ap);
    char out[1200];
    snprintf(out, sizeof out, "[%s:%s:%d] %s", object ? object : "", function ? function : "", line,
             text);
}

void uiLogLine(const char* object, const char* function, int line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    uiLogLineV(object, function, line, fmt, ap);
    va_end(ap);
}
