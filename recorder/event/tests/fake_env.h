// A record manager and clocks under the test's control for the event sources, and a reader of
// the message queue.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "event/event_env.h"
#include "msgq.h"
#include "seam.h"

namespace evt_test {

struct fake_state {
    unsigned status = 0;
    unsigned mode = 0;
    int suspended = 0;
    long wall = 1700000000;
    int64_t mono = 5000000;
    int slept_ms = 0;
    bool sleep_advances = true;  // a sleep moves both clocks on
};
inline fake_state g_fake;

// The fake environment for the holder's lifetime (a fixture's member): the defaults come back
// when it goes.
using EnvSeam = std::unique_ptr<zr::ScopedSeam<event_env>>;
inline EnvSeam install_fake_env() {
    g_fake = fake_state{};
    event_env e = event_default_env();
    e.record_status = [] { return g_fake.status; };
    e.system_mode = [] { return g_fake.mode; };
    e.record_suspended = [] { return g_fake.suspended; };
    e.wall_s = [] { return g_fake.wall; };
    e.mono_ms = [] { return g_fake.mono; };
    e.sleep_ms = [](int ms) {
        g_fake.slept_ms += ms;
        if (g_fake.sleep_advances) g_fake.mono += ms;
    };
    return std::make_unique<zr::ScopedSeam<event_env>>(event_set_env, e);
}

// Moves both clocks on by `ms`.
inline void advance_ms(int64_t ms) {
    g_fake.mono += ms;
    g_fake.wall = (long)(1700000000 + (g_fake.mono - 5000000) / 1000);
}

struct sent {
    int code, value, spare;
    bool operator==(const sent& o) const {
        return code == o.code && value == o.value && spare == o.spare;
    }
};

// Every waiting message of `type`, oldest first.
inline std::vector<sent> drain(long type) {
    std::vector<sent> out;
    msgq_msg m;
    while (msgq_recv(&m, type, 1) > 0) out.push_back({m.code, m.value, m.spare});
    return out;
}

// Codes only.
inline std::vector<int> codes(long type) {
    std::vector<int> out;
    for (const sent& s : drain(type)) out.push_back(s.code);
    return out;
}

}  // namespace evt_test
