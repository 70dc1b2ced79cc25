// Event manager: event windows from the G-sensor, motion and the manual key.
#pragma once

#include <cstdint>

enum {
    ZR_EVENT_TYPE_GSENSOR = 1,
    ZR_EVENT_TYPE_MOTION = 2,
    ZR_EVENT_TYPE_MANUAL = 4,
    EVENT_RECORD_ID = 0xFFFF,
};

// One source's event: id, type and the wall-clock seconds of its window (the 16 bytes the
// sources and the manager share), then the window's end on the monotonic clock, which decides
// when it is over. end_ms 0 means no window.
struct event_record {
    uint32_t id;
    int32_t type;
    int32_t start_t;
    int32_t end_t;
    int64_t end_ms;
};

// A record is written by its source's thread and by the manager's: every change, and every
// read of a record another thread writes, goes through these (under one lock).
// Opens `r` at wall-clock second `start` for `post_s` seconds.
void event_record_open(event_record* r, long start, int post_s);
void event_record_clear(event_record* r);
event_record event_record_get(const event_record* r);
void event_record_set(event_record* r, const event_record& v);

int init_event_manager(void);
// Stops t_event_manager and waits for it; the records stay (the sources may still use them).
void deinit_event_manager(void);
int event_send_manual(void);
// Switches from mode `from` (SYSTEM_MODE_NORMAL or SYSTEM_MODE_PARKING) to the other one.
int event_change_system_mode(unsigned int from, int stop);
int event_manager_reset(void);
// The next trigger of `type` restarts the event that a clock jump ended (the event writer's
// restart): the old window is closed and the new one starts as soon as the record manager has
// flushed the old file, instead of being dropped as a trigger during an event.
void event_manager_note_restart(int type);
// Event-type bits of the current window (0: none, or no manager).
int event_manager_get_flags(void);
// Wall-clock end of the current window (seconds).
long event_manager_get_end_time(void);

// ---- The manager's steps, shared with the thread's tests.

// Creates the manager record (once) and links the sources' records. 1, 0 when it cannot be
// allocated.
int event_manager_attach(event_record* gsensor, event_record* motion);
// 1 when a new event file is needed.
int event_manager_start_event(event_record* r);
// 1 when the window is over (602 follows).
int event_manager_stop_event(event_record* r);
// Acts on one type-300 code.
void event_manager_handle(int code, int value);
// The periodic check of the open window's sources.
void event_manager_check(void);
// Current window (tests).
struct event_window {
    int flags;
    int32_t start_t, end_t;
    int64_t end_ms;
};
event_window event_manager_get_window(void);
const event_record* event_manager_manual_record(void);

// Sends {300, code}; on failure prints "[%s:%d] <what> : %s\n" with the sender's name, line
// and the error text. 1 or 0.
int event_send_code(int code, const char* what, const char* source, int line);
