// What the event sources read from the rest of the recorder: the record manager's state and
// the clocks. One table, so tests can drive the event logic without a record manager and
// without waiting for real seconds.
#pragma once

#include <cstdint>

struct hal_gps_block;

struct event_env {
    unsigned int (*record_status)(void);  // 0x1 normal, 0x2 event, 0x10 event flushing
    unsigned int (*system_mode)(void);    // SYSTEM_MODE_NORMAL / SYSTEM_MODE_PARKING bits
    int (*record_suspended)(void);
    // Wall-clock seconds since 1970: only for the times stored in records and file names.
    long (*wall_s)(void);
    // Monotonic milliseconds: every duration (windows, stop and expiry times) is measured on it,
    // so a clock step by the GPS neither ends an event early nor keeps it open.
    int64_t (*mono_ms)(void);
    void (*sleep_ms)(int ms);
    // Hands the GPS block to the capture drivers for the frame headers.
    void (*gps_to_capture)(const hal_gps_block* block);
};

const event_env& evt_env(void);
// Replaces the table (tests); null restores the defaults.
void event_set_env(const event_env* env);
event_env event_default_env(void);

// Whether the record manager exists with a non-zero status (mode bits included).
bool evt_record_active(void);

// The record manager's state as the default table reads it, linked in from above
// (SystemLinkModules). Until then the event sources see no record manager: all 0.
struct event_record_links {
    unsigned int (*status)(void);
    unsigned int (*system_mode)(void);
    int (*suspended)(void);
};
void event_link_record(const event_record_links& links);
