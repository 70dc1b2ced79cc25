// The cameras follow the scenario's scene, which boardd publishes in run/board.state.
#include "board_scene.h"

#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "capture/scene.h"

using zr::sim::BoardScene;

namespace {

// Two frames a second apart, below the burned-in stamp.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> two_frames(const std::string& state) {
    std::string root = zr::testing::make_board_root("scene");
    if (!state.empty()) zr::testing::write_file(root + "/run/board.state", state);
    const int w = 320, h = 240;
    zr::sim::Scene scene(0, w, h);
    std::vector<uint8_t> a(w * h * 3 / 2), b(a.size());
    timespec t = {0, 0};
    scene.render(10, t, a.data());
    scene.render(40, t, b.data());
    a.erase(a.begin(), a.begin() + 40 * w);
    b.erase(b.begin(), b.begin() + 40 * w);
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
    // The asphalt's middle on the bottom row lies right of the picture's middle.
    std::string root = zr::testing::make_board_root("scene");
    zr::testing::write_file(root + "/run/board.state", "scene=lane-drift-left\n");
    const int w = 320, h = 240;
    zr::sim::Scene scene(0, w, h);
    std::vector<uint8_t> f(w * h * 3 / 2);
    timespec t = {0, 0};
    scene.render(0, t, f.data());
    const uint8_t* row = f.data() + (size_t)(h * 3 / 5) * w;
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
        if (row[x] == 70) {  // asphalt
            if (first < 0) first = x;
            last = x;
        }
    ASSERT_GE(first, 0);
    EXPECT_GT((first + last) / 2, w / 2 + w / 20);
}
