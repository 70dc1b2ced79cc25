#include "event/event_env.h"

#include <sys/time.h>
#include <time.h>

#include "clock.h"
#include "hal/vorel/hal_capture.h"
#include "record/record_manager.h"
#include "system/system_time.h"

namespace {

long wall_seconds() {
    return (long)platform_wall_clock().tv_sec;
}

int64_t monotonic_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

event_env g_env = event_default_env();

}  // namespace

event_env event_default_env(void) {
    event_env e;
    e.record_status = record_get_status;
    e.system_mode = record_get_system_mode;
    e.record_suspended = record_get_suspend;
    e.wall_s = wall_seconds;
    e.mono_ms = monotonic_ms;
    e.sleep_ms = sleep_ms;
    e.gps_to_capture = hal_capture_set_gps_info;
    return e;
}

const event_env& evt_env(void) {
    return g_env;
}

void event_set_env(const event_env* env) {
    g_env = env ? *env : event_default_env();
}

bool evt_record_active(void) {
    // The status word with its mode bits never has the sign bit, so "greater than 0" is
    // "non-zero".
    return (g_env.record_status() | g_env.system_mode()) != 0;
}
