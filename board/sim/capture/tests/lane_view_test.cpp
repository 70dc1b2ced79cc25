// The front camera's road as the recorder's lane-departure warning sees it: the display
// substream scaled to the 400 x 240 lane image, analysed with the UI's default calibration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "board_scene.h"
#include "capture/scene.h"
#include "display/soc/soc_pixels.h"
#include "lanefind/lanefind.h"

namespace zr::sim {
namespace {

struct Notices {
    std::vector<std::pair<int, int>> ui;
    int alerts = 0;
    int now = 1000;
};
Notices* g_notices;

class LaneView : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = zr::testing::make_board_root("laneview");
        g_notices = &n_;
        lf_.out.send_ui = [](int code, int value) { g_notices->ui.push_back({code, value}); };
        lf_.out.send_alert = [] { g_notices->alerts++; };
        lf_.out.now_ms = [] { return g_notices->now; };
        // The UI's defaults: vanishing line 136, bonnet line 206, tire marks 100 and 300, no
        // offsets; the warning on above 70 km/h, driving at 90 with a GPS fix.
        LaneSettings& s = lf_.settings;
        s.top_line = 136, s.bottom_line = 206, s.left_tire = 100, s.right_tire = 300;
        s.enable = 2, s.speed = 90, s.gps_fix = 1;
        lanefind_build_tables(lf_, 2.0, 3.14159 / 180);
        KERU_ResetAxis(lf_, true);
    }

    void scene(const char* name) {
        zr::testing::write_file(root_ + "/run/board.state",
                                std::string("speed=90.0\nscene=") + name + "\n");
        const BoardScene want = parse_board_scene(std::string("scene=") + name + "\n");
        while (board_scene().kind != want.kind) {  // re-read within 200 ms
        }
    }

    // Drives `seconds` of 30 fps pictures; every second one reaches the lane finder.
    struct Seen {
        int frames = 0, both = 0, left_max = 0, right_min = 400;
    };
    Seen drive(double seconds) {
        Seen seen;
        for (int i = 0; i < seconds * 30; ++i, ++frame_) {
            cam_.render(frame_, {0, 0}, yv12_.data());
            n_.now += 33;
            if (frame_ % 2) continue;
            lane_image();
            if (lanefind_detect(lf_, lane_.data()) > 0 && lf_.rec.status == LANE_STATUS_BOTH) {
                seen.both++;
                seen.left_max = std::max(seen.left_max, lf_.rec.left.bottom_x);
                seen.right_min = std::min(seen.right_min, lf_.rec.right.bottom_x);
            }
            seen.frames++;
        }
        return seen;
    }

    // What the multiplexer makes of the substream's YV12 picture: I420 at 400 x 240.
    void lane_image() {
        const uint8_t* y = yv12_.data();
        const uint8_t* v = y + W * H;
        const uint8_t* u = v + W * H / 4;
        uint8_t* out = lane_.data();
        zr::soc::scale_plane(y, W, W, H, out, LANE_W, LANE_W, LANE_H);
        zr::soc::scale_plane(u, W / 2, W / 2, H / 2, out + LANE_Y_SIZE, LANE_W / 2, LANE_W / 2,
                             LANE_H / 2);
        zr::soc::scale_plane(v, W / 2, W / 2, H / 2, out + LANE_Y_SIZE + LANE_C_SIZE, LANE_W / 2,
                             LANE_W / 2, LANE_H / 2);
    }

    std::vector<int> warnings() const {
        std::vector<int> sides;
        for (auto& m : n_.ui)
            if (m.first == 7013) sides.push_back(m.second);
        return sides;
    }

    static constexpr int W = 800, H = 480;
    std::string root_;
    Notices n_;
    LaneFind lf_;
    Scene cam_{2, W, H};
    uint32_t frame_ = 0;
    std::vector<uint8_t> yv12_ = std::vector<uint8_t>(W * H * 3 / 2);
    std::vector<uint8_t> lane_ = std::vector<uint8_t>(LANE_FRAME_SIZE);
};

TEST_F(LaneView, TheDefaultCalibrationFitsTheRoadAndDriftsAreWarned) {
    scene("road");
    Seen road = drive(20);
    // Both lines found nearly always, outside the tire marks: the car is in its lane.
    EXPECT_GT(road.both, road.frames * 9 / 10);
    EXPECT_LT(road.left_max, 100);
    EXPECT_GT(road.right_min, 300);
    EXPECT_EQ(lf_.warn.active, 0) << "the start's warning never ended";
    EXPECT_TRUE(warnings().empty());

    scene("lane-drift-left");
    drive(5);
    EXPECT_EQ(warnings(), std::vector<int>({1}));
    scene("road");
    drive(8);
    scene("lane-drift-right");
    drive(5);
    EXPECT_EQ(warnings(), std::vector<int>({1, 2}));
    EXPECT_EQ(n_.alerts, 2);
}

}  // namespace
}  // namespace zr::sim
