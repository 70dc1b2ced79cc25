// The scenario clock: scenario milliseconds since the start, running `factor` times faster
// than the monotonic clock so tests can play minutes of a scenario in seconds.
#pragma once

#include <cstdint>
#include <string>

namespace zr::board {

class ScenarioClock {
  public:
    explicit ScenarioClock(double factor = 1.0);
    ScenarioClock(int64_t t0_ns, double factor) : t0_ns_(t0_ns), factor_(factor) {}

    int64_t now_ms() const;
    // Real milliseconds from now until scenario time `at_ms` (0 when it has passed).
    int64_t real_ms_until(int64_t at_ms) const;
    int64_t t0_ns() const { return t0_ns_; }
    double factor() const { return factor_; }

    // Shared with the UI peer through a file "T0_NS FACTOR" (CLOCK_MONOTONIC is system-wide).
    bool save(const std::string& path) const;
    static bool load(const std::string& path, ScenarioClock* out);

    static int64_t monotonic_ns();

  private:
    int64_t t0_ns_;
    double factor_;
};

}  // namespace zr::board
