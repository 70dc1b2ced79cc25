// Lane detection per frame, on drawn roads with known lines and on the simulated front
// camera's pictures (its drifting road, scaled to the lane image as the multiplexer does).
// `lanefind_bench --dump DIR` writes the frames and our detected lines for
// bench/lanefind_opencv.py, which runs an OpenCV Hough lane finder on the same frames for
// comparison of time and, on the drawn ones, accuracy.
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "../recorder/lanefind/tests/road_image.h"
#include "capture/scene.h"
#include "display/soc/soc_pixels.h"
#include "lanefind/lanefind.h"

namespace {

std::vector<Marking> scene(int i) {
    double s = (i % 40) - 20;
    return {{110 + s, 185 + s / 3, 100, (i & 1) != 0}, {290 + s, 215 + s / 3, 100, false}};
}

constexpr int kDrawn = 40, kCamera = 40;

// Camera picture `i` (1280 x 720 YV12) as a 400 x 240 I420 lane image.
std::vector<uint8_t> camera_image(zr::sim::Scene& cam, int i) {
    constexpr int W = 1280, H = 720;
    std::vector<uint8_t> yv12(W * H * 3 / 2), f(LANE_FRAME_SIZE);
    timespec t{1700000000 + i / 30, (long)(i % 30) * 33333333};
    cam.render((uint32_t)i * 5, t, yv12.data());  // every fifth picture: the road moves on
    const uint8_t* v = yv12.data() + W * H;
    const uint8_t* u = v + W * H / 4;
    zr::soc::scale_plane(yv12.data(), W, W, H, f.data(), LANE_W, LANE_W, LANE_H);
    zr::soc::scale_plane(u, W / 2, W / 2, H / 2, f.data() + LANE_Y_SIZE, LANE_W / 2, LANE_W / 2,
                         LANE_H / 2);
    zr::soc::scale_plane(v, W / 2, W / 2, H / 2, f.data() + LANE_Y_SIZE + LANE_C_SIZE, LANE_W / 2,
                         LANE_W / 2, LANE_H / 2);
    return f;
}

// The drawn frames, then the camera's.
std::vector<std::vector<uint8_t>> frames() {
    std::vector<std::vector<uint8_t>> f;
    for (int i = 0; i < kDrawn; i++) f.push_back(road_image(scene(i), 6, i));
    zr::sim::Scene cam(0, 1280, 720);
    for (int i = 0; i < kCamera; i++) f.push_back(camera_image(cam, i));
    return f;
}

// state.range(0): 0 drawn frames, 1 camera frames.
void BM_LaneDetectFrame(benchmark::State& state) {
    LaneFind lf;
    lf.settings.top_line = 100;
    KERU_ResetAxis(lf, true);
    static const std::vector<std::vector<uint8_t>> all = frames();
    const auto from = all.begin() + (state.range(0) ? kDrawn : 0);
    const std::vector<std::vector<uint8_t>> frames(from,
                                                   from + (state.range(0) ? kCamera : kDrawn));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lanefind_detect(lf, frames[i++ % frames.size()].data()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LaneDetectFrame)->ArgName("camera")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int dump(const char* dir) {
    LaneFind lf;
    lf.settings.top_line = 100;
    KERU_ResetAxis(lf, true);
    std::string csv = std::string(dir) + "/ours.csv";
    FILE* out = fopen(csv.c_str(), "w");
    if (!out) return perror(csv.c_str()), 1;
    fprintf(out, "frame,truth_left_bottom,truth_right_bottom,left_bottom,right_bottom\n");
    const std::vector<std::vector<uint8_t>> all = frames();
    for (int i = 0; i < (int)all.size(); i++) {
        const auto& img = all[i];
        std::string path = std::string(dir) + "/frame" + std::to_string(i) + ".yuv";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(img.data(), 1, img.size(), f) != img.size())
            return perror(path.c_str()), 1;
        fclose(f);
        lanefind_detect(lf, img.data());
        if (i < kDrawn) {
            auto m = scene(i);
            fprintf(out, "%d,%.1f,%.1f,%d,%d\n", i, marking_x(m[0], 240), marking_x(m[1], 240),
                    lf.rec.left.bottom_x, lf.rec.right.bottom_x);
        } else {
            fprintf(out, "%d,,,%d,%d\n", i, lf.rec.left.bottom_x, lf.rec.right.bottom_x);
        }
    }
    fclose(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--dump") == 0) return dump(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
