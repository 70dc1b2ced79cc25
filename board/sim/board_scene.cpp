/*
 * Turns the text files that a running scenario publishes into a BoardScene. board_scene() is the
 * entry: under a mutex it refreshes a cached scene through parse_board_scene and the clock file,
 * then returns a copy, whose clock scene_seconds can convert to scenario time. A file that cannot
 * be read counts as empty text and so yields the defaults.
 */
#include "board_scene.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sim_common.h"

namespace zr::sim {

namespace {

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    if (f) ss << f.rdbuf();
    return ss.str();
}

}  // namespace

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
        else if (line.rfind("speed=", 0) == 0)
            s.speed_kmh = atof(line.c_str() + 6);
    }
    // atof accepts "nan" and "inf", so the check follows the parsing; those and negative speeds
    // become 0.
    if (!std::isfinite(s.speed_kmh) || s.speed_kmh < 0) s.speed_kmh = 0;
    return s;
}

bool scene_seconds(const BoardScene& s, double* seconds) {
    // Written as a negation so that a NaN factor is refused too.
    if (!(s.clock_factor > 0)) return false;
    *seconds = double(monotonic_ns() - s.clock_t0_ns) * s.clock_factor / 1e9;
    return true;
}

BoardScene board_scene() {
    static std::mutex mu;
    static BoardScene cached;
    static long long read_ms = -1000000;
    const long long now = monotonic_ns() / 1000000;
    std::lock_guard<std::mutex> lk(mu);
    // A camera used outside a board (a unit test of its own) just sees the road.
    const char* root = getenv("BOARD_ROOT");
    if (!root || !*root) return cached;
    // A read at 1000 ms serves calls up to 1199 ms. The scene is replaced whole, so the clock
    // falls back to none when its file is gone.
    if (now - read_ms >= 200) {
        read_ms = now;
        cached = parse_board_scene(read_text(run_path("board.state")));
        long long t0 = 0;
        double factor = 0;
        if (sscanf(read_text(run_path("scenario.clock")).c_str(), "%lld %lf", &t0, &factor) == 2 &&
            factor > 0 && std::isfinite(factor)) {
            cached.clock_t0_ns = t0;
            cached.clock_factor = factor;
        }
    }
    return cached;
}

}  // namespace zr::sim
