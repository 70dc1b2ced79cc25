#include "event/event_motion.h"

#include <unistd.h>
#include <chrono>

#include <cstring>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_env.h"
#include "msg_codes.h"
#include "system/system_config.h"

using evt_test::advance_ms;
using evt_test::codes;
using evt_test::g_fake;

namespace {

using Image = std::vector<uint8_t>;

Image blank(uint8_t v = 0) {
    return Image(MOTION_SIZE, v);
}

void set(Image& m, int x, int y, uint8_t v = 200) {
    m[(size_t)(y * MOTION_W + x)] = v;
}

// Reference count: breadth-first 4-connected regions seeded in the same scan order.
int reference_count(const Image& mask, int min_size) {
    std::vector<int> seen(MOTION_SIZE, 0);
    int next = 2;
    for (int y = 0; y < MOTION_H - 5; y++) {
        for (int x = 0; x < MOTION_W - 1; x++) {
            int i = y * MOTION_W + x;
            if (!mask[i] || seen[i]) continue;
            int n = 0;
            std::queue<std::pair<int, int>> q;
            q.push({x, y});
            seen[i] = 1;
            while (!q.empty()) {
                auto [px, py] = q.front();
                q.pop();
                n++;
                const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                for (auto& s : d) {
                    int nx = px + s[0], ny = py + s[1];
                    if (nx < 0 || ny < 0 || nx >= MOTION_W || ny >= MOTION_H) continue;
                    int j = ny * MOTION_W + nx;
                    if (mask[j] && !seen[j]) {
                        seen[j] = 1;
                        q.push({nx, ny});
                    }
                }
            }
            if (n > min_size) next++;
        }
    }
    return next;
}

TEST(MotionRegions, ExactlyTheMinimumSizeDoesNotCountOneMorePixelDoes) {
    for (int level = 1; level < MOTION_LEVELS; level++) {
        const int min = motion_min_size(level);
        for (int n : {min, min + 1}) {
            Image m = blank();
            // An L shape: a run along row 40 turning down column 20.
            for (int i = 0; i < n; i++) i < n / 2 ? set(m, 20 + i, 40) : set(m, 20, 41 + i - n / 2);
            EXPECT_EQ(motion_count_regions(m.data(), min), n > min ? 3 : 2)
                << "level " << level << " n " << n;
        }
    }
    EXPECT_EQ(motion_min_size(0), 0);
    EXPECT_EQ(motion_min_size(6), 0);
    EXPECT_EQ(motion_min_size(-1), 0);
}

TEST(MotionRegions, DiagonalPixelsAreNotConnected) {
    Image m = blank();
    for (int i = 0; i < 12; i++) set(m, 30 + i, 30 + i);
    EXPECT_EQ(motion_count_regions(m.data(), 5), 2);
    set(m, 31, 30);  // joins the first two: still size 3
    EXPECT_EQ(motion_count_regions(m.data(), 2), 3);
}

TEST(MotionRegions, BottomRowsAndLastColumnCountOnlyWithASeedAbove) {
    Image bottom = blank();
    for (int y = 115; y < 120; y++)
        for (int x = 0; x < 20; x++) set(bottom, x, y);
    for (int y = 0; y < 120; y++) set(bottom, 159, y);
    EXPECT_EQ(motion_count_regions(bottom.data(), 5), 2);
    set(bottom, 10, 114);  // reaches the seeded rows: one region of 101 pixels
    EXPECT_EQ(motion_count_regions(bottom.data(), 100), 3);
    Image edge = blank();
    for (int y = 0; y < 20; y++) set(edge, 159, y);
    set(edge, 158, 5);  // a seed in column 158 fills the last column's run
    EXPECT_EQ(motion_count_regions(edge.data(), 20), 3);
}

TEST(MotionRegions, ScanlineFillAgreesWithABreadthFirstCount) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; round++) {
        Image m = blank();
        const int density = 20 + round % 5 * 10;
        for (auto& p : m) p = (int)(rng() % 100) < density ? 1 + rng() % 255 : 0;
        for (int min : {5, 25}) {
            EXPECT_EQ(motion_count_regions(m.data(), min), reference_count(m, min))
                << "round " << round << " min " << min;
        }
    }
    // Two interleaved combs, one hanging from the top bar and one standing on the bottom bar:
    // the fill has to turn back into the rows it came from on both sides.
    Image comb = blank();
    for (int x = 10; x < 150; x++) set(comb, x, 100);
    for (int x = 10; x < 150; x += 4)
        for (int y = 10; y < 100; y++) set(comb, x, y);
    for (int x = 12; x < 147; x++) set(comb, x, 5);
    for (int x = 12; x < 147; x += 4)
        for (int y = 6; y < 99; y++) set(comb, x, y);
    EXPECT_EQ(motion_count_regions(comb.data(), 5), 4);
    EXPECT_EQ(reference_count(comb, 5), 4);
}

TEST(MotionRegions, FillCountsAndLabelsOneRegion) {
    Image m = blank();
    for (int y = 0; y < MOTION_H; y++)
        for (int x = 0; x < MOTION_W; x++) set(m, x, y);  // the whole image
    std::vector<int32_t> labels(MOTION_SIZE, 0);
    EXPECT_EQ(motion_fill_region(0, 0, MOTION_W, MOTION_H, m.data(), labels.data(), 7, 0),
              MOTION_SIZE);
    EXPECT_EQ(labels[MOTION_SIZE - 1], 7);
    EXPECT_EQ(motion_fill_region(5, 5, MOTION_W, MOTION_H, m.data(), labels.data(), 8, 0), 0);
}

TEST(MotionBackground, FollowsSlowChangesAndHoldsMovingPixels) {
    struct Case {
        uint8_t bg, cur, counter, prev_mask;
        uint8_t bg_after, counter_after;
    } cases[] = {
        {100, 103, 2, 1, 103, 0},                            // within 3: follows at once
        {100, 97, 0, 0, 97, 0},   {100, 104, 0, 1, 100, 1},  // a new change: counted
        {100, 150, 4, 1, 150, 0},                            // held long enough: taken
        {100, 150, 2, 1, 100, 3},                            // still moving (foreground before)
        {100, 150, 3, 1, 100, 4}, {100, 151, 2, 0, 125, 0},  // was background: half way
        {200, 10, 1, 0, 105, 0},
    };
    for (const Case& c : cases) {
        uint8_t bg = c.bg, counter = c.counter;
        Image cur = blank(c.cur), prev = blank(c.prev_mask);
        Image bgs = blank(bg), counters = blank(counter);
        motion_update_background(bgs.data(), counters.data(), prev.data(), cur.data());
        EXPECT_EQ(bgs[77], c.bg_after) << (int)c.bg << "->" << (int)c.cur;
        EXPECT_EQ(counters[77], c.counter_after) << (int)c.bg << "->" << (int)c.cur;
    }
}

TEST(MotionBackground, MaskKeepsPixelsBeyondThirtyAndNeverZero) {
    Image bg = blank(100), cur = blank(100), mask = blank(9);
    cur[0] = 130;  // 30: background
    cur[1] = 131;
    cur[2] = 69;
    bg[3] = 50;
    cur[3] = 0;  // a zero pixel is never foreground
    motion_make_mask(mask.data(), bg.data(), cur.data());
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1], 131);
    EXPECT_EQ(mask[2], 69);
    EXPECT_EQ(mask[3], 0);
    EXPECT_EQ(mask[4], 0);
}

// ---- The thread's pass with images from the test.

struct FakeCameras {
    std::mutex mu;  // the scene changes while the thread reads it
    Image image[2] = {blank(90), blank(90)};
    Image served[2];  // what the thread was handed, as the multiplexer's copy would be
    bool delivers[2] = {true, true};
    int asks[2] = {}, releases[2] = {};
};
FakeCameras* g_cams;

const motion_source kFakeSource = {
    [](int cam) {
        g_cams->asks[cam]++;
        return g_cams->delivers[cam] ? 1 : 0;
    },
    [](int cam) {
        std::lock_guard<std::mutex> lk(g_cams->mu);
        g_cams->served[cam] = g_cams->image[cam];
        return (const uint8_t*)g_cams->served[cam].data();
    },
    [](int cam) { g_cams->releases[cam]++; },
};

class MotionPass : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemConfigInit();
        cfg_set_channel_count(2);
        // Motion's own post-event time decides its stop, the G-sensor's the window's end: set
        // apart so that one cannot pass for the other.
        sc_store<uint8_t>(get_system_config(), SC_OFF(Camera) + CC_OFF(Motion.nPostEventRecTime),
                          10);
        sc_store<uint8_t>(get_system_config(), SC_OFF(Sensor.nPostEventRecTime), 20);
        msgq_init();
        env_ = evt_test::install_fake_env();
        g_cams = &cams_;
        motion_set_source(&kFakeSource);
        motion_forget();
        ASSERT_NE(init_motion_event(), nullptr);
        event_manager_attach(nullptr, motion_event_record());
        g_fake.mode = SYSTEM_MODE_PARKING;
        motion_set_sensitivity(5);
        settle();
    }
    void TearDown() override { motion_set_source(nullptr); }
    // The backgrounds learn the still scene.
    void settle() {
        motion_set_settle_count();
        for (int i = 0; i < MOTION_SETTLE_PASSES; i++) motion_pass();
        ASSERT_EQ(motion_get_status().settle, 0);
        ASSERT_EQ(motion_get_status().triggered, 0);
    }
    void object(int cam, int pixels) {  // a 4-connected run on the still scene
        std::lock_guard<std::mutex> lk(cams_.mu);
        cams_.image[cam] = blank(90);
        for (int i = 0; i < pixels; i++) set(cams_.image[cam], 50 + i, 60);
    }
    FakeCameras cams_;
    evt_test::EnvSeam env_;
};

TEST_F(MotionPass, SixPixelsTriggerAtLevelFiveOnEitherCamera) {
    struct Case {
        int cam, channels;
        bool triggers;
    } cases[] = {{0, 2, true}, {1, 2, true}, {1, 1, false}, {0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cam) + " of " + std::to_string(c.channels));
        cfg_set_channel_count((unsigned char)c.channels);
        cams_.image[0] = cams_.image[1] = blank(90);
        motion_reset();
        settle();
        object(c.cam, 5);
        motion_pass();
        EXPECT_EQ(motion_get_status().triggered, 0);  // five is the minimum: not enough
        cams_.image[c.cam] = blank(90);
        settle();
        object(c.cam, 6);
        motion_pass();
        motion_status st = motion_get_status();
        EXPECT_EQ(st.triggered, c.triggers ? 1 : 0);
        if (c.triggers) {
            EXPECT_EQ(c.cam == 0 ? st.front : st.rear, 1);
        }
        EXPECT_EQ(codes(MSG_TYPE_EVENT),
                  c.triggers ? std::vector<int>{MSG_EVENT_MOTION_ON} : std::vector<int>{});
        motion_reset();
        cams_.image[c.cam] = blank(90);
    }
}

TEST_F(MotionPass, TriggerOpensTheRecordForThePostEventSeconds) {
    object(0, 40);
    const long t = g_fake.wall;
    motion_pass();
    const event_record* r = motion_event_record();
    EXPECT_EQ(r->type, ZR_EVENT_TYPE_MOTION);
    EXPECT_EQ(r->start_t, t);
    EXPECT_EQ(r->end_t, t + 20);
    EXPECT_EQ(motion_get_status().stop_ms, 10 * 1000 + 5000);
}

TEST_F(MotionPass, LevelZeroAndDrivingTakeNoImages) {
    motion_set_sensitivity(0);
    EXPECT_EQ(cfg_get_motion_sensitivity(0), 0);
    EXPECT_EQ(motion_set_sensitivity(9), -1);
    EXPECT_EQ(motion_get_sensitivity(), 0);
    object(0, 40);
    const int asks = cams_.asks[0];
    motion_pass();
    motion_set_sensitivity(5);
    g_fake.mode = SYSTEM_MODE_NORMAL;
    motion_pass();
    EXPECT_EQ(cams_.asks[0], asks);
    EXPECT_EQ(motion_get_status().triggered, 0);
}

TEST_F(MotionPass, SettlingAndAnEventBeingRecordedRaiseNothingButTheBackgroundFollows) {
    motion_set_settle_count();
    object(0, 40);
    motion_pass();
    EXPECT_EQ(motion_get_status().settle, MOTION_SETTLE_PASSES - 1);
    EXPECT_EQ(motion_get_status().triggered, 0);
    settle();
    g_fake.status = 0x10;  // flushing
    object(0, 60);
    for (int i = 0; i < 6; i++) motion_pass();  // the object is taken into the background
    EXPECT_EQ(motion_get_status().triggered, 0);
    g_fake.status = 0;
    motion_pass();
    EXPECT_EQ(motion_get_status().triggered, 0);
    EXPECT_TRUE(codes(MSG_TYPE_EVENT).empty());
}

TEST_F(MotionPass, EndSendsOffOnlyForAMotionOnlyWindowAndExpiryIsSilent) {
    struct Case {
        int window;        // flags of the event window while triggered
        int64_t after_ms;  // time until the decision
        int expect_code;   // 303, or 0 for none
    } cases[] = {
        {ZR_EVENT_TYPE_MOTION, 15001, MSG_EVENT_MOTION_OFF},  // motion's 10 s + 5 s
        {0, 5001, 0},                                         // no window: expired after 5 s
        {ZR_EVENT_TYPE_GSENSOR, 5001, 0},                     // another source's window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        event_manager_reset();
        settle();
        object(0, 40);
        motion_pass();
        ASSERT_EQ(codes(MSG_TYPE_EVENT), std::vector<int>{MSG_EVENT_MOTION_ON});
        if (c.window) {
            event_record w{EVENT_RECORD_ID, c.window, 0, 0, 0};
            event_record_open(&w, g_fake.wall, 60);
            event_manager_start_event(&w);
        }
        const int asks = cams_.asks[0];
        advance_ms(c.after_ms - 1);
        motion_pass();
        EXPECT_EQ(motion_get_status().triggered, 1);
        advance_ms(1);
        motion_pass();
        EXPECT_EQ(motion_get_status().triggered, 0);
        EXPECT_EQ(cams_.asks[0], asks);  // no image while triggered
        EXPECT_EQ(codes(MSG_TYPE_EVENT),
                  c.expect_code ? std::vector<int>{c.expect_code} : std::vector<int>{});
        EXPECT_EQ(motion_get_status().front, c.window == ZR_EVENT_TYPE_MOTION ? 0 : 1);
        cams_.image[0] = blank(90);
    }
}

// No image is taken while triggered, so the background is as old as the trigger when it ends.
// A scene that changed for good (a car parked beside) is learnt again before anything
// triggers, after a motion window's end and after an expiry alike; motion after that still
// counts.
TEST_F(MotionPass, ASceneLeftChangedByATriggerIsLearntBeforeTheNextTrigger) {
    struct Case {
        int window;  // flags of the event window while triggered
        int64_t after_ms;
    } cases[] = {{ZR_EVENT_TYPE_MOTION, 15001}, {0, 5001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        event_manager_reset();
        cams_.image[0] = blank(90);
        settle();
        object(0, 40);  // arrives and stays
        motion_pass();
        ASSERT_EQ(motion_get_status().triggered, 1);
        event_record w{EVENT_RECORD_ID, c.window, 0, 0, 0};
        if (c.window) {
            event_record_open(&w, g_fake.wall, 0);
            event_manager_start_event(&w);
        }
        advance_ms(c.after_ms);
        motion_pass();
        ASSERT_EQ(motion_get_status().triggered, 0);
        if (c.window) {
            ASSERT_EQ(event_manager_stop_event(&w), 1);  // the window is over
        }
        codes(MSG_TYPE_EVENT);
        for (int i = 0; i < 40; i++) motion_pass();
        EXPECT_EQ(motion_get_status().triggered, 0);
        EXPECT_TRUE(codes(MSG_TYPE_EVENT).empty());
        {
            std::lock_guard<std::mutex> lk(cams_.mu);
            for (int i = 0; i < 10; i++) set(cams_.image[0], 20 + i, 20, 250);
        }
        motion_pass();
        EXPECT_EQ(motion_get_status().triggered, 1);
        EXPECT_EQ(codes(MSG_TYPE_EVENT), std::vector<int>{MSG_EVENT_MOTION_ON});
        motion_reset();
    }
}

TEST_F(MotionPass, ACameraThatDeliversNothingIsSkippedAndTheOtherStillWatched) {
    cams_.delivers[1] = false;
    g_fake.slept_ms = 0;
    const int before = cams_.asks[1], released = cams_.releases[1];
    object(0, 40);
    motion_pass();
    EXPECT_EQ(cams_.asks[1] - before, MOTION_READY_ASKS);
    EXPECT_EQ(g_fake.slept_ms, MOTION_READY_ASKS * MOTION_READY_POLL_MS);
    EXPECT_EQ(motion_get_status().triggered, 1);
    EXPECT_EQ(cams_.releases[1], released);
    // Leaving parking mode ends the wait at once.
    g_fake.mode = SYSTEM_MODE_NORMAL;
    const int asks = cams_.asks[1];
    EXPECT_EQ(motion_check_channel(1, 5), -1);
    EXPECT_EQ(cams_.asks[1], asks);
}

TEST_F(MotionPass, ImagesAreReleasedAfterEachCheck) {
    const int r0 = cams_.releases[0], r1 = cams_.releases[1];
    motion_pass();
    EXPECT_EQ(cams_.releases[0], r0 + 1);
    EXPECT_EQ(cams_.releases[1], r1 + 1);
}

}  // namespace

// The thread itself, its 10 ms period shortened: it settles, then reports a moving object.
TEST_F(MotionPass, ThreadSettlesThenReportsMotion) {
    event_env e = event_default_env();
    e.system_mode = [] { return (unsigned)SYSTEM_MODE_PARKING; };
    e.record_status = [] { return 0u; };
    e.sleep_ms = [](int) { usleep(1000); };
    event_set_env(&e);
    motion_set_settle_count();
    ASSERT_EQ(create_motion_thread(), 0);
    EXPECT_EQ(create_motion_thread(), 0);  // one thread only
    // Bounded by time, not by turns: a busy machine (or ThreadSanitizer) slows every pass.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (motion_get_status().settle > 0 && std::chrono::steady_clock::now() < until) usleep(1000);
    const int settle = motion_get_status().settle;
    EXPECT_TRUE(codes(MSG_TYPE_EVENT).empty());
    if (settle == 0) object(1, 30);
    std::vector<int> got;
    while (settle == 0 && got.empty() && std::chrono::steady_clock::now() < until) {
        usleep(1000);
        got = codes(MSG_TYPE_EVENT);
    }
    motion_stop_thread();  // before any assertion ends the test: the fixture resets its source
    ASSERT_EQ(settle, 0);
    EXPECT_EQ(got, std::vector<int>{MSG_EVENT_MOTION_ON});
    EXPECT_EQ(motion_get_status().rear, 1);
}
