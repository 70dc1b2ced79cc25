// Lane detection per frame. `lanefind_bench --dump DIR` writes the benchmark's frames and our
// detected lines for bench/lanefind_opencv.py, which runs an OpenCV Hough lane finder on the
// same frames for comparison of time and accuracy.
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "../recorder/lanefind/tests/road_image.h"
#include "lanefind/lanefind.h"

namespace {

std::vector<Marking> scene(int i) {
    double s = (i % 40) - 20;
    return {{110 + s, 185 + s / 3, 100, (i & 1) != 0}, {290 + s, 215 + s / 3, 100, false}};
}

void BM_LaneDetectFrame(benchmark::State& state) {
    LaneFind lf;
    lf.settings.top_line = 100;
    KERU_ResetAxis(lf, true);
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < 16; i++) frames.push_back(road_image(scene(i), 6, i));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lanefind_detect(lf, frames[i++ % frames.size()].data()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LaneDetectFrame)->Unit(benchmark::kMicrosecond);

int dump(const char* dir) {
    LaneFind lf;
    lf.settings.top_line = 100;
    KERU_ResetAxis(lf, true);
    std::string csv = std::string(dir) + "/ours.csv";
    FILE* out = fopen(csv.c_str(), "w");
    if (!out) return perror(csv.c_str()), 1;
    fprintf(out, "frame,truth_left_bottom,truth_right_bottom,left_bottom,right_bottom\n");
    for (int i = 0; i < 40; i++) {
        auto m = scene(i);
        auto img = road_image(m, 6, i);
        std::string path = std::string(dir) + "/frame" + std::to_string(i) + ".yuv";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(img.data(), 1, img.size(), f) != img.size())
            return perror(path.c_str()), 1;
        fclose(f);
        lanefind_detect(lf, img.data());
        fprintf(out, "%d,%.1f,%.1f,%d,%d\n", i, marking_x(m[0], 240), marking_x(m[1], 240),
                lf.rec.left.bottom_x, lf.rec.right.bottom_x);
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
