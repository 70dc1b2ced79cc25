/*
 * Computes the acceleration at a given time from speed-driven vibration and a list of shocks, then
 * turns it into the driver's raw counts and bytes. The noiseless curve depends just on time, speed
 * and the shocks, so it can be evaluated at any instant. Noise comes from a seeded generator that
 * advances with each sample, so equal seeds repeat a run only if the samples are drawn in the same
 * order.
 */
#include "gsensor.h"

#include <algorithm>
#include <cmath>

namespace zr::board {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kPulseS = 0.12;  // main half-sine of a shock
}  // namespace

void GSensorModel::add_impact(int64_t at_ms, double peak_g, int axis) {
    impacts_.push_back({at_ms, peak_g, std::clamp(axis, 0, 2)});
    // Forget shocks that have died out.
    impacts_.erase(std::remove_if(impacts_.begin(), impacts_.end(),
                                  [&](const Impact& i) { return i.at_ms + kImpactMs < at_ms; }),
                   impacts_.end());
}

int64_t GSensorModel::peak_between(int64_t after_ms, int64_t until_ms) const {
    int64_t best = -1;
    for (const Impact& i : impacts_) {
        // The half-sine tops out halfway through the pulse, 0.12 s * 500 = 60 ms after the start:
        // a shock at 1000 peaks at 1060. The open lower bound lets back-to-back windows report a
        // peak once.
        int64_t peak = i.at_ms + int64_t(kPulseS * 500);
        if (peak > after_ms && peak <= until_ms) best = std::max(best, peak);
    }
    return best;
}

Accel GSensorModel::clean(int64_t t_ms) const {
    Accel a;
    double t = double(t_ms) / 1000.0;
    // Road vibration grows with speed; a few hundredths of a g at city speeds, well under
    // what the sensitivity levels call a shock.
    if (speed_kmh_ > 0) {
        // 100 km/h gives 0.02 g; from 200 km/h on it stays at 0.04 g.
        double amp = std::min(speed_kmh_, 200.0) * 0.0002;
        a.g[0] += amp * 0.5 * std::sin(2 * kPi * 3.1 * t);
        a.g[1] += amp * 0.4 * std::sin(2 * kPi * 2.3 * t + 1.0);
        a.g[2] += amp * std::sin(2 * kPi * 11.0 * t) + amp * 0.5 * std::sin(2 * kPi * 4.7 * t);
    }
    for (const Impact& i : impacts_) {
        double dt = double(t_ms - i.at_ms) / 1000.0;
        if (dt < 0 || dt * 1000 > double(kImpactMs)) continue;
        // Both branches are zero at kPulseS, so the pulse runs into the decaying 8 Hz ringing
        // without a jump.
        double v = dt < kPulseS ? std::sin(kPi * dt / kPulseS)
                                : -0.3 * std::exp(-(dt - kPulseS) / 0.1) *
                                      std::sin(2 * kPi * 8.0 * (dt - kPulseS));
        a.g[i.axis] += i.peak_g * v;
        // A real shock also shakes the other axes a little.
        a.g[(i.axis + 1) % 3] += 0.15 * i.peak_g * v;
    }
    return a;
}

int16_t gsensor_g_to_raw(double g) {
    // 1 g becomes 1536 and 0 g 1024. The clamp comes before the cast because converting an
    // out-of-range double is undefined.
    double raw = std::round(1024.0 + g * 512.0);
    return int16_t(std::clamp(raw, -32768.0, 32767.0));
}

std::array<int16_t, 3> GSensorModel::sample_raw(int64_t t_ms) {
    Accel a = clean(t_ms);
    std::uniform_int_distribution<int> noise(-2, 2);
    std::array<int16_t, 3> r;
    for (int i = 0; i < 3; ++i) {
        int v = gsensor_g_to_raw(a.g[i]) + noise(rng_);
        // Noise can push a saturated 32767 past the range, where the narrowing would flip its
        // sign.
        r[size_t(i)] = int16_t(std::clamp(v, -32768, 32767));
    }
    return r;
}

std::string gsensor_value_bytes(const std::array<int16_t, 3>& raw) {
    std::string b(8, '\0');
    for (size_t i = 0; i < 3; ++i) {
        uint16_t u = uint16_t(raw[i]);
        b[2 * i] = char(u & 0xFF);
        b[2 * i + 1] = char(u >> 8);
    }
    return b;
}

}  // namespace zr::board
