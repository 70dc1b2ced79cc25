/*
 * Checks shock detection by feeding hand-made samples under a fake clock, then through the value
 * node of a simulated board, and finally with the real polling thread. The usual path is to pick a
 * level and a mode, feed rest samples until the warm-up is over, feed a shock, and compare the
 * status, the event record and the queued codes. Detector state carries over from one feed to the
 * next, so loops over shock cases set it back first. Reading the codes empties the queue, so a
 * later check sees only what came after.
 */
#include "event/event_gsensor.h"

#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "fake_env.h"
#include "msg_codes.h"
#include "system/system_config.h"
#include "wait_until.h"

using evt_test::advance_ms;
using evt_test::codes;
using evt_test::g_fake;
using zr::testing::read_file;
using zr::testing::write_file;

namespace {

const unsigned N = SYSTEM_MODE_NORMAL, P = SYSTEM_MODE_PARKING;
const int16_t kRest[3] = {1024, 1024, 1536};  // 0 g, 0 g, 1 g

// Packs three axes the way the value node delivers them: two bytes each, low byte first, with two
// zero bytes at the end to make eight. 1100 is 0x044C and becomes 4C 04; -3 becomes FD FF.
std::string value_bytes(int x, int y, int z) {
    std::string b(8, '\0');
    const int v[3] = {x, y, z};
    for (int i = 0; i < 3; i++) {
        b[2 * i] = (char)(v[i] & 0xFF);
        b[2 * i + 1] = (char)((v[i] >> 8) & 0xFF);
    }
    return b;
}

// Replaces a node as the board's driver does: whole, never half written.
void replace_file(const std::string& path, const std::string& data) {
    // The temporary file sits beside its target because rename works only within one file system.
    // A failing ASSERT_EQ leaves just this helper, and the calling test runs on.
    write_file(path + ".new", data);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

class Gsensor : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = zr::testing::make_board_root("gs");
        SystemConfigInit();
        msgq_init();
        env_ = evt_test::install_fake_env();
        gsensor_init_state();
    }
    // n samples 50 ms apart: the rest position plus `dx` on x.
    void feed(int n, int dx = 0) {
        for (int i = 0; i < n; i++) {
            int16_t s[3] = {(int16_t)(kRest[0] + dx), kRest[1], kRest[2]};
            // The clock moves after the sample, so the first sample of a feed is judged at the
            // current time and feed(20) leaves the clock 1 s on.
            gsensor_process(s);
            advance_ms(GSENSOR_PERIOD_MS);
        }
    }
    // The sample after this many is the first one judged: the 12th in parking, the 22nd in
    // driving.
    int warmup(unsigned mode) {
        return mode == P ? GSENSOR_WARMUP_PARKING : GSENSOR_WARMUP_DRIVING;
    }
    std::string root_;
    evt_test::EnvSeam env_;
};

TEST_F(Gsensor, ThresholdTablesAndLevelValidation) {
    const int drive[] = {170, 97, 73, 57, 37, 65535}, park[] = {30, 27, 24, 21, 18};
    for (int l = 0; l < 6; l++) EXPECT_EQ(gsensor_threshold(0, l), drive[l]);
    for (int l = 0; l < 5; l++) EXPECT_EQ(gsensor_threshold(1, l), park[l]);
    // Parking has five levels where driving has six. A level out of range is answered with 65535,
    // the same as driving's level 5, and not with an error.
    EXPECT_EQ(gsensor_threshold(1, 5), 65535);
    EXPECT_EQ(gsensor_threshold(0, -1), 65535);

    EXPECT_EQ(gsensor_set_sensitivity(4), 4);
    EXPECT_EQ(cfg_get_gsensor_sensitivity(), 4);
    EXPECT_EQ(gsensor_set_sensitivity(6), -1);
    EXPECT_EQ(gsensor_set_sensitivity(-1), -1);
    EXPECT_EQ(cfg_get_gsensor_sensitivity(), 4);
    EXPECT_EQ(gsensor_set_park_sensitivity(0), 0);
    EXPECT_EQ(gsensor_set_park_sensitivity(5), -1);
    EXPECT_EQ(cfg_get_park_gsensor_sensitivity(), 0);
}

// Every level in both modes on a quiet sensor: a range at the threshold never triggers (the cap
// is at most the range). In parking one count more does. In driving a single sample counts a
// third (the 3-sample mean), and a sustained shock is seen as a ramp that the floor follows,
// so twice the threshold is what it takes.
TEST_F(Gsensor, ShocksAgainstEveryLevelInBothModes) {
    for (unsigned mode : {N, P}) {
        const bool park = mode == P;
        for (int level = 0; level < 5; level++) {
            const int th = gsensor_threshold(park, level);
            // Driving at level 0 has a threshold of 170: a single sample of 512 gives a mean of
            // 512 / 3 = 170 and stays quiet, while 513 gives 171 and triggers. Parking at level 4
            // has 18, so 19 is enough.
            struct Shock {
                int amplitude, samples;
                bool triggers;
            } shocks[] = {
                {th, 4, false},
                {park ? th + 1 : 2 * th, 4, true},
                {park ? th : 3 * th + 2, 1, false},
                {park ? th + 1 : 3 * th + 3, 1, true},
            };
            for (const Shock& s : shocks) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " level " + std::to_string(level) +
                             " amplitude " + std::to_string(s.amplitude) + " x" +
                             std::to_string(s.samples));
                if (park)
                    gsensor_set_park_sensitivity(level);
                else
                    gsensor_set_sensitivity(level);
                g_fake.mode = mode == N ? P : N;  // a fresh warm-up
                // One sample must be processed in the other mode. Switching there and back with no
                // sample between would go unseen, and the warm-up would not start afresh.
                feed(1);
                g_fake.mode = mode;
                gsensor_init_state();
                feed(warmup(mode) + 5);
                ASSERT_EQ(gsensor_get_status().triggered, 0);
                evt_test::drain(MSG_TYPE_EVENT);
                feed(s.samples, s.amplitude);
                // Rest samples push the shock out of the ring, so the return to rest is covered
                // too and must add no second event.
                feed(GSENSOR_RING);
                EXPECT_EQ(gsensor_get_status().triggered, s.triggers ? 1 : 0);
                EXPECT_EQ(codes(MSG_TYPE_EVENT),
                          s.triggers ? std::vector<int>{MSG_EVENT_GSENSOR_ON} : std::vector<int>{});
            }
        }
    }
}

// Road vibration as the simulated board makes it (sines that grow with speed, +-2 counts of
// noise), sampled every 50 ms.
struct Road {
    double speed;
    unsigned seed;
    // Turns g into counts, 512 to 1 g around 1024, and adds noise: the generator's upper bits are
    // reduced to 0..4 and shifted to -2..2. The state comes by reference, so the three axes and
    // later samples draw on one sequence, which a given seed repeats exactly.
    int16_t axis(double g, unsigned& state) const {
        state = state * 1103515245u + 12345u;
        return (int16_t)std::lround(1024.0 + g * 512.0) + (int)((state >> 16) % 5) - 2;
    }
    void sample(int64_t t_ms, double impact_g, int16_t out[3]) {
        const double t = t_ms / 1000.0, pi = 3.14159265358979323846;
        // At the cap of 200 this is 0.04 g. The two sines on z can then add up to 0.06 g, about 31
        // counts either side of rest.
        const double amp = std::min(speed, 200.0) * 0.0002;
        double g[3] = {
            amp * 0.5 * std::sin(2 * pi * 3.1 * t), amp * 0.4 * std::sin(2 * pi * 2.3 * t + 1.0),
            1.0 + amp * std::sin(2 * pi * 11.0 * t) + amp * 0.5 * std::sin(2 * pi * 4.7 * t)};
        g[0] += impact_g;
        g[1] += 0.15 * impact_g;
        for (int i = 0; i < 3; i++) out[i] = axis(g[i], seed);
    }
};

TEST_F(Gsensor, TenMinutesOfDrivingGiveNoEventAndAnImpactGivesOne) {
    g_fake.mode = N;
    g_fake.status = 1;
    for (double speed : {60.0, 120.0, 200.0}) {
        for (int level = 0; level < 5; level++) {
            SCOPED_TRACE(std::to_string(speed) + " km/h, level " + std::to_string(level));
            gsensor_set_sensitivity(level);
            gsensor_init_state();
            Road road{speed, 11u + (unsigned)level};
            int16_t s[3];
            int64_t t = 0;
            // 600000 / 50 makes 12000 samples for each case. The shock loop goes on with the same
            // t, so the road's sines do not jump where the impact begins.
            for (; t < 10 * 60 * 1000; t += 50) {
                road.sample(t, 0, s);
                gsensor_process(s);
                advance_ms(50);
            }
            EXPECT_EQ(gsensor_get_status().triggered, 0);
            EXPECT_TRUE(codes(MSG_TYPE_EVENT).empty());
            // A 2.5 g shock: a 120 ms half-sine.
            for (int64_t dt = 25; dt < 1000; dt += 50, t += 50) {
                // Starting at 25 ms puts two samples inside the pulse: 2.5 * sin(37.5 degrees) is
                // 1.52 g at 25 ms, and at 75 ms it is 2.31 g, about 779 and 1183 counts. The rest
                // of the second is plain road and must bring no further event.
                road.sample(t, dt < 120 ? 2.5 * std::sin(3.14159265 * dt / 120.0) : 0, s);
                gsensor_process(s);
                advance_ms(50);
            }
            EXPECT_EQ(codes(MSG_TYPE_EVENT), std::vector<int>{MSG_EVENT_GSENSOR_ON});
        }
    }
}

TEST_F(Gsensor, DrivingLevelFiveNeverTriggers) {
    // This level's threshold is 65535. Two signed 16-bit samples lie at most that far apart, and a
    // range equal to the threshold does not trigger.
    gsensor_set_sensitivity(5);
    g_fake.mode = N;
    g_fake.status = 1;
    feed(30);
    feed(5, 900);
    EXPECT_EQ(gsensor_get_status().triggered, 0);
}

TEST_F(Gsensor, SteadyNoiseGivesCapZeroAndTheFloorFollowsIt) {
    gsensor_set_park_sensitivity(4);  // most sensitive: 18
    g_fake.mode = P;
    for (int i = 0; i < 200; i++) {
        int16_t s[3] = {(int16_t)(1024 + (i % 2 ? 4 : -4)), 1024, 1536};
        gsensor_process(s);
        advance_ms(50);
    }
    gsensor_status st = gsensor_get_status();
    EXPECT_EQ(st.triggered, 0);
    EXPECT_EQ(st.range[0], 8);
    // With a floor of 0 the rule below gives sqrt(19.6 * 7.2) = 11.9, so the range of 8 is the
    // smaller; with a floor of 8 it gives sqrt(19.6 * 8) = 12.5 and 8 stays.
    EXPECT_EQ(st.cap[0], 0);
    // Floor = min(r, floor(sqrt(19.6 * (0.9 r + 0.1 F)))) settles at r for this noise.
    EXPECT_EQ(st.floor[0], 8);
    EXPECT_EQ(st.floor[1], 0);
}

TEST_F(Gsensor, WarmUpAndTheRingDecideWhatTheFirstEvaluationSees) {
    gsensor_set_park_sensitivity(0);  // 30
    gsensor_set_sensitivity(4);       // 37
    // The ring holds ten values. At the 12th sample in parking these are samples 3 to 12; at the
    // 22nd in driving they are the means ending at samples 13 to 22. A knock of 300 lifts a mean
    // by 100, well over 37.
    struct Case {
        unsigned mode;
        int knock_at;  // sample number (1-based) of a one-sample knock
        int amplitude;
        bool seen;
    } cases[] = {
        {P, 3, 100, true},    // still in the ring at the 12th sample
        {P, 2, 100, false},   // pushed out of the ring by then
        {P, 12, 100, true},   // the first evaluation itself
        {N, 11, 300, true},   // driving: the mean of samples 11-13 holds it at the 22nd
        {N, 10, 300, false},  // the means of samples 13-22 do not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " knock at " + std::to_string(c.knock_at));
        g_fake.mode = c.mode == N ? P : N;
        feed(1);
        g_fake.mode = c.mode;
        g_fake.status = 1;
        gsensor_init_state();
        // The last sample fed is the first one judged, so the status shows what that single
        // evaluation found in the ring.
        const int first = warmup(c.mode) + 1;
        for (int i = 1; i <= first; i++) feed(1, i == c.knock_at ? c.amplitude : 0);
        EXPECT_EQ(gsensor_get_status().triggered, c.seen ? 1 : 0);
    }
}

TEST_F(Gsensor, TriggerRecordsTheWindowAndStopsAfterPostEventPlusFiveSeconds) {
    gsensor_set_park_sensitivity(2);
    g_fake.mode = P;
    g_fake.status = 0;
    feed(20);
    // Taken before the shock: its first sample triggers before the clock moves, so start_t is this
    // very second.
    const long t = g_fake.wall;
    feed(3, 200);
    ASSERT_EQ(gsensor_get_status().triggered, 1);
    EXPECT_EQ(codes(MSG_TYPE_EVENT), std::vector<int>{MSG_EVENT_GSENSOR_ON});
    const event_record* r = gsensor_event_record();
    EXPECT_EQ(r->type, ZR_EVENT_TYPE_GSENSOR);
    EXPECT_EQ(r->start_t, t);
    EXPECT_EQ(r->end_t, t + cfg_get_sensor_post_event_time());

    g_fake.status = 2;      // the event is being recorded: no expiry
    // These 680 samples and the three before them end 34.15 s after the trigger, short of 30 s
    // post-event time plus 5 s. The 30 rest samples below go on to 35.65 s and cross that limit.
    feed(34000 / 50, 200);  // no new trigger while triggered
    EXPECT_TRUE(codes(MSG_TYPE_EVENT).empty());
    feed(30);
    EXPECT_EQ(codes(MSG_TYPE_EVENT), std::vector<int>{MSG_EVENT_GSENSOR_OFF});
    EXPECT_EQ(gsensor_get_status().triggered, 0);
    EXPECT_EQ(r->end_t, 0);
}

TEST_F(Gsensor, TriggerWithoutARecordingExpiresSilentlyAndCanTriggerAgain) {
    gsensor_set_park_sensitivity(2);
    g_fake.mode = P;
    feed(20);
    feed(3, 200);
    ASSERT_EQ(codes(MSG_TYPE_EVENT), std::vector<int>{MSG_EVENT_GSENSOR_ON});
    // The trigger came with the first of the three samples, so the last one here is handled 4950
    // ms after it. The limit without a recording is 5 s, which the next five samples cross.
    feed(5000 / 50 - 3);
    EXPECT_EQ(gsensor_get_status().triggered, 1);
    feed(5);
    EXPECT_EQ(gsensor_get_status().triggered, 0);
    EXPECT_TRUE(codes(MSG_TYPE_EVENT).empty());
    feed(3, 200);
    EXPECT_EQ(codes(MSG_TYPE_EVENT), std::vector<int>{MSG_EVENT_GSENSOR_ON});
}

TEST_F(Gsensor, DrivingNeedsARecordManagerAndNoModeTriggersWithoutSuspend) {
    gsensor_set_sensitivity(3);
    gsensor_set_park_sensitivity(2);
    struct Case {
        unsigned mode, status;
        int suspended;
        bool triggers;
    } cases[] = {
        {0, 0, 0, false},  // driving rules without a record manager
        {0, 1, 0, true},  {N, 0, 0, true}, {N, 1, 1, false}, {P, 0, 0, true}, {P, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.status) + "/" +
                     std::to_string(c.suspended));
        g_fake.mode = c.mode;
        g_fake.status = c.status;
        g_fake.suspended = c.suspended;
        // The 34 samples of a case take 1.7 s, less than the 5 s an unrecorded trigger lasts, so
        // the trigger of the case before must be cleared here.
        gsensor_init_state();
        feed(30);
        feed(4, 300);
        EXPECT_EQ(gsensor_get_status().triggered, c.triggers ? 1 : 0);
    }
}

TEST_F(Gsensor, ReadFailureAndModeChangeRestartTheWarmUp) {
    g_fake.mode = N;
    feed(30);
    // Thirty samples went in, but the count stops at the warm-up length.
    EXPECT_EQ(gsensor_get_status().sample_count, GSENSOR_WARMUP_DRIVING);
    gsensor_process(nullptr);
    EXPECT_EQ(gsensor_get_status().sample_count, 0);
    feed(30);
    g_fake.mode = P;
    // The sample that reveals the new mode is already the first of the new warm-up, so the count
    // is 1 and not 0.
    feed(1);
    EXPECT_EQ(gsensor_get_status().sample_count, 1);
}

TEST_F(Gsensor, DrivingWritesTheStateRecordAndHandsOverTheValues) {
    g_fake.mode = N;
    feed(5);
    int16_t s[3] = {1024 + 30, 1024 - 9, 1536};
    // The difference is taken before the sample joins the mean: 1054 - 1024 is 30, while a mean
    // with the sample in it would be 1034 and give 20.
    gsensor_process(s);
    cfg_gsensor c = cfg_get_gsensor();
    EXPECT_EQ(c.raw_x, 1054);
    EXPECT_EQ(c.raw_y, 1015);
    EXPECT_EQ(c.raw_z, 1536);
    EXPECT_EQ(c.delta_x, 30u);  // against the previous mean
    EXPECT_EQ(c.delta_y, 9u);
    float x, y, z;
    ASSERT_EQ(gsensor_get_values(&x, &y, &z), 0);
    EXPECT_FLOAT_EQ(x, 30);
    EXPECT_FLOAT_EQ(y, -9);
    EXPECT_FLOAT_EQ(z, 0);
    EXPECT_EQ(gsensor_get_values(&x, nullptr, &z), -1);

    g_fake.mode = P;  // parking leaves the state record alone
    int16_t p[3] = {2000, 2000, 2000};
    gsensor_process(p);
    EXPECT_EQ(cfg_get_gsensor().raw_x, 1054);
}

TEST_F(Gsensor, SetUpNeedsTheNameNodeAndANonZeroWholeProbingValue) {
    const std::string gs = root_ + GSENSOR_SYSFS_DIR;
    struct Case {
        const char* probing;
        bool ok;
    } cases[] = {{"1", true}, {"0", true}, {"       0", false}, {"       1", true}};
    for (const Case& c : cases) {
        write_file(gs + "probing", c.probing);
        // Set-up does not write 9, so reading 2 afterwards proves the node was written in this
        // round.
        write_file(gs + "bandwidth", "9");
        EXPECT_EQ(gsensor_setup_device() == 0, c.ok) << '"' << c.probing << '"';
        if (c.ok) {
            EXPECT_EQ(read_file(gs + "enable"), "1");
            EXPECT_EQ(read_file(gs + "bandwidth"), "2");
            EXPECT_EQ(read_file(gs + "delay"), "50");
            EXPECT_EQ(read_file(gs + "range"), "0");
        }
    }
    // The last probing value was an accepted one, so the missing name node alone causes this
    // failure.
    unlink((gs + "name").c_str());
    EXPECT_EQ(gsensor_setup_device(), -1);
}

TEST_F(Gsensor, ValueNodeIsReadWholeInBothModes) {
    const std::string value = root_ + GSENSOR_SYSFS_DIR + "value";
    for (unsigned mode : {N, P}) {
        g_fake.mode = mode;
        write_file(value, value_bytes(1100, 1000, 1536));
        for (int i = 0; i < 3; i++) gsensor_pass();
        EXPECT_EQ(gsensor_get_status().sample_count, 3);
        // Six bytes already hold all three axes, yet this counts as a failed read and clears the
        // count as a null sample does.
        write_file(value, value_bytes(1100, 1000, 1536).substr(0, 6));  // short read
        gsensor_pass();
        EXPECT_EQ(gsensor_get_status().sample_count, 0);
    }
    g_fake.mode = N;
    write_file(value, value_bytes(-3, 1000, 1536));
    gsensor_pass();
    EXPECT_EQ(cfg_get_gsensor().raw_x, -3);  // signed 16-bit
}

// The thread on the board's nodes, its 50 ms period shortened by the clock table.
TEST_F(Gsensor, ThreadSetsUpTheDeviceAndReportsAnImpact) {
    const std::string gs = root_ + GSENSOR_SYSFS_DIR;
    write_file(gs + "value", value_bytes(1024, 1024, 1536));
    // Static, so that the lambda below can read it without a capture.
    static unsigned mode;
    mode = P;
    event_env e = event_default_env();
    e.system_mode = [] { return mode; };
    e.record_status = [] { return 0u; };
    e.record_suspended = [] { return 0; };
    e.sleep_ms = [](int) { usleep(1000); };
    event_set_env(&e);
    gsensor_set_park_sensitivity(2);
    event_record* r = create_gsensor_check_thread();
    ASSERT_EQ(r, gsensor_event_record());
    EXPECT_EQ(create_gsensor_check_thread(), nullptr);
    zr::testing::wait_until(
        [] { return gsensor_get_status().sample_count >= GSENSOR_WARMUP_PARKING; }, 20000, 1);
    // Equality holds although the thread keeps sampling, because the count stays at the warm-up
    // length.
    ASSERT_EQ(gsensor_get_status().sample_count, GSENSOR_WARMUP_PARKING);
    EXPECT_EQ(read_file(gs + "enable"), "1");
    EXPECT_EQ(read_file(gs + "delay"), "50");
    // A rewrite in place could be caught half done. The short read would restart the warm-up, the
    // new value would fill the ring as the rest position, and no shock would be seen.
    replace_file(gs + "value", value_bytes(1024 + 300, 1024, 1536));
    std::vector<int> got;
    zr::testing::wait_until(
        [&] {
            // The call takes the codes off the queue, so they must be kept in got; asking again
            // after the wait would find them gone.
            got = codes(MSG_TYPE_EVENT);
            return !got.empty();
        },
        20000, 1);
    EXPECT_EQ(got, std::vector<int>{MSG_EVENT_GSENSOR_ON});
    gsensor_stop_check_thread();
}

}  // namespace
