/*
 * Lays units end to end in a data area that restarts at offset 0, and describes them in a ring of
 * descriptors. push decides from private positions and extents, under mu_, which old units must
 * go, then publishes each step to the mapping. The push count has its own mutex, so waiting
 * threads do not hold up the writing.
 */
#include "frame_queue_writer.h"

#include <atomic>
#include <cstring>

namespace zr::sim {

FrameQueueWriter::FrameQueueWriter(uint8_t* base, uint32_t end_offset)
    : base_(base), end_offset_(end_offset), extent_(FQ_DESC_COUNT) {
    // A unit may start just below the end offset and still be FQ_MAX_UNIT long, so the limit
    // leaves that much room. The minimum of 1 keeps offset 0 a valid start.
    if (end_offset_ > FQ_DATA_SIZE - FQ_MAX_UNIT) end_offset_ = FQ_DATA_SIZE - FQ_MAX_UNIT;
    if (end_offset_ == 0) end_offset_ = 1;
    reset();
}

void FrameQueueWriter::store(uint32_t off, uint32_t v) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(base_ + off), v, __ATOMIC_RELEASE);
}

void FrameQueueWriter::reset() {
    std::lock_guard<std::mutex> lk(mu_);
    // pushed_ is left alone, so a count that a waiter already holds stays meaningful after a
    // reset.
    write_idx_ = push_id_ = oldest_ = count_ = 0;
    loop_ = 1;
    memset(base_ + FQ_DESC, 0, FQ_DESC_COUNT * FQ_DESC_SIZE);
    store(FQ_WRITE_IDX, 0);
    store(FQ_PUSH_ID, 0);
    store(FQ_RESERVED, 0);
    store(FQ_VAILD_END, 0);
    store(FQ_END_OFFSET, end_offset_);
    store(FQ_LOOP, loop_);
}

// Needs mu_ held and count_ above 0. Only private state changes; push publishes oldest_ once,
// after the last drop.
void FrameQueueWriter::drop_oldest() {
    oldest_ = oldest_ + 1 == FQ_DESC_COUNT ? 0 : oldest_ + 1;
    --count_;
}

bool FrameQueueWriter::push(const uint8_t* fsh, const uint8_t* payload, uint32_t payload_len,
                            uint32_t vop, uint32_t gop) {
    // Subtracting on the constant side keeps a huge payload_len from wrapping round in an
    // addition.
    if (payload_len > FQ_MAX_UNIT - FSH_SIZE) return false;
    const uint32_t b = FSH_SIZE + payload_len;
    {
        std::lock_guard<std::mutex> lk(mu_);
        const uint32_t w = write_idx_, p = push_id_;

        // Units whose bytes the new one covers, and the unit whose descriptor it takes over.
        const uint32_t before = oldest_;
        // With units at 0 to 1000 and 1000 to 1800, a new one of 1500 bytes at 0 drops both. A
        // full ring drops one even without overlap, since its slot is needed.
        while (count_ > 0) {
            const Extent& e = extent_[oldest_];
            bool overlaps = e.offset < w + b && w < e.offset + e.size;
            if (!overlaps && count_ < FQ_DESC_COUNT) break;
            drop_oldest();
        }
        if (oldest_ != before) {
            store(FQ_VAILD_END, oldest_);
            // A reader that copies a unit and then finds it still valid must not have
            // copied bytes written after this point.
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }

        memcpy(base_ + w, fsh, FSH_SIZE);
        if (payload_len) memcpy(base_ + w + FSH_SIZE, payload, payload_len);

        uint32_t* d = reinterpret_cast<uint32_t*>(base_ + FQ_DESC + p * FQ_DESC_SIZE);
        __atomic_store_n(&d[0], vop, __ATOMIC_RELAXED);
        __atomic_store_n(&d[1], gop, __ATOMIC_RELAXED);
        __atomic_store_n(&d[3], w, __ATOMIC_RELAXED);
        __atomic_store_n(&d[4], b, __ATOMIC_RELAXED);
        __atomic_store_n(&d[2], loop_, __ATOMIC_RELEASE);
        extent_[p] = {w, b};
        ++count_;

        // A unit may cross the end offset but not start there: with 4096, one of 300 bytes at 4000
        // ends at 4300 and the next starts at 0.
        uint32_t next = w + b;
        if (next >= end_offset_) {
            // The previous round's units beyond this one are older than everything written
            // since the last wrap; the next unit at the start would leave them out of order.
            const uint32_t before_wrap = oldest_;
            while (count_ > 1 && extent_[oldest_].offset >= next) drop_oldest();
            if (oldest_ != before_wrap) store(FQ_VAILD_END, oldest_);
            next = 0;
        }
        write_idx_ = next;
        store(FQ_WRITE_IDX, write_idx_);

        if (p + 1 == FQ_DESC_COUNT) {
            loop_ = loop_ == 1 ? 2 : 1;
            // Stored ahead of the index, so a reader that sees index 0 also sees the new round.
            store(FQ_LOOP, loop_);
            push_id_ = 0;
        } else {
            push_id_ = p + 1;
        }
        store(FQ_PUSH_ID, push_id_);
    }
    {
        // Counting under the waiters' mutex means a push cannot slip in between a waiter's check
        // and its sleep.
        std::lock_guard<std::mutex> lk(wait_mu_);
        ++pushed_;
    }
    wait_cv_.notify_all();
    return true;
}

uint64_t FrameQueueWriter::pushed() const {
    std::lock_guard<std::mutex> lk(wait_mu_);
    return pushed_;
}

// Returns the current count in either case; a result not above `seen` means the time ran out.
uint64_t FrameQueueWriter::wait_pushed(uint64_t seen, std::chrono::microseconds timeout) const {
    std::unique_lock<std::mutex> lk(wait_mu_);
    wait_cv_.wait_for(lk, timeout, [&] { return pushed_ > seen; });
    return pushed_;
}

}  // namespace zr::sim
