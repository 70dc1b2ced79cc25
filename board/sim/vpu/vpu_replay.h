// Recording and replay of the encoder's output. A normal run with ZR_VPU_RECORD=FILE appends
// every unit it writes into the queue to FILE; a run with ZR_VPU_REPLAY=FILE skips the encoding
// and plays FILE's units into the queue instead, at the pace they were made, with their times
// moved to the present, from the start again at its end. The record manager, writers and
// disk manager then run for real where encoding would be far too slow (an emulated machine).
//
// File: per unit a 12-byte prefix ("ZRU1", payload bytes, GOP length; little-endian), the
// unit's 72-byte frame stream header, the payload.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "frame_queue_writer.h"

namespace zr::sim {

class UnitRecorder {
  public:
    explicit UnitRecorder(const std::string& path);
    ~UnitRecorder();
    bool ok() const { return fp_ != nullptr; }
    void add(const uint8_t* fsh, const uint8_t* payload, uint32_t len, uint32_t gop);

  private:
    std::mutex mu_;
    FILE* fp_ = nullptr;
};

class UnitReplayer {
  public:
    // Plays `path` into `queue` from a thread of its own until destroyed.
    UnitReplayer(const std::string& path, FrameQueueWriter& queue);
    ~UnitReplayer();
    bool ok() const { return ok_; }
    uint64_t played() const { return played_.load(); }
    // How the replay keeps its pace: the newest front frame's due time (its header's) and the
    // wall clock when it was pushed, and the most any unit was pushed after its due time since
    // the last call (all in ms).
    struct Pace {
        int64_t front_due, front_pushed, late_max;
    };
    Pace take_pace();

  private:
    void run();

    std::string path_;
    FrameQueueWriter& queue_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> played_{0};
    std::atomic<int64_t> front_due_{0}, front_pushed_{0}, late_max_{0};
    std::mutex mu_;  // with cv_, wakes the thread for the stop
    std::condition_variable cv_;
    std::thread th_;
};

}  // namespace zr::sim
