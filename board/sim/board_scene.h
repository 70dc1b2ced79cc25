// What the scenario shows the cameras: boardd publishes the scene, the speed and the moving
// object in front of the car in run/board.state, and its clock in run/scenario.clock; the
// simulated cameras draw accordingly.
#pragma once

#include <cstdint>
#include <string>

namespace zr::sim {

struct BoardScene {
    enum Kind { Road, Parked, DriftLeft, DriftRight };
    Kind kind = Road;
    bool motion = false;
    double speed_kmh = 60;  // the car drives when no scenario says otherwise
    // The scenario clock (scenario seconds = (monotonic - t0) * factor); factor 0: none.
    int64_t clock_t0_ns = 0;
    double clock_factor = 0;
};

// The scene of the running scenario, re-read at most every 200 ms; the road without motion
// when no scenario runs.
BoardScene board_scene();
// Parses the state file's text (unknown or missing keys keep the defaults).
BoardScene parse_board_scene(const std::string& state);
// Scenario seconds now, on the scene's clock; false without one.
bool scene_seconds(const BoardScene& s, double* seconds);

}  // namespace zr::sim
