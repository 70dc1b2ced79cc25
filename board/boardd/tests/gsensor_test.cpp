// The sensor model against the recorder's shock detection: the short-term range of
// 3-sample means, taken every 50 ms over 10 samples, against an adaptive noise floor.
#include "gsensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace zr::board;

namespace {

// Largest cap (range above the noise floor) the driving-mode detection computes on any
// axis while sampling the model from `from_ms` to `to_ms`.
int max_cap(GSensorModel& m, int64_t from_ms, int64_t to_ms) {
    // Everything starts at zero, far from the resting level of about 1024, so the first means and
    // ranges are meaningless until real samples have replaced these values.
    int last3[3][3] = {}, idx3 = 0, ring[3][10] = {}, ring_i = 0, count = 0;
    double floor_[3] = {0, 0, 0};
    int best = 0;
    for (int64_t t = from_ms; t <= to_ms; t += 50) {
        auto raw = m.sample_raw(t);
        idx3 = (idx3 + 1) % 3;
        for (int a = 0; a < 3; ++a) {
            last3[a][idx3] = raw[size_t(a)];
            ring[a][ring_i] = (last3[a][0] + last3[a][1] + last3[a][2]) / 3;
        }
        ring_i = (ring_i + 1) % 10;
        // The first 21 samples only fill the buffers. The means are free of the initial zeros from
        // the third sample and the ring from the twelfth; without this wait the start would count
        // as a shock of about 1000. The first range is judged 1050 ms after `from_ms`.
        if (count < 21) {
            ++count;
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            int mx = 0, mn = 2048;
            for (int v : ring[a]) mx = std::max(mx, v), mn = std::min(mn, v);
            int r = mx - mn;
            double s = 0.800000011920929 * r + 0.19999998807907104 * floor_[a];
            int s2 = int(std::sqrt(s * 19.600000381469727));
            // The cap is taken against the floor of the step before, so a shock isn't measured
            // against a floor it has already raised. With a range of 100 and a floor of 0, s is
            // 80, s2 is 39, the cap is 100 and the next floor is 39; if the range stays at 100,
            // the next cap is 61.
            best = std::max(best, std::max(0, r - int(floor_[a])));
            floor_[a] = std::min(r, s2);
        }
    }
    return best;
}

}  // namespace

TEST(GSensor, AtRestGravityOnZ) {
    GSensorModel m(7);
    for (int64_t t = 0; t < 1000; t += 20) {
        auto r = m.sample_raw(t);
        EXPECT_NEAR(r[0], 1024, 2);
        EXPECT_NEAR(r[1], 1024, 2);
        EXPECT_NEAR(r[2], 1536, 2);
    }
    // Zero g is 1024 and one g is 512 counts, so -1 g gives 512. 100 g would be 52224, which is
    // held at the largest 16-bit value.
    EXPECT_EQ(gsensor_g_to_raw(-1.0), 512);
    EXPECT_EQ(gsensor_g_to_raw(100.0), 32767);
}

TEST(GSensor, ValueNodeLayout) {
    std::string b = gsensor_value_bytes({1024, -2, 1536});
    ASSERT_EQ(b.size(), 8u);
    // The explicit length keeps the zero bytes in the string. Each axis is a little-endian 16-bit
    // value, so -2 becomes fe ff, and two zero bytes fill up the eight.
    EXPECT_EQ(b, std::string("\x00\x04\xfe\xff\x00\x06\x00\x00", 8));
}

TEST(GSensor, RoadVibrationStaysUnderTheMostSensitiveLevel) {
    for (double kmh : {0.0, 30.0, 80.0, 130.0, 200.0}) {
        GSensorModel m(3);
        m.set_speed(kmh);
        EXPECT_LT(max_cap(m, 0, 60000), 37) << kmh << " km/h";  // level 4 threshold
    }
}

TEST(GSensor, ImpactsRiseAboveTheThresholdsTheyShould) {
    const struct {
        double g;
        int min_cap, max_cap;
    } cases[] = {{2.5, 500, 2000}, {0.5, 97, 400}, {-1.0, 170, 800}, {0.05, 0, 37}};
    for (const auto& c : cases) {
        GSensorModel m(5);
        m.set_speed(80);
        // The cap comes from a range, so the negative impact must give a positive cap too. 2.5 g
        // is 1280 counts before the 3-sample mean flattens it, while 0.05 g is about 26 and must
        // stay within the quiet limit of 37.
        m.add_impact(5013, c.g, 0);  // off the 50 ms sampling grid
        int cap = max_cap(m, 0, 8000);
        EXPECT_GE(cap, c.min_cap) << c.g << "g";
        EXPECT_LE(cap, c.max_cap) << c.g << "g";
    }
}

TEST(GSensor, ImpactDiesOut) {
    GSensorModel m(1);
    m.add_impact(1000, 2.0, 1);
    EXPECT_GT(m.clean(1060).g[1], 1.9);
    EXPECT_NEAR(m.clean(1000 + GSensorModel::kImpactMs + 1).g[1], 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(m.clean(999).g[1], 0.0);
    EXPECT_EQ(m.peak_between(900, 1100), 1060);
    // The peak at 1060 belongs to a window that starts before it, not to one that starts on it.
    EXPECT_EQ(m.peak_between(1060, 2000), -1);
    EXPECT_GT(m.clean(m.peak_between(0, 5000)).g[1], 1.99);
}
