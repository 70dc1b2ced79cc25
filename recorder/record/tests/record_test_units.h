// Units as the encoder driver puts them in the frame queue (72-byte header, video, audio), made
// from real H.264 for the writer and record-manager tests, and a queue that hands them out.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fsh.h"

namespace rectest {

struct Unit {
    std::vector<uint8_t> bytes;
    const uint8_t* data() const { return bytes.data(); }
};

// Video unit (vl > 0) with `audio` bytes of audio after it, or a pure audio unit (video empty).
Unit make_unit(int ch, const std::vector<uint8_t>& video, bool key, int fc, int fps, uint32_t sec,
               unsigned msec, uint32_t audio = 0);

// A camera of `fps` frames a second, one key frame a second, from a cached test stream.
class Camera {
  public:
    Camera(int ch, int fps);
    // The unit of frame n counted from t0 (seconds).
    Unit frame(long n, uint32_t t0) const;
    int fps() const { return fps_; }

  private:
    int ch_, fps_;
    std::vector<std::vector<uint8_t>> aus_;
};

// Interleaved drive: both cameras and an audio unit every 100 ms, from second t0 for
// `seconds`. Front frames first in each slot.
std::vector<Unit> drive(const Camera& front, const Camera* rear, uint32_t t0, double seconds,
                        bool audio = true);

// The frame queue's pop queues, fed by the test.
struct FakeQueue {
    std::map<int, std::deque<Unit>> units;
    std::map<int, Unit> current;  // the unit handed out last, kept alive
    int next_id = 0, live = 0, created = 0, resets = 0;
};
FakeQueue& fake_queue();
// Record-manager dependencies on the fake queue, 320x240 cameras, immediate sleeps.
void install_fake_deps(int* event_flags, int* end_time);

std::string stream_cache();

}  // namespace rectest
