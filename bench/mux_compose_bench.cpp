// One FULL+PIP composition for the 800 x 480 LCD as the simulated SoC's engines do it (front
// 800 x 480 scaled into the frame, rear 720 x 480 into the PIP window, the result turned to
// 480 x 800), against libyuv doing the same scales (box filter) and rotation.
#include <libyuv.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "display/soc/soc_pixels.h"

namespace {

// Both benchmarks allocate the same four pictures before the timed loop, then in each pass scale
// the front over all of comp, scale the rear into a window of it and rotate comp into turned. The
// order matters: the front covers the window area, so the rear must follow it, and the rotation
// comes last. The window spans x 480 to 780 and y 240 to 440, inside the frame.
constexpr int W = 800, H = 480, RW = 720, RH = 480, PX = 480, PY = 240, PW = 300, PH = 200;

// Y, U and V lie back to back in one buffer with no row padding, so w and h must be even. For 800
// x 480, U starts at byte 384000 and V at 480000 of 576000.
struct I420 {
    int w, h;
    std::vector<uint8_t> d;
    I420(int w_, int h_) : w(w_), h(h_), d(w_ * h_ * 3 / 2) {
        for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<uint8_t>(i * 7 + i / 977);
    }
    uint8_t* p(int plane) { return d.data() + (plane ? w * h + (plane - 1) * (w * h / 4) : 0); }
    int stride(int plane) const { return plane ? w / 2 : w; }
};

void BM_SocEngines(benchmark::State& st) {
    I420 front(W, H), rear(RW, RH), comp(W, H), turned(H, W);
    for (auto _ : st) {
        for (int k = 0; k < 3; k++) {
            // Chroma planes are half as wide and high, so sizes and window offsets are divided by
            // s too.
            const int s = k ? 2 : 1;
            zr::soc::scale_plane(front.p(k), front.stride(k), W / s, H / s, comp.p(k),
                                 comp.stride(k), W / s, H / s);
            zr::soc::scale_plane(rear.p(k), rear.stride(k), RW / s, RH / s,
                                 comp.p(k) + (PY / s) * comp.stride(k) + PX / s, comp.stride(k),
                                 PW / s, PH / s);
            zr::soc::transform_plane(comp.p(k), comp.stride(k), 0, 0, W / s, H / s, turned.p(k),
                                     turned.stride(k), H / s, W / s, 0, 0, zr::soc::G2D_ROT90, 1);
        }
        benchmark::DoNotOptimize(turned.d.data());
    }
}
BENCHMARK(BM_SocEngines)->Unit(benchmark::kMillisecond);

void BM_Libyuv(benchmark::State& st) {
    I420 front(W, H), rear(RW, RH), comp(W, H), turned(H, W);
    for (auto _ : st) {
        libyuv::I420Scale(front.p(0), W, front.p(1), W / 2, front.p(2), W / 2, W, H, comp.p(0), W,
                          comp.p(1), W / 2, comp.p(2), W / 2, W, H, libyuv::kFilterBox);
        // The chroma window starts 120 rows of 400 bytes plus 240 into its plane, at byte 48240.
        libyuv::I420Scale(rear.p(0), RW, rear.p(1), RW / 2, rear.p(2), RW / 2, RW, RH,
                          comp.p(0) + PY * W + PX, W, comp.p(1) + PY / 2 * (W / 2) + PX / 2, W / 2,
                          comp.p(2) + PY / 2 * (W / 2) + PX / 2, W / 2, PW, PH, libyuv::kFilterBox);
        libyuv::I420Rotate(comp.p(0), W, comp.p(1), W / 2, comp.p(2), W / 2, turned.p(0), H,
                           turned.p(1), H / 2, turned.p(2), H / 2, W, H, libyuv::kRotate90);
        benchmark::DoNotOptimize(turned.d.data());
    }
}
BENCHMARK(BM_Libyuv)->Unit(benchmark::kMillisecond);

}  // namespace
