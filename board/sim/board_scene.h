// What the scenario shows the cameras: boardd publishes the scene and the moving object in
// front of the car in run/board.state; the simulated cameras draw accordingly.
#pragma once

#include <string>

namespace zr::sim {

struct BoardScene {
    enum Kind { Road, Parked, DriftLeft, DriftRight };
    Kind kind = Road;
    bool motion = false;
};

// The scene of the running scenario, re-read at most every 200 ms; the road without motion
// when no scenario runs.
BoardScene board_scene();
// Parses the state file's text (unknown or missing keys keep the defaults).
BoardScene parse_board_scene(const std::string& state);

}  // namespace zr::sim
