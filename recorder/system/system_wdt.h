// Critical-section stamps: a module marks the stretch it is in, with a limit, so that a
// checker can name the section a stuck thread sits in.
#pragma once

enum {
    CRITICAL_SECTION_SYSTEM = 0,
    CRITICAL_SECTION_ENCODER = 1,
    CRITICAL_SECTION_ENCODER_POLL = 2,
    CRITICAL_SECTION_ENCODER_VPUSH = 3,
    CRITICAL_SECTION_ENCODER_APUSH = 4,
    CRITICAL_SECTION_RECORD_NORMAL = 5,
    CRITICAL_SECTION_RECORD_EVENT = 6,
    CRITICAL_SECTION_UNKNOW = 7,
    CRITICAL_SECTION_COUNT = 8,
};

// Clears all eight sections. 0.
int wdt_init(void);
// Marks `section` active with `limit` checks; sections outside 0-7 are ignored. 0.
int wdt_enter_critical_section(int section, int limit);
int wdt_leave_critical_section(int section);
// One check: counts every active section and reports the first one past its limit. 1.
int wdt_check(void);

// State of one section (tests, reports).
struct wdt_section_state {
    int active, limit, count;
};
wdt_section_state wdt_get_section(int section);
