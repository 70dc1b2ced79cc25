// Writing a minute of two-camera recording (front 1280x720, rear 720x480, 30 fps, PCM audio,
// frame headers) from memory with the recording library, against libavformat's AVI muxer
// writing the same video and audio packets from memory in-process (it has no place for the
// frame-header chunks, 2 x 72 bytes a frame). Both write to the same directory, flush every
// chunk to the file and fdatasync at the close, as the recorder does before it hands a file
// over.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "../common/testing/h264_stream.h"
#include "fsh.h"
#include "record/record_avilib.h"

namespace {

// The test streams are built once, before any timing, and both benchmarks write the same packets
// from that shared, read-only copy. Each pass creates its output file anew, writes audio, front
// and rear for every frame in that order, and finishes the file inside the timed loop. The
// libavformat side reaches its file through write_fd and seek_fd, and write_packet flushes after
// each packet. A frame's audio is 1470 bytes: 22050 / 30 = 735 samples of two bytes.
constexpr int kFps = 30, kFrames = 60 * kFps, kPcmPerFrame = 1470;

// ok is set only when both cameras gave exactly kFrames access units; the write loops index front
// and rear up to kFrames without checking, so they must not run otherwise.
struct Streams {
    std::string dir, front_path, rear_path, pcm_path;
    std::vector<std::vector<uint8_t>> front, rear;
    std::vector<uint8_t> pcm;
    size_t bytes = 0;
    bool ok = false;
};

// readlink does not end the string with a null, so the length comes from n. The cut at the last
// slash turns "/a/b/bench" into "/a/b".
std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string s(buf, (size_t)n);
    return s.substr(0, s.rfind('/'));
}

// The static's initializer runs on the first call only, so the second benchmark reuses the
// streams.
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
        // Counts video and audio only. The frame-header chunks, which just one of the two writers
        // stores, stay out of both throughput figures.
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
            // f is reused for both cameras: fc runs 0 to 29 and is kept for the rear header, while
            // ch, vop and vl are set again below.
            f.vop = key, f.vl = (uint32_t)s.front[i].size(), f.fc = (uint8_t)(i % kFps);
            fsh::pack(f, h);
            AVI_write_audio_chunk(a, s.pcm.data() + (size_t)i * kPcmPerFrame, kPcmPerFrame);
            AVI_write_video_frame(a, s.front[i].data(), (long)s.front[i].size(), key);
            AVI_write_text_chunk(a, h, FSH_SIZE);
            bool k2 = zr::testing::h264_is_key(s.rear[i]);
            f.ch = 1, f.vop = k2, f.vl = (uint32_t)s.rear[i].size();
            // h is packed again only after the front's text chunk has been written from it; ch
            // then goes back to 0 for the next front header.
            fsh::pack(f, h);
            f.ch = 0;
            AVI_write_video2_frame(a, s.rear[i].data(), (long)s.rear[i].size(), k2);
            AVI_write_text2_chunk(a, h, FSH_SIZE);
            // Only the front camera's key frames trigger the header update.
            if (key) AVI_update_header(a);
        }
        if (AVI_finish_file(a) != 0) return state.SkipWithError(AVI_strerror());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes);
    unlink(out.c_str());
}
// Wall-clock time is used because waiting for the disk in a sync costs little CPU time.
BENCHMARK(BM_AviWriteTwoCameraMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The peer: libavformat's AVI muxer writing the same packets from memory in the same order,
// each flushed to the file as ours is, and the file fdatasynced at the end.
int write_fd(void* opaque, uint8_t* buf, int n) {  // const in later libavformat
    const int fd = *static_cast<int*>(opaque);
    // write may take fewer bytes than asked, so the loop goes on from done until all n are out.
    for (int done = 0; done < n;) {
        ssize_t w = write(fd, buf + done, (size_t)(n - done));
        if (w <= 0) return AVERROR(EIO);
        done += (int)w;
    }
    return n;
}

int64_t seek_fd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // A size query is answered with -1, meaning not supported. The force bit is removed because
    // lseek knows only the plain whence values.
    if (whence == AVSEEK_SIZE) return -1;
    return lseek(fd, offset, whence & ~AVSEEK_FORCE);
}

// Streams are numbered in the order of these calls, and write_packet's callers rely on it: 0
// front, 1 rear, 2 audio. Time stamps are computed in the units set here, frames for video and
// samples for audio.
AVStream* add_stream(AVFormatContext* oc, AVMediaType type, AVCodecID id, int w, int h) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    st->codecpar->codec_type = type;
    st->codecpar->codec_id = id;
    if (type == AVMEDIA_TYPE_VIDEO) {
        st->codecpar->width = w, st->codecpar->height = h;
        st->time_base = AVRational{1, kFps};
    } else if (type == AVMEDIA_TYPE_AUDIO) {
        av_channel_layout_default(&st->codecpar->ch_layout, 1);
        st->codecpar->sample_rate = 22050;
        st->codecpar->bits_per_coded_sample = 16;
        st->codecpar->block_align = 2;
        st->time_base = AVRational{1, 22050};
    }
    return st;
}

bool write_packet(AVFormatContext* oc, int stream, const uint8_t* data, size_t n, int64_t pts,
                  bool key) {
    // The packet only borrows data: no reference-counted buffer is attached, so av_packet_free
    // leaves the caller's bytes alone.
    AVPacket* pkt = av_packet_alloc();
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = (int)n;
    pkt->stream_index = stream;
    pkt->pts = pkt->dts = pts;
    pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
    // av_write_frame does no interleaving of its own, so packets reach the file in call order.
    const bool ok = av_write_frame(oc, pkt) >= 0;
    av_packet_free(&pkt);
    avio_flush(oc->pb);
    return ok;
}

void BM_LibavformatAvi(benchmark::State& state) {
    const Streams& s = streams();
    if (!s.ok) return state.SkipWithError("could not make the test streams with ffmpeg");
    std::string out = s.dir + "/libavformat.avi";
    for (auto _ : state) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return state.SkipWithError("cannot create the file");
        AVFormatContext* oc = nullptr;
        avformat_alloc_output_context2(&oc, nullptr, "avi", nullptr);
        const int kBuf = 1 << 16;
        // The context keeps the address of fd, so fd must outlive it. The buffer comes from
        // av_malloc because libavformat may free or replace it.
        oc->pb = avio_alloc_context(static_cast<uint8_t*>(av_malloc(kBuf)), kBuf, 1, &fd, nullptr,
                                    write_fd, seek_fd);
        add_stream(oc, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 1280, 720);
        add_stream(oc, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, 720, 480);
        add_stream(oc, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE, 0, 0);
        bool ok = avformat_write_header(oc, nullptr) >= 0;
        for (int i = 0; ok && i < kFrames; i++) {
            // Audio time is in samples: frame 2 starts at 2 * 1470 / 2 = 1470. The first failed
            // packet skips the rest and ends the loop.
            ok = write_packet(oc, 2, s.pcm.data() + (size_t)i * kPcmPerFrame, kPcmPerFrame,
                              (int64_t)i * kPcmPerFrame / 2, true) &&
                 write_packet(oc, 0, s.front[i].data(), s.front[i].size(), i,
                              zr::testing::h264_is_key(s.front[i])) &&
                 write_packet(oc, 1, s.rear[i].data(), s.rear[i].size(), i,
                              zr::testing::h264_is_key(s.rear[i]));
        }
        ok = ok && av_write_trailer(oc) >= 0;
        // Bytes still in the avio buffer must reach the file before fdatasync, or the sync would
        // not cover them.
        avio_flush(oc->pb);
        ok = ok && fdatasync(fd) == 0;
        // The buffer is freed through pb, as it may no longer be the one allocated above, and
        // before the context that points to it. This cleanup also runs after a failure, since ok
        // is tested only at the end.
        av_freep(&oc->pb->buffer);
        avio_context_free(&oc->pb);
        avformat_free_context(oc);
        close(fd);
        if (!ok) return state.SkipWithError("libavformat failed");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.bytes);
    unlink(out.c_str());
}
BENCHMARK(BM_LibavformatAvi)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
