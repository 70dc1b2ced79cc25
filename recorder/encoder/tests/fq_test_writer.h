// A writer of the encoded-frame queue that keeps the encoder driver's rules, for tests and
// benchmarks: `vaild_end` moves past every unit the new one overwrites (or whose descriptor it
// reuses) before the bytes are touched; then data, descriptor, `write_idx` and `push_id`
// (with `loop` toggled at the wrap), each stored with release ordering.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "frame_queue_layout.h"
#include "fsh.h"

class FqTestWriter {
  public:
    // `end_offset` below the data area's size makes the area wrap sooner.
    explicit FqTestWriter(uint8_t* base, uint32_t end_offset = FQ_DATA_SIZE - 0x100000)
        : base_(base), end_(end_offset), ext_(FQ_DESC_COUNT) {
        memset(base_ + FQ_CTRL, 0, FQ_MAP_SIZE - FQ_CTRL);
        store(FQ_END_OFFSET, end_);
        store(FQ_LOOP, 1);
    }

    struct Unit {
        unsigned ch = 0;
        unsigned vop = 0;
        unsigned fps = 30;
        uint32_t vl = 100;
        uint32_t al = 0;
        bool end_mark = false;
        uint32_t sec = 0;
    };
    // Header from `u`, payload of vl + al bytes of `fill`. The descriptor index it took.
    uint32_t push(const Unit& u, uint8_t fill = 0x55) {
        FshFields f;
        f.seqnum = seq_[u.ch & 3]++;
        f.ch = (uint8_t)u.ch;
        f.len = FSH_SIZE + u.vl + u.al;
        f.sec = u.sec;
        f.codectype = u.al && !u.vl ? 2 : 1;
        f.vl = u.vl;
        f.al = u.al;
        f.vop = (uint8_t)u.vop;
        f.fps = (uint8_t)u.fps;
        f.end_mark = u.end_mark;
        uint8_t h[FSH_SIZE];
        fsh::pack(f, h);
        payload_.assign(u.vl + u.al, fill);
        return push_raw(h, payload_.data(), (uint32_t)payload_.size(), u.vop);
    }

    uint32_t push_raw(const uint8_t* fsh, const uint8_t* payload, uint32_t n, uint32_t vop) {
        const uint32_t b = FSH_SIZE + n, w = write_idx_, p = push_id_;
        const uint32_t before = oldest_;
        while (count_ > 0) {
            const Ext& e = ext_[oldest_];
            if (!(e.off < w + b && w < e.off + e.size) && count_ < FQ_DESC_COUNT) break;
            drop();
        }
        if (oldest_ != before) store(FQ_VAILD_END, oldest_);
        memcpy(base_ + w, fsh, FSH_SIZE);
        if (n) memcpy(base_ + w + FSH_SIZE, payload, n);
        write_desc(p, vop, w, b);
        ext_[p] = {w, b};
        count_++;
        uint32_t next = w + b;
        if (next >= end_) {
            const uint32_t before_wrap = oldest_;
            while (count_ > 1 && ext_[oldest_].off >= next) drop();
            if (oldest_ != before_wrap) store(FQ_VAILD_END, oldest_);
            next = 0;
        }
        write_idx_ = next;
        store(FQ_WRITE_IDX, next);
        if (p + 1 == FQ_DESC_COUNT) {
            loop_ = loop_ == 1 ? 2 : 1;
            store(FQ_LOOP, loop_);
        }
        push_id_ = p + 1 == FQ_DESC_COUNT ? 0 : p + 1;
        store(FQ_PUSH_ID, push_id_);
        return p;
    }

    // Overwrites descriptor `i` (corruption tests).
    void write_desc(uint32_t i, uint32_t vop, uint32_t off, uint32_t size) {
        uint32_t* d = reinterpret_cast<uint32_t*>(base_ + FQ_DESC + i * FQ_DESC_SIZE);
        __atomic_store_n(&d[0], vop, __ATOMIC_RELAXED);
        __atomic_store_n(&d[3], off, __ATOMIC_RELAXED);
        __atomic_store_n(&d[4], size, __ATOMIC_RELAXED);
        __atomic_store_n(&d[2], loop_, __ATOMIC_RELEASE);
    }
    uint32_t push_id() const { return push_id_; }
    uint32_t count() const { return count_; }
    uint32_t offset_of(uint32_t i) const { return ext_[i].off; }

  private:
    struct Ext {
        uint32_t off, size;
    };
    void store(uint32_t off, uint32_t v) {
        __atomic_store_n(reinterpret_cast<uint32_t*>(base_ + off), v, __ATOMIC_RELEASE);
    }
    void drop() {
        oldest_ = oldest_ + 1 == FQ_DESC_COUNT ? 0 : oldest_ + 1;
        count_--;
    }
    uint8_t* base_;
    uint32_t end_;
    std::vector<Ext> ext_;
    std::vector<uint8_t> payload_;
    uint32_t write_idx_ = 0, push_id_ = 0, oldest_ = 0, count_ = 0, loop_ = 1;
    uint8_t seq_[4] = {};
};
