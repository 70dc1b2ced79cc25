/*
 * Maps real time to scenario time, which runs factor_ times as fast from a fixed start. save and
 * load pass the start and factor through a file, so clocks on the same running system agree.
 */
#include "scenario_clock.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "nodes.h"

namespace zr::board {

int64_t ScenarioClock::monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

ScenarioClock::ScenarioClock(double factor) : t0_ns_(monotonic_ns()), factor_(factor) {}

int64_t ScenarioClock::now_ms() const {
    return int64_t(double(monotonic_ns() - t0_ns_) * factor_ / 1e6);
}

int64_t ScenarioClock::real_ms_until(int64_t at_ms) const {
    // At factor 2, a time of 10000 ms is due 5 s after the start.
    int64_t due_ns = t0_ns_ + int64_t(double(at_ms) * 1e6 / factor_);
    int64_t left = due_ns - monotonic_ns();
    // Rounded up so that a wait does not end early: 1 ns left gives 1 ms.
    return left <= 0 ? 0 : (left + 999999) / 1000000;
}

bool ScenarioClock::save(const std::string& path) const {
    char buf[64];
    snprintf(buf, sizeof buf, "%lld %.6f\n", (long long)t0_ns_, factor_);
    return replace_file(path, buf);
}

bool ScenarioClock::load(const std::string& path, ScenarioClock* out) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    long long t0 = 0;
    double factor = 0;
    int n = fscanf(f, "%lld %lf", &t0, &factor);
    fclose(f);
    // Written as a negation to refuse NaN along with zero and negatives.
    if (n != 2 || !(factor > 0) || !std::isfinite(factor)) return false;
    *out = ScenarioClock(t0, factor);
    return true;
}

}  // namespace zr::board
