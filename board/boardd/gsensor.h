// The three-axis acceleration sensor: a parked or driving car's acceleration as the driver
// reports it in its "value" node (x, y, z as little-endian 16-bit raw values, 512 per g
// around 1024, then two unused bytes).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zr::board {

struct Accel {
    double g[3] = {0, 0, 1};
};

class GSensorModel {
  public:
    explicit GSensorModel(uint32_t seed = 1) : rng_(seed) {}

    void set_speed(double kmh) { speed_kmh_ = kmh; }
    // A shock of `peak_g` on `axis` starting at scenario time `at_ms`.
    void add_impact(int64_t at_ms, double peak_g, int axis);
    // Acceleration at scenario time `t_ms` without noise.
    Accel clean(int64_t t_ms) const;
    // The latest shock peak in (after_ms, until_ms], or -1: a sample taken late must not
    // step over a shock.
    int64_t peak_between(int64_t after_ms, int64_t until_ms) const;
    // The same with the sensor's noise, in raw counts.
    std::array<int16_t, 3> sample_raw(int64_t t_ms);

    static constexpr int64_t kImpactMs = 600;  // a shock and its ringing

  private:
    struct Impact {
        int64_t at_ms;
        double peak_g;
        int axis;
    };
    std::vector<Impact> impacts_;
    double speed_kmh_ = 0;
    std::mt19937 rng_;
};

int16_t gsensor_g_to_raw(double g);
// The 8 bytes of the "value" node.
std::string gsensor_value_bytes(const std::array<int16_t, 3>& raw);

}  // namespace zr::board
