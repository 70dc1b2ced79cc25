#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "lanefind/lanefind.h"
#include "road_image.h"

namespace {

// A lane finder set up as the recorder does at start: geometry from the settings, tables built.
struct Finder {
    LaneFind lf;
    std::vector<std::pair<int, int>> ui;  // (code, value)
    int alerts = 0;
    int now = 1000;
    explicit Finder(int top = 100, int bottom = 240, int left_tire = 30, int right_tire = 370) {
        lf.settings.top_line = top;
        lf.settings.bottom_line = bottom;
        lf.settings.left_tire = left_tire;
        lf.settings.right_tire = right_tire;
        KERU_ResetAxis(lf, true);
    }
};

Finder* current;
void rec_ui(int code, int value) {
    current->ui.push_back({code, value});
}
void rec_alert() {
    current->alerts++;
}
int rec_now() {
    return current->now;
}

void wire(Finder& f) {
    current = &f;
    f.lf.out.send_ui = rec_ui;
    f.lf.out.send_alert = rec_alert;
    f.lf.out.now_ms = rec_now;
}

TEST(LaneDetect, ColourBoostWrapsModulo256) {
    Finder f(0, 240, 30, 370);
    std::vector<uint8_t> img(LANE_FRAME_SIZE, 128);
    img[120 * LANE_W + 200] = 200;
    img[LANE_Y_SIZE + 60 * 200 + 100] = 180;  // U at (x/2, y/2)
    lanefind_load_frame(f.lf, img.data());
    lanefind_color_boost(f.lf);
    EXPECT_EQ(f.lf.y.at(200, 120), 48);  // 200 + 2*52 = 304 -> 48
    EXPECT_EQ(f.lf.y.at(10, 120), 128);  // neutral chroma: unchanged
}

struct DetectCase {
    const char* name;
    std::vector<Marking> marks;
    int noise;
};

class LaneDetectGeometry : public ::testing::TestWithParam<DetectCase> {};

TEST_P(LaneDetectGeometry, FoundLinesLieOnTheDrawnOnes) {
    const DetectCase& c = GetParam();
    Finder f;
    auto img = road_image(c.marks, c.noise, 7);
    int n = lanefind_detect(f.lf, img.data());
    ASSERT_GT(n, 0);
    const lanefind_shm& r = f.lf.rec;
    ASSERT_EQ(r.status, LANE_STATUS_BOTH)
        << "left " << r.left_candidates << " right " << r.right_candidates;
    const Marking& L = c.marks[0];
    const Marking& R = c.marks[1];
    EXPECT_NEAR(r.left.top_x, marking_x(L, r.top_line), 8);
    EXPECT_NEAR(r.left.bottom_x, marking_x(L, r.bottom_line), 8);
    EXPECT_NEAR(r.right.top_x, marking_x(R, r.top_line), 8);
    EXPECT_NEAR(r.right.bottom_x, marking_x(R, r.bottom_line), 8);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LaneDetectGeometry,
    ::testing::Values(
        DetectCase{"white", {{110, 185, 100, false}, {290, 215, 100, false}}, 0},
        DetectCase{"white_noisy", {{110, 185, 100, false}, {290, 215, 100, false}}, 6},
        DetectCase{"yellow_left", {{120, 188, 100, true}, {300, 212, 100, false}}, 4},
        DetectCase{"offset_lane", {{60, 170, 100, false}, {250, 205, 100, false}}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LaneDetect, RegionLimitsStayInsideTheImage) {
    // Bottom lines at the image edge and extreme calibrations: ASan/UBSan guard the buffers.
    const int geoms[][4] = {{100, 239, 30, 370},  {100, 240, 30, 370}, {0, 240, 0, 400},
                            {239, 240, -50, 450}, {0, 240, 399, 1},    {120, 120, 30, 370}};
    auto img = road_image({{110, 185, 100, false}, {290, 215, 100, false}}, 8, 3);
    for (auto& g : geoms) {
        Finder f(g[0], g[1], g[2], g[3]);
        for (int i = 0; i < 3; i++) lanefind_detect(f.lf, img.data());
    }
}

TEST(LaneDetect, TopLineNotAboveBottomCollectsNothing) {
    Finder f(200, 200);
    auto img = road_image({{110, 185, 100, false}, {290, 215, 100, false}}, 0, 1);
    EXPECT_EQ(lanefind_detect(f.lf, img.data()), 0);
    EXPECT_EQ(f.lf.rec.left_points, 0);
    EXPECT_EQ(f.lf.rec.right_points, 0);
}

TEST(LaneTrack, HistoryMeanDropsExtremesAndOutliers) {
    LaneHistory h{};
    int tops[5] = {100, 104, 0, 98, 102};
    for (int i = 0; i < 5; i++) h.top[i][0] = tops[i];
    // min 98 and max 104 are left out: (100 + 102) / 2.
    EXPECT_EQ(lanefind_history_mean(h, false), 101);

    // A strictly falling run never finds a maximum: four values remain and the found
    // extreme is dropped from the history when it lies more than 29 from the mean.
    LaneHistory g{};
    int falling[5] = {200, 190, 180, 170, 100};
    for (int i = 0; i < 5; i++) g.bottom[i][0] = falling[i], g.top[i][0] = 1;
    EXPECT_EQ(lanefind_history_mean(g, true), (200 + 190 + 180 + 170) / 4);
    EXPECT_EQ(g.bottom[4][0], 0);
    EXPECT_EQ(g.top[4][0], 0);
}

// A lane drifting steadily is tracked where it is now, not where the history's frames saw it
// on average (two frames back): the segments found lie exactly on the lines here.
TEST(LaneTrack, DriftingLaneIsTrackedWithoutLag) {
    Finder f;
    for (int i = 0; i < 12; i++) {
        const int l = 100 + 3 * i, r = 280 + 3 * i;  // bottom x, 3 px a frame
        for (int k = 0; k < 2; k++) {
            f.lf.segments[k] = {1, l + 70, 100, l, 240};
            f.lf.segments[2 + k] = {2, r - 70, 100, r, 240};
        }
        lanefind_pick_lanes(f.lf, 4);
        ASSERT_EQ(f.lf.rec.status, LANE_STATUS_BOTH);
        if (i < 4) continue;  // the history fills
        SCOPED_TRACE(i);
        EXPECT_NEAR(f.lf.rec.left.bottom_x, l, 1);
        EXPECT_NEAR(f.lf.rec.right.bottom_x, r, 1);
        EXPECT_NEAR(f.lf.rec.left.top_x, l + 70, 1);
    }
}

TEST(LaneTrack, OffsetsShiftTheBoundaries) {
    struct {
        int lo, ro, lb, rb;
    } cases[] = {{5, 5, 30, 370}, {10, 10, 55, 395}, {0, 0, 5, 345}};
    for (auto& c : cases) {
        LaneFind lf;
        lf.settings.left_offset = c.lo, lf.settings.right_offset = c.ro;
        KERU_ResetAxis(lf, true);
        EXPECT_EQ(lf.rec.left_boundary, c.lb);
        EXPECT_EQ(lf.rec.right_boundary, c.rb);
    }
}

// Drives the warning logic with a scripted lane status, bypassing the image steps.
struct Scripted : Finder {
    Scripted() {
        wire(*this);
        lf.settings.enable = 1;  // 60 km/h
        lf.settings.gps_fix = 1;
        lf.settings.speed = 90;
        lf.warn.active = 0;  // as after the car was once seen in its lane
    }
    void frame(int lb, int rb) {
        lanefind_shm& r = lf.rec;
        r.status = LANE_STATUS_BOTH;
        r.left.bottom_x = lb, r.right.bottom_x = rb;
        lanefind_warning(lf);
    }
};

TEST(LaneWarn, FourthDepartingFrameWarnsThenEnableFollowsAfterThreeSeconds) {
    Scripted s;
    for (int i = 0; i < 3; i++) s.frame(40, 380);  // left line over the left boundary (30)
    EXPECT_TRUE(s.ui.empty());
    s.frame(40, 380);
    ASSERT_EQ(s.ui.size(), 1u);
    EXPECT_EQ(s.ui[0], std::make_pair(7013, 1));
    EXPECT_EQ(s.alerts, 1);
    s.now += 3000;
    s.frame(20, 380);
    EXPECT_EQ(s.ui.size(), 1u);  // not yet: needs more than 3000 ms
    s.now += 1;
    s.frame(20, 380);
    ASSERT_EQ(s.ui.size(), 2u);
    EXPECT_EQ(s.ui[1], std::make_pair(7012, 1));
}

TEST(LaneWarn, ThreeFramesThenAGoodOneGiveNothing) {
    Scripted s;
    for (int i = 0; i < 3; i++) s.frame(40, 380);
    s.frame(20, 380);
    s.frame(40, 380);
    EXPECT_TRUE(s.ui.empty());
    EXPECT_EQ(s.alerts, 0);
}

TEST(LaneWarn, NoFixOrSpeedAtTheThresholdIsSilent) {
    for (int variant = 0; variant < 2; variant++) {
        Scripted s;
        if (variant == 0) s.lf.settings.gps_fix = 0;
        if (variant == 1) s.lf.settings.speed = 60;           // must be above the threshold
        for (int i = 0; i < 4; i++) s.frame(380 - 350, 360);  // right line inside: right warn
        EXPECT_EQ(s.lf.warn.active, 1) << variant;            // the state still changes
        EXPECT_TRUE(s.ui.empty()) << variant;
        EXPECT_EQ(s.alerts, 0) << variant;
    }
}

TEST(LaneCalib, CompletesOnTheSeventhBothLaneFrame) {
    Finder f;
    f.lf.settings.calib_mode = 1;
    auto img = road_image({{110, 185, 100, false}, {290, 215, 100, false}}, 3, 5);
    EXPECT_EQ(lanefind_detect(f.lf, img.data()), -1);  // starts the calibration only
    EXPECT_EQ(f.lf.rec.calib_state, LANE_CALIB_MEASURING);
    EXPECT_EQ(f.lf.rec.left_boundary, 160);
    EXPECT_EQ(f.lf.rec.right_boundary, 320);
    for (int i = 0; i < 6; i++) {
        lanefind_detect(f.lf, img.data());
        EXPECT_EQ(f.lf.rec.calib_state, LANE_CALIB_MEASURING) << i;
    }
    lanefind_detect(f.lf, img.data());
    EXPECT_EQ(f.lf.rec.calib_state, LANE_CALIB_COMPLETE);
    EXPECT_EQ(f.lf.rec.calib_left.bottom_x, f.lf.rec.left.bottom_x + 30);
    f.lf.settings.calib_mode = 0;
    lanefind_detect(f.lf, img.data());
    EXPECT_EQ(f.lf.rec.calib_state, LANE_CALIB_IDLE);
}

TEST(LaneShm, PublishedRecordMatchesTheLayoutByteForByte) {
    int id = shmget(LANE_SHM_KEY, sizeof(lanefind_shm), IPC_CREAT | 0666);
    ASSERT_GE(id, 0);
    auto* shm = static_cast<lanefind_shm*>(shmat(id, nullptr, 0));
    ASSERT_NE(shm, (void*)-1);
    Finder f;
    f.lf.shm = shm;
    f.lf.rec.status = 4;
    f.lf.rec.left = {180, 100, 110, 240};
    f.lf.rec.right_history.next = 3;
    lanefind_publish(f.lf);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(shm);
    auto word = [&](int off) {
        int32_t v;
        memcpy(&v, b + off, 4);
        return v;
    };
    EXPECT_EQ(word(4), 4);
    EXPECT_EQ(word(44), 180);
    EXPECT_EQ(word(52), 110);
    EXPECT_EQ(word(84), 100);    // top line
    EXPECT_EQ(word(88), 240);    // bottom line
    EXPECT_EQ(word(108), 30);    // left boundary
    EXPECT_EQ(word(112), 370);   // right boundary
    EXPECT_EQ(word(176), 200);   // middle x
    EXPECT_EQ(word(280), 3);     // right history's next slot
    EXPECT_EQ(word(92) & 1, 0);  // not mid-copy
    lanefind_shm copy;
    EXPECT_TRUE(lane_record_read(shm, &copy));
    EXPECT_EQ(copy.left.bottom_x, 110);
    shmdt(shm);
    shmctl(id, IPC_RMID, nullptr);
}

}  // namespace

namespace {

// A car that first drives centred in its lane, then drifts left across the left marking
// (the markings move right in the image), two columns per frame.
struct DriftRun {
    std::vector<std::pair<int, int>> ui;
    int warn_frame = -1;       // frame of the first 7013
    int first_departing = -1;  // first frame whose left bottom x reached the boundary
};

DriftRun drift(double speed) {
    Finder f(100, 240, 130, 270);
    wire(f);
    f.lf.settings.enable = 1;
    f.lf.settings.gps_fix = 1;
    f.lf.settings.speed = speed;
    DriftRun run;
    for (int i = 0; i < 60; i++) {
        double shift = i < 20 ? 0 : 2.0 * (i - 20);
        auto img = road_image({{110 + shift, 185 + shift / 3, 100, false},
                               {290 + shift, 215 + shift / 3, 100, false}},
                              3, 100 + i);
        lanefind_detect(f.lf, img.data());
        f.now += 33;
        const lanefind_shm& r = f.lf.rec;
        if (run.first_departing < 0 && !f.lf.warn.active && r.status == 4 &&
            r.left.bottom_x >= r.left_boundary)
            run.first_departing = i;
        if (run.warn_frame < 0 && !f.ui.empty()) run.warn_frame = i;
    }
    run.ui = f.ui;
    return run;
}

TEST(LaneWarn, DriftAcrossTheLeftLineWarnsLeftOnTheFourthDepartingFrame) {
    DriftRun run = drift(90);
    ASSERT_GE(run.warn_frame, 0) << "no warning";
    EXPECT_EQ(run.ui[0], std::make_pair(7013, 1));
    ASSERT_GE(run.first_departing, 20);
    EXPECT_EQ(run.warn_frame, run.first_departing + 3);
}

TEST(LaneWarn, DriftBelowTheSpeedGateIsSilent) {
    DriftRun run = drift(50);
    EXPECT_TRUE(run.ui.empty());
}

// The close paths join the thread: a stop ends it while it waits for the multiplexer (none
// here), and it can be started again.
TEST(LaneThread, StopEndsItWhileItWaitsForTheMultiplexer) {
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(create_lanefind_check_thread(), 0);
        lanefind_stop_check_thread();
    }
    lanefind_stop_check_thread();  // not running: nothing to do
}

}  // namespace
