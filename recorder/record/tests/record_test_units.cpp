/*
 * Builds recorder units, a header followed by video or audio bytes, and feeds them to the record
 * manager through an in-memory queue. drive() interleaves the frames of one or two cameras with
 * audio; a test puts the result into the fake queue under a queue id, and the installed pop
 * function hands it out in order. The queue and the two event pointers are shared by the whole
 * process, so counters and leftover units persist between installs.
 */
#include "record_test_units.h"

#include "h264_stream.h"
#include "record/record_deps.h"

namespace rectest {

std::string stream_cache() {
    const char* b = getenv("ZR_BUILD_DIR");
    return std::string(b && *b ? b : "/tmp") + "/test-streams";
}

// The length covers header, video and audio: three video bytes without audio give FSH_SIZE + 3.
// Empty video marks the unit as audio with codec type 0.
Unit make_unit(int ch, const std::vector<uint8_t>& video, bool key, int fc, int fps, uint32_t sec,
               unsigned msec, uint32_t audio) {
    FshFields f;
    f.ch = (uint8_t)ch;
    f.vl = (uint32_t)video.size();
    f.al = audio;
    f.len = FSH_SIZE + f.vl + f.al;
    f.sec = sec;
    f.msec = (uint16_t)msec;
    f.codectype = video.empty() ? 0 : 1;
    f.vop = key ? 1 : 0;
    f.fps = (uint8_t)fps;
    f.fc = (uint8_t)fc;
    Unit u;
    u.bytes.resize(f.len);
    fsh::pack(f, u.bytes.data());
    std::copy(video.begin(), video.end(), u.bytes.begin() + FSH_SIZE);
    for (uint32_t i = 0; i < audio; i++) u.bytes[FSH_SIZE + f.vl + i] = (uint8_t)(i * 7);
    return u;
}

Camera::Camera(int ch, int fps) : ch_(ch), fps_(fps) {
    aus_ = zr::testing::h264_access_units(
        zr::testing::h264_test_stream(stream_cache(), 320, 240, fps, fps));
}

// At 10 fps, frame 25 is stamped t0 + 2 s and 500 ms with counter 5. A key frame comes whenever
// the counter wraps to 0.
Unit Camera::frame(long n, uint32_t t0) const {
    long ms = n * 1000 / fps_;
    int fc = (int)(n % fps_);
    return make_unit(ch_, aus_[(size_t)fc % aus_.size()], fc == 0, fc, fps_,
                     t0 + (uint32_t)(ms / 1000), (unsigned)(ms % 1000));
}

std::vector<Unit> drive(const Camera& front, const Camera* rear, uint32_t t0, double seconds,
                        bool audio) {
    std::vector<Unit> out;
    long frames = (long)(seconds * front.fps());
    long next_audio_ms = 0;
    for (long n = 0; n < frames; n++) {
        long ms = n * 1000 / front.fps();
        // Audio falls due every 100 ms and goes ahead of a frame with the same time.
        while (audio && next_audio_ms <= ms) {
            out.push_back(make_unit(0, {}, false, 0, 0, t0 + (uint32_t)(next_audio_ms / 1000),
                                    (unsigned)(next_audio_ms % 1000), 2048));
            next_audio_ms += 100;
        }
        out.push_back(front.frame(n, t0));
        if (rear) out.push_back(rear->frame(n, t0));
    }
    return out;
}

FakeQueue& fake_queue() {
    static FakeQueue q;
    return q;
}

namespace {
int* g_flags;
int* g_end;
}  // namespace

// Keeps the pointers, not the values, so both integers must outlive any use of the dependencies.
void install_fake_deps(int* event_flags, int* end_time) {
    g_flags = event_flags, g_end = end_time;
    record_deps d{};
    d.create_pop_queue = [](unsigned, int) {
        FakeQueue& q = fake_queue();
        q.live++, q.created++;
        return q.next_id++;
    };
    d.close_pop_queue = [](int id) {
        FakeQueue& q = fake_queue();
        q.live--;
        q.units.erase(id);
        return 1;
    };
    d.pop = [](int id, const uint8_t** fsh, const uint8_t** unit) {
        FakeQueue& q = fake_queue();
        auto& dq = q.units[id];
        if (dq.empty()) return 0;
        // The unit is moved to a slot per queue, so the returned pointers hold until the next pop
        // from that queue.
        q.current[id] = dq.front();
        dq.pop_front();
        *fsh = *unit = q.current[id].data();
        return (int)q.current[id].bytes.size();
    };
    d.pop_reset = [](int) { return ++fake_queue().resets, 1; };
    d.get_resolution = [](int, int, uint16_t* w, uint16_t* h) {
        *w = 320, *h = 240;
        return 0;
    };
    d.audio_rate = [] { return 22050; };
    d.audio_bits = [] { return 16; };
    d.event_flags = [] { return g_flags ? *g_flags : 0; };
    d.event_end_time = [] { return g_end ? (long)*g_end : 0L; };
    d.system_running = [] { return 1; };
    d.network_enable = [] { return 0; };
    d.sleep_ms = [](int) {};
    record_set_deps(&d);
}

}  // namespace rectest
