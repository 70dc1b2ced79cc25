// The UI's console log line: "\33[22;35m[<<%8d>> object:function:line] text\r\n\33[0m" on the
// error stream, stamped with the millisecond clock.
#pragma once

#include <cstdarg>

void uiLogLine(const char* object, const char* function, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void uiLogLineV(const char* object, const char* function, int line, const char* fmt, va_list ap);
// The updater's lines carry no clock: "\33[22;35m[object:function:line] text\r\n\33[0m".
void uiLogSetStamped(bool stamped);

// UI_LOG(object name, format, ...): the object name is the controller's `name` (or the
// module's name for free functions).
#define UI_LOG(object, ...) uiLogLine((object), __func__, __LINE__, __VA_ARGS__)
// The same with an explicit function name, where the line must name another function.
#define UI_LOG_AS(object, function, ...) uiLogLine((object), (function), __LINE__, __VA_ARGS__)
