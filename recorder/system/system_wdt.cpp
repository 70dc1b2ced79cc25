/*
 * Watches how long named sections stay occupied, measured in calls of wdt_check and not in time.
 * Entering stores a limit and zeroes the count, each check adds one to the active sections it
 * visits, and leaving clears the entry. An overrun is just printed to stderr.
 */
#include "system/system_wdt.h"

#include <pthread.h>

#include <cstdio>

namespace {

struct section {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    int active = 0, limit = 0, count = 0;
};

section g_sections[CRITICAL_SECTION_COUNT];

// Indexed by section number, so the order must match the enum.
const char* const kNames[CRITICAL_SECTION_COUNT] = {
    "CRITICAL_SECTION_SYSTEM",        "CRITICAL_SECTION_ENCODER",
    "CRITICAL_SECTION_ENCODER_POLL",  "CRITICAL_SECTION_ENCODER_VPUSH",
    "CRITICAL_SECTION_ENCODER_APUSH", "CRITICAL_SECTION_RECORD_NORMAL",
    "CRITICAL_SECTION_RECORD_EVENT",  "CRITICAL_SECTION_UNKNOW",
};

bool valid(int s) {
    return s >= 0 && s < CRITICAL_SECTION_COUNT;
}

// Entering a section again restarts its count, and one leave ends it however often it was entered.
void stamp(int s, int active, int limit) {
    if (!valid(s)) return;
    section& e = g_sections[s];
    pthread_mutex_lock(&e.lock);
    e.active = active;
    e.limit = limit;
    e.count = 0;
    pthread_mutex_unlock(&e.lock);
}

}  // namespace

int wdt_init(void) {
    // The mutexes are statically initialised, so a stamp taken before this call is safe.
    for (int s = 0; s < CRITICAL_SECTION_COUNT; s++) stamp(s, 0, 0);
    return 0;
}

int wdt_enter_critical_section(int section, int limit) {
    stamp(section, 1, limit);
    return 0;
}

int wdt_leave_critical_section(int section) {
    stamp(section, 0, 0);
    return 0;
}

int wdt_check(void) {
    for (int s = 0; s < CRITICAL_SECTION_COUNT; s++) {
        section& e = g_sections[s];
        pthread_mutex_lock(&e.lock);
        bool over = false;
        if (e.active) {
            e.count++;
            // With a limit of 2, the third check reports the section, since 3 > 2.
            over = e.count > e.limit;
        }
        // Copied under the lock so that the slow printing happens after the unlock.
        int count = e.count;
        pthread_mutex_unlock(&e.lock);
        if (over) {
            fprintf(stderr, "\n################# WATCHDOG : ");
            fprintf(stderr, "%s [%d] #################\n\n", kNames[s], count);
            break;
        }
    }
    return 1;
}

wdt_section_state wdt_get_section(int s) {
    wdt_section_state st{0, 0, 0};
    // An invalid number gives all zeros, the same as an idle section.
    if (!valid(s)) return st;
    pthread_mutex_lock(&g_sections[s].lock);
    st = {g_sections[s].active, g_sections[s].limit, g_sections[s].count};
    pthread_mutex_unlock(&g_sections[s].lock);
    return st;
}
