// The queue writer against the rules a reader relies on, read back through the raw layout.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "vpu/frame_queue_writer.h"

namespace zr::sim {
namespace {

uint32_t ld(const uint8_t* base, uint32_t off) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(base + off), __ATOMIC_ACQUIRE);
}

FqDesc desc(const uint8_t* base, uint32_t i) {
    FqDesc d;
    memcpy(&d, base + FQ_DESC + i * FQ_DESC_SIZE, sizeof d);
    return d;
}

// Unit n: a header whose `sec` is n and a payload of bytes (n + k) & 0xFF.
void make_unit(uint32_t n, uint32_t len, uint8_t* hdr, std::vector<uint8_t>& payload) {
    FshFields f;
    f.sec = n;
    f.len = FSH_SIZE + len;
    f.vl = len;
    fsh::pack(f, hdr);
    payload.resize(len);
    for (uint32_t k = 0; k < len; ++k) payload[k] = (uint8_t)(n + k);
}

// Whether the bytes of the unit at `off` are those of unit n.
bool intact(const uint8_t* unit, uint32_t n, uint32_t size) {
    if (fsh::start_code(unit) != FSH_START_CODE || fsh::sec(unit) != n) return false;
    if (fsh::len(unit) != size) return false;
    for (uint32_t k = 0; k + FSH_SIZE < size; ++k)
        if (unit[FSH_SIZE + k] != (uint8_t)(n + k)) return false;
    return true;
}

uint32_t valid_count(const uint8_t* base) {
    const uint32_t push = ld(base, FQ_PUSH_ID), end = ld(base, FQ_VAILD_END);
    const uint32_t loop = ld(base, FQ_LOOP);
    uint32_t v = push - end + (push < end ? (uint32_t)FQ_DESC_COUNT : 0u);
    if (v == 0 && desc(base, end).loop != 0 && desc(base, end).loop != loop) v = FQ_DESC_COUNT;
    return v;
}

// The reader's copy races with the writer by design (it checks validity afterwards), so it
// stays out of ThreadSanitizer's view; the control words and descriptors do not.
__attribute__((no_sanitize("thread"))) void copy_unit(uint8_t* dst, const uint8_t* src, size_t n) {
    const volatile uint8_t* s = src;
    for (size_t i = 0; i < n; ++i) dst[i] = s[i];
}

struct Queue {
    std::vector<uint8_t> mem = std::vector<uint8_t>(FQ_MAP_SIZE);
    uint8_t* base = mem.data();
};

TEST(FrameQueueWriter, StartsEmptyWithInitialControlWords) {
    Queue q;
    memset(q.base + FQ_CTRL, 0xEE, FQ_MAP_SIZE - FQ_CTRL);
    FrameQueueWriter w(q.base);
    EXPECT_EQ(ld(q.base, FQ_WRITE_IDX), 0u);
    EXPECT_EQ(ld(q.base, FQ_PUSH_ID), 0u);
    EXPECT_EQ(ld(q.base, FQ_VAILD_END), 0u);
    EXPECT_EQ(ld(q.base, FQ_LOOP), 1u);
    EXPECT_EQ(ld(q.base, FQ_END_OFFSET), (uint32_t)FQ_DEFAULT_END_OFFSET);
    EXPECT_EQ(desc(q.base, 9999).loop, 0u);
    EXPECT_LE(ld(q.base, FQ_END_OFFSET) + FQ_MAX_UNIT, (uint32_t)FQ_DATA_SIZE);
}

TEST(FrameQueueWriter, PushIdWrapsAt10000AndTogglesLoop) {
    Queue q;
    FrameQueueWriter w(q.base);
    uint8_t hdr[FSH_SIZE];
    std::vector<uint8_t> pl;
    for (uint32_t n = 0; n < 10005; ++n) {
        make_unit(n, 16, hdr, pl);
        ASSERT_TRUE(w.push(hdr, pl.data(), 16, n % 15 == 0, 15));
        if (n == 9998) {
            EXPECT_EQ(ld(q.base, FQ_PUSH_ID), 9999u);
        }
        if (n == 9999) {
            EXPECT_EQ(ld(q.base, FQ_PUSH_ID), 0u);
            EXPECT_EQ(ld(q.base, FQ_LOOP), 2u);
            EXPECT_EQ(ld(q.base, FQ_VAILD_END), 0u);  // all 10000 units still held
        }
    }
    EXPECT_EQ(ld(q.base, FQ_PUSH_ID), 5u);
    EXPECT_EQ(ld(q.base, FQ_LOOP), 2u);
    // The reused descriptors 0..4 gave up their old units.
    EXPECT_EQ(ld(q.base, FQ_VAILD_END), 5u);
    EXPECT_EQ(valid_count(q.base), 10000u);
    EXPECT_EQ(desc(q.base, 4).loop, 2u);
    EXPECT_EQ(desc(q.base, 5).loop, 1u);
    const FqDesc d = desc(q.base, 4);
    EXPECT_TRUE(intact(q.base + d.data_offset, 10004, d.data_size));
    EXPECT_EQ(d.gop, 15u);
    EXPECT_EQ(desc(q.base, 0).vop, 0u);  // unit 10000: 10000 % 15 != 0
    EXPECT_EQ(desc(q.base, 9990).vop, 1u);

    for (uint32_t n = 10005; n < 20000; ++n) {
        make_unit(n, 16, hdr, pl);
        w.push(hdr, pl.data(), 16, 0, 15);
    }
    EXPECT_EQ(ld(q.base, FQ_PUSH_ID), 0u);
    EXPECT_EQ(ld(q.base, FQ_LOOP), 1u);
}

// Every unit from vaild_end up to push_id holds its own bytes after every push, with units of
// varied sizes and data areas that wrap after a few units or after many.
TEST(FrameQueueWriter, ValidUnitsAreNeverOverwrittenAcrossDataWraps) {
    struct Case {
        uint32_t end_offset, max_len;
    };
    for (Case c : {Case{4096, 3000}, Case{64 * 1024, 2000}, Case{200 * 1024, 200}}) {
        SCOPED_TRACE(c.end_offset);
        Queue q;
        FrameQueueWriter w(q.base, c.end_offset);
        std::mt19937 rng(c.end_offset);
        uint8_t hdr[FSH_SIZE];
        std::vector<uint8_t> pl;
        uint32_t wraps = 0, last_w = 0;
        for (uint32_t n = 0; n < 25000; ++n) {
            const uint32_t len = rng() % c.max_len;
            make_unit(n, len, hdr, pl);
            ASSERT_TRUE(w.push(hdr, pl.data(), len, 0, 0));
            const uint32_t wi = ld(q.base, FQ_WRITE_IDX);
            if (wi < last_w) ++wraps;
            last_w = wi;
            ASSERT_LT(wi, c.end_offset);
            const uint32_t push = ld(q.base, FQ_PUSH_ID);
            const uint32_t count = valid_count(q.base);
            ASSERT_GE(count, 1u);
            // Check the newest units every time and the whole window now and then.
            const uint32_t check = n % 997 == 0 ? count : std::min<uint32_t>(count, 4);
            for (uint32_t k = 1; k <= check; ++k) {
                const uint32_t idx = (push + FQ_DESC_COUNT - k) % FQ_DESC_COUNT;
                const FqDesc d = desc(q.base, idx);
                ASSERT_LT(d.data_offset, c.end_offset);
                ASSERT_TRUE(intact(q.base + d.data_offset, n + 1 - k, d.data_size))
                    << "unit " << n + 1 - k << " at index " << idx << " after push " << n;
            }
            // The oldest valid unit too, which is the first to be overwritten.
            const uint32_t oldest = ld(q.base, FQ_VAILD_END);
            const FqDesc d = desc(q.base, oldest);
            ASSERT_TRUE(intact(q.base + d.data_offset, n + 1 - count, d.data_size));
        }
        EXPECT_GT(wraps, 2u);
    }
}

TEST(FrameQueueWriter, RefusesAUnitLargerThanTheArea) {
    Queue q;
    FrameQueueWriter w(q.base);
    std::vector<uint8_t> big(FQ_MAX_UNIT);
    uint8_t hdr[FSH_SIZE] = {};
    EXPECT_FALSE(w.push(hdr, big.data(), FQ_MAX_UNIT - FSH_SIZE + 1, 0, 0));
    EXPECT_EQ(ld(q.base, FQ_PUSH_ID), 0u);
    EXPECT_TRUE(w.push(hdr, big.data(), FQ_MAX_UNIT - FSH_SIZE, 0, 0));
}

// A reader in another thread copies units while the writer wraps the data area and the
// descriptors many times; a unit it still finds valid after the copy must be intact.
TEST(FrameQueueWriter, ConcurrentReaderNeverSeesATornValidUnit) {
    Queue q;
    FrameQueueWriter w(q.base, 32 * 1024);
    std::atomic<bool> done{false};
    uint64_t checked = 0, torn = 0;
    std::thread reader([&] {
        std::vector<uint8_t> copy(8192);
        while (!done.load()) {
            // The oldest unit is the one the writer overwrites next.
            const uint32_t end = ld(q.base, FQ_VAILD_END);
            const uint32_t* dw =
                reinterpret_cast<const uint32_t*>(q.base + FQ_DESC + end * FQ_DESC_SIZE);
            if (__atomic_load_n(&dw[2], __ATOMIC_ACQUIRE) == 0) continue;
            const uint32_t off = __atomic_load_n(&dw[3], __ATOMIC_RELAXED);
            const uint32_t size = __atomic_load_n(&dw[4], __ATOMIC_RELAXED);
            if (size < FSH_SIZE || size > copy.size()) continue;
            copy_unit(copy.data(), q.base + off, size);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (ld(q.base, FQ_VAILD_END) != end) continue;  // given up meanwhile
            ++checked;
            if (fsh::start_code(copy.data()) != FSH_START_CODE ||
                !intact(copy.data(), fsh::sec(copy.data()), size))
                ++torn;
        }
    });
    uint8_t hdr[FSH_SIZE];
    std::vector<uint8_t> pl;
    for (uint32_t n = 0; n < 30000; ++n) {
        const uint32_t len = 100 + (n * 37) % 3000;
        make_unit(n, len, hdr, pl);
        w.push(hdr, pl.data(), len, 0, 0);
    }
    done = true;
    reader.join();
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(w.pushed(), 30000u);
}

TEST(FrameQueueWriter, WaitReturnsOnPushOrAfterTimeout) {
    Queue q;
    FrameQueueWriter w(q.base);
    EXPECT_EQ(w.wait_pushed(0, std::chrono::microseconds(2000)), 0u);
    std::thread t([&] {
        uint8_t hdr[FSH_SIZE] = {};
        w.push(hdr, nullptr, 0, 0, 0);
    });
    // The push ends this wait; its bound only keeps a lost wake-up from hanging the test, and
    // a loaded machine may leave the pushing thread unscheduled for seconds.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(w.wait_pushed(0, std::chrono::minutes(2)), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(2));
    t.join();
    // A wait for a later push than the last one goes on until its time-out.
    EXPECT_EQ(w.wait_pushed(1, std::chrono::microseconds(2000)), 1u);
}

}  // namespace
}  // namespace zr::sim
