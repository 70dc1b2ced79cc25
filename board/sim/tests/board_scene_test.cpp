// The cameras follow the scenario's scene, which boardd publishes in run/board.state.
#include "board_scene.h"

#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "capture/scene.h"

using zr::sim::BoardScene;

namespace {

// Two frames a second apart, above the burned-in caption.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> two_frames(const std::string& state) {
    std::string root = zr::testing::make_board_root("scene");
    if (!state.empty()) zr::testing::write_file(root + "/run/board.state", state);
    const int w = 320, h = 240;
    zr::sim::Scene scene(0, w, h);
    std::vector<uint8_t> a(w * h * 3 / 2), b(a.size());
    timespec t = {0, 0};
    scene.render(10, t, a.data());
    scene.render(40, t, b.data());
    a.resize((h - 9) * w);  // the luma above the caption
    b.resize(a.size());
    return {a, b};
}

}  // namespace

TEST(BoardScene, ParsesTheStateFile) {
    EXPECT_EQ(zr::sim::parse_board_scene("").kind, BoardScene::Road);
    BoardScene s = zr::sim::parse_board_scene("ignition=0\nscene=parked\nmotion=1\n");
    EXPECT_EQ(s.kind, BoardScene::Parked);
    EXPECT_TRUE(s.motion);
    EXPECT_EQ(zr::sim::parse_board_scene("scene=lane-drift-left\n").kind, BoardScene::DriftLeft);
    EXPECT_EQ(zr::sim::parse_board_scene("scene=lane-drift-right\nmotion=0\n").kind,
              BoardScene::DriftRight);
}

TEST(BoardScene, WithoutScenarioTheRoadMoves) {
    auto f = two_frames("");
    EXPECT_NE(f.first, f.second);
}

TEST(BoardScene, ParkedCarSeesAStillPicture) {
    auto f = two_frames("scene=parked\nmotion=0\n");
    EXPECT_EQ(f.first, f.second);
}

TEST(BoardScene, SomethingMovesInFrontOfTheParkedCar) {
    auto f = two_frames("scene=parked\nmotion=1\n");
    EXPECT_NE(f.first, f.second);
}

TEST(BoardScene, DriftingLeftSlidesTheLaneRight) {
    // The car drifts over its left marking within a few seconds: on a row above the bonnet the
    // yellow centre line moves from the left of the picture to near its middle.
    std::string root = zr::testing::make_board_root("scene");
    zr::testing::write_file(root + "/run/board.state", "scene=lane-drift-left\n");
    const int w = 320, h = 240, row = h * 4 / 5;
    zr::sim::Scene scene(0, w, h);
    std::vector<uint8_t> f(w * h * 3 / 2);
    auto yellow_x = [&](uint32_t frame) {
        scene.render(frame, {0, 0}, f.data());
        const uint8_t* v = f.data() + w * h + (row / 2) * (w / 2);  // YV12: V first
        const uint8_t* u = v + w * h / 4;
        for (int x = 0; x < w / 2; ++x)
            if (v[x] > 140 && u[x] < 100) return 2 * x;
        return -1;
    };
    const int before = yellow_x(0);
    int after = before;
    for (uint32_t n = 1; n <= 150; ++n) after = yellow_x(n);
    ASSERT_GE(before, 0);
    EXPECT_LT(before, w / 4);
    EXPECT_GT(after, w / 3);
    EXPECT_LT(after, w / 2);
}
