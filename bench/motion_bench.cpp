// Motion detection per image: background update, mask and region count on a 160x120 image,
// which the thread does for each camera every 10 ms while parked.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "event/event_motion.h"

namespace {

std::vector<uint8_t> noisy(unsigned seed, int density) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> img(MOTION_SIZE);
    for (auto& p : img) p = (int)(rng() % 100) < density ? 1 + rng() % 255 : 90;
    return img;
}

void BM_MotionImage(benchmark::State& state) {
    const int density = (int)state.range(0);
    std::vector<uint8_t> bg(MOTION_SIZE, 90), counter(MOTION_SIZE), mask(MOTION_SIZE);
    const std::vector<uint8_t> a = noisy(1, density), b = noisy(2, density);
    bool flip = false;
    for (auto _ : state) {
        const std::vector<uint8_t>& cur = flip ? a : b;
        flip = !flip;
        motion_update_background(bg.data(), counter.data(), mask.data(), cur.data());
        motion_make_mask(mask.data(), bg.data(), cur.data());
        benchmark::DoNotOptimize(motion_count_regions(mask.data(), 5));
    }
    state.SetItemsProcessed(state.iterations());
}
// Percent of pixels changed: a still scene, a passer-by, a scene full of change.
BENCHMARK(BM_MotionImage)->Arg(0)->Arg(5)->Arg(50);

}  // namespace
