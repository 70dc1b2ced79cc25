#include "event/event_env.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "clock.h"
#include "hal/vorel/hal_capture.h"
#include "system/system_time.h"

namespace {

// The record manager sits above the event sources: its state comes in through these links.
std::atomic<unsigned (*)(void)> g_status{nullptr}, g_mode{nullptr};
std::atomic<int (*)(void)> g_suspended{nullptr};

template <typename F>
auto call_link(const std::atomic<F>& link) {
    F f = link.load();
    return f ? f() : 0;
}
unsigned linked_status() {
    return call_link(g_status);
}
unsigned linked_mode() {
    return call_link(g_mode);
}
int linked_suspended() {
    return call_link(g_suspended);
}

long wall_seconds() {
    return (long)platform_wall_clock().tv_sec;
}

event_env g_env = event_default_env();

}  // namespace

event_env event_default_env(void) {
    event_env e;
    e.record_status = linked_status;
    e.system_mode = linked_mode;
    e.record_suspended = linked_suspended;
    e.wall_s = wall_seconds;
    e.mono_ms = platform_monotonic_ms;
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

void event_link_record(const event_record_links& links) {
    g_status = links.status;
    g_mode = links.system_mode;
    g_suspended = links.suspended;
}
