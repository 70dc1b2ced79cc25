// Waiting in tests for what another thread or process does: the wait ends on the event, and
// its bound is time, not a number of turns (a turn can take many times its sleep on a busy
// machine, and a bound of turns then ends the wait before the event came).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zr::testing {

// Polls `done` every `poll_ms` for up to `timeout_ms`; true once it holds (looked at once more
// after the deadline, so a slow last turn does not count as a miss).
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000, int poll_ms = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return true;
}

}  // namespace zr::testing
