// Cost of the recording library's durability: a minute of two-camera recording (front
// 1280x720, rear 720x480, 30 fps, PCM audio, frame headers) written with each sync interval,
// on the recording's own clock (33 ms per frame), every chunk flushed as at a low backlog.
// Counters: fdatasync calls per minute of video; the time is the writer's for that minute.
// Interval -1 is the library before periodic syncs (a sync at the start and at the close).
#include <benchmark/benchmark.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../common/testing/h264_stream.h"
#include "fsh.h"
#include "record/record_avilib.h"

namespace {

constexpr int kFps = 30, kFrames = 60 * kFps, kPcmPerFrame = 1470;
int64_t g_video_ms = 0;

struct Minute {
    std::string dir;
    std::vector<std::vector<uint8_t>> front, rear;
    std::vector<uint8_t> pcm = std::vector<uint8_t>((size_t)kPcmPerFrame * kFrames, 0x55);
};

const Minute& minute() {
    static Minute m = [] {
        Minute m;
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string exe = n > 0 ? std::string(buf, (size_t)n) : "./x";
        m.dir = exe.substr(0, exe.rfind('/')) + "/bench-data";
        m.front = zr::testing::h264_access_units(
            zr::testing::h264_test_stream(m.dir, 1280, 720, kFps, kFrames, 26, 14));
        m.rear = zr::testing::h264_access_units(
            zr::testing::h264_test_stream(m.dir, 720, 480, kFps, kFrames, 26, 14));
        return m;
    }();
    return m;
}

void BM_AviSyncPolicy(benchmark::State& state) {
    const Minute& m = minute();
    if ((int)m.front.size() != kFrames || (int)m.rear.size() != kFrames)
        return state.SkipWithError("could not make the test streams with ffmpeg");
    const std::string out = m.dir + "/sync.avi";
    const int before = AVI_set_sync_interval_ms((int)state.range(0));
    AVI_set_sync_clock([] { return g_video_ms; });
    const uint64_t calls = AVI_sync_calls();
    uint8_t h[FSH_SIZE];
    FshFields f;
    for (auto _ : state) {
        g_video_ms = 0;
        avi_t* a = AVI_create_output_file(out.c_str());
        AVI_set_video_stream(a, 1280, 720, kFps, "H264");
        AVI_set_video2_stream(a, 720, 480, kFps, "H264");
        AVI_set_audio_stream(a, 1, 22050, 16, 1);
        AVI_set_data_stream(a, 0);
        AVI_update_header(a);
        for (int i = 0; i < kFrames; i++) {
            g_video_ms = (int64_t)i * 1000 / kFps;
            const bool key = zr::testing::h264_is_key(m.front[i]);
            f.vop = key, f.vl = (uint32_t)m.front[i].size();
            fsh::pack(f, h);
            AVI_write_audio_chunk(a, m.pcm.data() + (size_t)i * kPcmPerFrame, kPcmPerFrame);
            AVI_write_video_frame(a, m.front[i].data(), (long)m.front[i].size(), key);
            AVI_write_text_chunk(a, h, FSH_SIZE);
            AVI_write_video2_frame(a, m.rear[i].data(), (long)m.rear[i].size(),
                                   zr::testing::h264_is_key(m.rear[i]));
            AVI_write_text2_chunk(a, h, FSH_SIZE);
            if (key) AVI_update_header(a);
        }
        if (AVI_finish_file(a) != 0) return state.SkipWithError(AVI_strerror());
    }
    state.counters["syncs_per_min"] =
        (double)(AVI_sync_calls() - calls) / (double)state.iterations();
    AVI_set_sync_clock(nullptr);
    AVI_set_sync_interval_ms(before);
    unlink(out.c_str());
}
BENCHMARK(BM_AviSyncPolicy)
    ->Arg(-1)
    ->Arg(0)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
