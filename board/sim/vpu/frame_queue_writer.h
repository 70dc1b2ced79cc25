// Writer of the encoded-frame queue: what the VPU encoder driver does with each unit it
// produces. Readers in another thread (the recorder's pop queues) rely on these rules:
//  - `vaild_end` is advanced past every unit whose data the new unit overwrites, or whose
//    descriptor it reuses, before that data or descriptor is touched;
//  - then the data (header and payload), then the descriptor, then `write_idx`, then
//    `push_id` (with `loop` toggled when `push_id` wraps from 9999 to 0), each control word
//    stored with release ordering, so a reader that loads `push_id` with acquire ordering
//    sees a complete descriptor and unit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "frame_queue_layout.h"
#include "fsh.h"

namespace zr::sim {

enum : uint32_t {
    // Largest unit: the header's video length has 19 bits.
    FQ_MAX_UNIT = FSH_SIZE + 0x7FFFF,
    // A unit starting below this fits whole in the data area.
    FQ_DEFAULT_END_OFFSET = FQ_DATA_SIZE - 0x100000,
};

class FrameQueueWriter {
  public:
    // `base` is the FQ_MAP_SIZE mapping. A smaller end offset makes the data area wrap
    // sooner (tests). The queue starts empty.
    explicit FrameQueueWriter(uint8_t* base, uint32_t end_offset = FQ_DEFAULT_END_OFFSET);

    // Empties the queue: initial control words, every descriptor "never written".
    void reset();

    // Writes one unit: the 72-byte header, then `payload`. False (nothing written) when the
    // unit is larger than the largest unit the area can take.
    bool push(const uint8_t* fsh, const uint8_t* payload, uint32_t payload_len, uint32_t vop,
              uint32_t gop);

    // Units pushed since construction; waits until it exceeds `seen` or `timeout` passes.
    uint64_t pushed() const;
    uint64_t wait_pushed(uint64_t seen, std::chrono::microseconds timeout) const;

  private:
    struct Extent {
        uint32_t offset, size;
    };
    void store(uint32_t off, uint32_t v);
    void drop_oldest();

    uint8_t* base_;
    uint32_t end_offset_;
    // Writer-private copies of the control words and extents: the readers' mapping is
    // writable, so the writer never trusts what it finds there.
    uint32_t write_idx_ = 0, push_id_ = 0, oldest_ = 0, count_ = 0, loop_ = 1;
    std::vector<Extent> extent_;
    std::mutex mu_;
    mutable std::mutex wait_mu_;
    mutable std::condition_variable wait_cv_;
    uint64_t pushed_ = 0;  // guarded by wait_mu_
};

}  // namespace zr::sim
