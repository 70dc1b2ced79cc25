// Writing a minute of two-camera recording (front 1280x720, rear 720x480, 30 fps, PCM audio,
// frame headers) from memory with the recording library, against ffmpeg's AVI muxer copying
// the same streams (-c copy -f avi). Both write to the same directory; ours also fdatasyncs at
// the close, as the recorder does before it hands a file over.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/testing/h264_stream.h"
#include "fsh.h"
#include "record/record_avilib.h"

namespace {

constexpr int kFps = 30, kFrames = 60 * kFps, kPcmPerFrame = 1470;

struct Streams {
    std::string dir, front_path, rear_path, pcm_path;
    std::vector<std::vector<uint8_t>> front, rear;
    std::vector<uint8_t> pcm;
    size_t bytes = 0;
    bool ok = false;
};

std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string s(buf, (size_t)n);
    return s.substr(0, s.rfind('/'));
}

const Streams& streams() {
    static Streams s = [] {
        Streams s;
        s.dir = exe_dir() + "/bench-data";
        s.front_path = zr::testing::h264_test_stream(s.dir, 1280, 720, kFps, kFrames, 26, 14);
        s.rear_path = zr::testing::h264_test_stream(s.dir, 720, 480, kFps, kFrames, 26, 14);
        s.front = zr::testing::h264_access_units(s.front_path);
        s.rear = zr::testing::h264_access_units(s.rear_path);
        s.pcm.resize((size_t)kPcmPerFrame * kFrames);
        for (size_t i = 0; i < s.pcm.size(); i++) s.pcm[i] = (uint8_t)(i * 31);
        s.pcm_path = s.dir + "/audio.s16le";
        if (FILE* f = fopen(s.pcm_path.c_str(), "wb")) {
            fwrite(s.pcm.data(), 1, s.pcm.size(), f);
            fclose(f);
        }
        for (auto& u : s.front) s.bytes += u.size();
        for (auto& u : s.rear) s.bytes += u.size();
        s.bytes += s.pcm.size();
        s.ok = (int)s.front.size() == kFrames && (int)s.rear.size() == kFrames;
        return s;
    }();
    return s;
}

void BM_AviWriteTwoCameraMinute(benchmark::State& state) {
    const Streams& s = streams();
    if (!s.ok) return state.SkipWithError("could not make the test streams with ffmpeg");
    std::string out = s.dir + "/ours.avi";
    uint8_t h[FSH_SIZE];
    FshFields f;
    for (auto _ : state) {
        avi_t* a = AVI_create_output_file(out.c_str());
        AVI_set_video_stream(a, 1280, 720, kFps, "H264");
        AVI_set_video2_stream(a, 720, 480, kFps, "H264");
        AVI_set_audio_stream(a, 1, 22050, 16, 1);
        AVI_set_data_stream(a, 0);
        AVI_update_header(a);
        for (int i = 0; i < kFrames; i++) {
            bool key = zr::testing::h264_is_key(s.front[i]);
            f.vop = key, f.vl = (uint32_t)s.front[i].size(), f.fc = (uint8_t)(i % kFps);
            fsh::pack(f, h);
            AVI_write_audio_chunk(a, s.pcm.data() + (size_t)i * kPcmPerFrame, kPcmPerFrame);
            AVI_write_video_frame(a, s.front[i].data(), (long)s.front[i].size(), key);
            AVI_write_text_chunk(a, h, FSH_SIZE);
            bool k2 = zr::testing::h264_is_key(s.rear[i]);
            f.ch = 1, f.vop = k2, f.vl = (uint32_t)s.rear[i].size();
            fsh::pack(f, h);
            f.ch = 0;
            AVI_write_video2_frame(a, s.rear[i].data(), (long)s.rear[i].size(), k2);
            AVI_write_text2_chunk(a, h, FSH_SIZE);
            if (key) AVI_update_header(a);
        }
        if (AVI_finish_file(a) != 0) return state.SkipWithError(AVI_strerror());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes);
    unlink(out.c_str());
}
BENCHMARK(BM_AviWriteTwoCameraMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FfmpegCopyAvi(benchmark::State& state) {
    const Streams& s = streams();
    if (!s.ok) return state.SkipWithError("could not make the test streams with ffmpeg");
    std::string out = s.dir + "/ffmpeg.avi", r = std::to_string(kFps);
    for (auto _ : state) {
        bool ok = zr::testing::run_program(
            {"ffmpeg",     "-nostdin",   "-v", "error", "-y",        "-framerate", r,       "-i",
             s.front_path, "-framerate", r,    "-i",    s.rear_path, "-f",         "s16le", "-ar",
             "22050",      "-ac",        "1",  "-i",    s.pcm_path,  "-map",       "0",     "-map",
             "1",          "-map",       "2",  "-c",    "copy",      "-f",         "avi",   out});
        if (!ok) return state.SkipWithError("ffmpeg failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes);
    unlink(out.c_str());
}
BENCHMARK(BM_FfmpegCopyAvi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
