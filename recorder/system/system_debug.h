// Numbered debug print levels (1-9) of the recorder's modules.
#pragma once

// Both texts are decimal numbers. Level 0 switches all ten flags (on != 0), levels 1-9 one
// flag; other levels change nothing. Returns 1.
int dbg_set_level(const char* on, const char* level);
// "[source:line] " and the message on stdout when `level` (1-9) is on. Characters printed, or 0.
int dbg_log(const char* source, int line, int level, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Bit n set when level n is on.
unsigned int dbg_get_mask(void);
