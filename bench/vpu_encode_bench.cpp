// The simulated board's camera-to-queue path: scene rendering and H.264 encoding per picture
// at the recorder's stream sizes, and one 30 fps tick of both cameras with their substreams
// (must stay well under 33 ms on one core). Reference: ffmpeg's libx264 with "-preset ultrafast
// -threads 1 -b:v 4096k" takes about 5.6 ms per 720p picture on the development machine, where
// BM_EncodePicture/1280/720/4096 takes about 4.7 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "capture/scene.h"
#include "vpu/frame_queue_writer.h"
#include "vpu/h264_codec.h"

namespace {

using namespace zr::sim;

struct Stream {
    int w, h, kbps;
    Scene scene;
    std::vector<uint8_t> yv12;
    H264Encoder enc;
    std::vector<uint8_t> out;
    uint32_t n = 0;
    Stream(int dev, int w_, int h_, int kbps_)
        : w(w_), h(h_), kbps(kbps_), scene(dev, w_, h_), yv12((size_t)w_ * h_ * 3 / 2) {
        H264Config c;
        c.width = w, c.height = h, c.fps = 30, c.bitrate_kbps = kbps, c.min_qp = 10;
        c.max_qp = 50;
        enc.open(c);
    }
    size_t tick(bool encode) {
        timespec t{1700000000 + (time_t)(n / 30), (long)(n % 30) * 33333333};
        scene.render(n, t, yv12.data());
        if (!encode) return ++n, 0;
        Picture p{w, h, yv12.data(), yv12.data() + w * h * 5 / 4, yv12.data() + w * h, w, w / 2};
        bool idr;
        enc.encode(p, n % 30 == 0, (uint64_t)n * 33, out, idr);
        ++n;
        return out.size();
    }
};

void BM_RenderScene(benchmark::State& st) {
    Stream s(0, (int)st.range(0), (int)st.range(1), 4096);
    for (auto _ : st) s.tick(false);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RenderScene)->Args({1280, 720})->Args({720, 480});

void BM_EncodePicture(benchmark::State& st) {
    Stream s(0, (int)st.range(0), (int)st.range(1), (int)st.range(2));
    size_t bytes = 0;
    for (auto _ : st) bytes += s.tick(true);
    st.SetItemsProcessed(st.iterations());
    st.counters["kbit_per_s_at_30fps"] =
        benchmark::Counter((double)bytes * 8 * 30 / 1000 / (double)st.iterations());
}
BENCHMARK(BM_EncodePicture)
    ->Args({1280, 720, 4096})
    ->Args({720, 480, 1024})
    ->Args({800, 480, 1024})
    ->Args({360, 240, 1024})
    ->Unit(benchmark::kMillisecond);

// One camera period: front 720p + rear 480p main streams and both substreams.
void BM_TwoCamerasWithSubstreamsOneTick(benchmark::State& st) {
    Stream f(0, 1280, 720, 4096), r(1, 720, 480, 1024), fs(2, 800, 480, 1024),
        rs(3, 360, 240, 1024);
    for (auto _ : st) {
        benchmark::DoNotOptimize(f.tick(true) + r.tick(true) + fs.tick(true) + rs.tick(true));
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_TwoCamerasWithSubstreamsOneTick)->Unit(benchmark::kMillisecond);

void BM_QueuePush(benchmark::State& st) {
    std::vector<uint8_t> mem(FQ_MAP_SIZE);
    FrameQueueWriter w(mem.data());
    std::vector<uint8_t> payload((size_t)st.range(0), 0x5A);
    uint8_t hdr[FSH_SIZE] = {};
    for (auto _ : st) w.push(hdr, payload.data(), (uint32_t)payload.size(), 0, 30);
    st.SetBytesProcessed(st.iterations() * (int64_t)(payload.size() + FSH_SIZE));
}
BENCHMARK(BM_QueuePush)->Arg(2000)->Arg(20000)->Arg(200000);

}  // namespace
