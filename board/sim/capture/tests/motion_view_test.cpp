// The parked scene as the recorder's parking-motion detector sees it: the front display
// substream and the rear picture, each scaled to the multiplexer's 160 x 120 luma image,
// through the detector's background, mask and region count at its most sensitive level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_fixture.h"
#include "board_scene.h"
#include "capture/scene.h"
#include "display/soc/soc_pixels.h"
#include "event/event_motion.h"

namespace zr::sim {
namespace {

class MotionView : public ::testing::Test {
  protected:
    void SetUp() override { root_ = zr::testing::make_board_root("motionview"); }

    void scene(const char* state) {
        zr::testing::write_file(root_ + "/run/board.state", state);
        const BoardScene want = parse_board_scene(state);
        while (board_scene().motion != want.motion || board_scene().kind != want.kind) {
        }  // re-read within 200 ms
    }

    struct Camera {
        int dev, w, h;
        Scene scene;
        std::vector<uint8_t> yv12, small, bg, counter, mask;
        Camera(int d, int width, int height)
            : dev(d),
              w(width),
              h(height),
              scene(d, width, height),
              yv12((size_t)width * height * 3 / 2),
              small(MOTION_SIZE),
              bg(MOTION_SIZE),
              counter(MOTION_SIZE),
              mask(MOTION_SIZE) {}
    };

    // Plays `seconds` of 30 fps pictures, the clock (and with it the caption) running from
    // just before a minute's end; the pictures on which a camera's detector finds a region.
    std::vector<int> watch(double seconds) {
        std::vector<int> seen(2, 0);
        for (int i = 0; i < seconds * 30; ++i, ++frame_) {
            const long ms = 1798000000000L + 59500 + frame_ * 1000L / 30;
            const timespec t = {ms / 1000, ms % 1000 * 1000000};
            for (int c = 0; c < 2; ++c) {
                Camera& cam = cams_[c];
                cam.scene.render(frame_, t, cam.yv12.data());
                zr::soc::scale_plane(cam.yv12.data(), cam.w, cam.w, cam.h, cam.small.data(),
                                     MOTION_W, MOTION_W, MOTION_H);
                motion_update_background(cam.bg.data(), cam.counter.data(), cam.mask.data(),
                                         cam.small.data());
                motion_make_mask(cam.mask.data(), cam.bg.data(), cam.small.data());
                // The background starts at 0: the first pictures are all foreground.
                if (frame_ >= 10 &&
                    motion_count_regions(cam.mask.data(), motion_min_size(MOTION_LEVELS - 1)) > 2)
                    seen[c]++;
            }
        }
        return seen;
    }

    std::string root_;
    uint32_t frame_ = 0;
    // What the multiplexer scales: the front camera's display substream and the rear camera.
    Camera cams_[2] = {{2, 800, 480}, {1, 720, 480}};
};

TEST_F(MotionView, AStillStreetTriggersNothingAndACrossingCarDoes) {
    scene("scene=parked\nmotion=0\n");
    EXPECT_EQ(watch(20), std::vector<int>({0, 0})) << "front, rear";
    scene("scene=parked\nmotion=1\n");
    const std::vector<int> moving = watch(4);
    EXPECT_GT(moving[0], 10);
    EXPECT_GT(moving[1], 10);
}

}  // namespace
}  // namespace zr::sim
