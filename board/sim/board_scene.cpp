#include "board_scene.h"

#include <time.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sim_common.h"

namespace zr::sim {

BoardScene parse_board_scene(const std::string& state) {
    BoardScene s;
    std::istringstream in(state);
    for (std::string line; std::getline(in, line);) {
        if (line == "scene=parked")
            s.kind = BoardScene::Parked;
        else if (line == "scene=lane-drift-left")
            s.kind = BoardScene::DriftLeft;
        else if (line == "scene=lane-drift-right")
            s.kind = BoardScene::DriftRight;
        else if (line.rfind("motion=", 0) == 0)
            s.motion = atoi(line.c_str() + 7) != 0;
    }
    return s;
}

BoardScene board_scene() {
    static std::mutex mu;
    static BoardScene cached;
    static long long read_ms = -1000000;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long now = (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    std::lock_guard<std::mutex> lk(mu);
    // A camera used outside a board (a unit test of its own) just sees the road.
    const char* root = getenv("BOARD_ROOT");
    if (!root || !*root) return cached;
    if (now - read_ms >= 200) {
        read_ms = now;
        std::ifstream f(run_path("board.state"));
        std::stringstream ss;
        if (f) ss << f.rdbuf();
        cached = parse_board_scene(ss.str());
    }
    return cached;
}

}  // namespace zr::sim
