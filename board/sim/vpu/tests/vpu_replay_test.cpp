// Units recorded from the encoder's output come back through the replay in order, with their
// payloads, GOP lengths and spacing, their times moved to the present, and again after the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "vpu/vpu_replay.h"

namespace zr::sim {
namespace {

// What goes into the recording and is expected back: time and channel for the header, the GOP
// length for the descriptor, and the payload.
struct Recorded {
    uint32_t sec, msec, ch, gop;
    std::vector<uint8_t> payload;
};

// Widened before multiplying, because present-day seconds times 1000 do not fit in 32 bits.
int64_t ms_of(const uint8_t* h) {
    return (int64_t)fsh::sec(h) * 1000 + fsh::msec(h);
}

TEST(VpuReplay, PlaysRecordedUnitsInOrderAtTheirSpacingAndLoops) {
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::string path = ::testing::TempDir() + "replay_units_" + std::to_string(getpid());
    const std::vector<Recorded> units = {{1000, 0, 0, 30, {1, 2, 3}},
                                         {1000, 100, 1, 30, {4, 5}},
                                         {1000, 200, 0, 0, std::vector<uint8_t>(300, 7)}};
    {
        // The recorder lives in its own block, so it is destroyed before the replayer opens the
        // file.
        UnitRecorder rec(path);
        ASSERT_TRUE(rec.ok());
        for (const Recorded& u : units) {
            FshFields f;
            f.sec = u.sec, f.msec = (uint16_t)u.msec, f.ch = (uint8_t)u.ch;
            f.vl = (uint32_t)u.payload.size(), f.len = FSH_SIZE + f.vl;
            uint8_t h[FSH_SIZE];
            fsh::pack(f, h);
            rec.add(h, u.payload.data(), (uint32_t)u.payload.size(), u.gop);
        }
    }
    std::vector<uint8_t> mem(FQ_MAP_SIZE);
    FrameQueueWriter queue(mem.data());
    const time_t before = time(nullptr);
    {
        // Waits until two passes of three units are in the queue. The replayer is then destroyed,
        // before the test reads the memory and before the queue it refers to goes away.
        UnitReplayer replay(path, queue);
        ASSERT_TRUE(replay.ok());
        uint64_t seen = 0;
        while (seen < 2 * units.size()) seen = queue.wait_pushed(seen, std::chrono::seconds(5));
    }
    std::vector<int64_t> times;
    for (uint32_t i = 0; i < 2 * units.size(); i++) {
        FqDesc d;
        memcpy(&d, mem.data() + FQ_DESC + i * FQ_DESC_SIZE, sizeof d);
        const uint8_t* h = mem.data() + d.data_offset;
        // Descriptors 0 to 2 are the first pass and 3 to 5 the second, so both are compared with
        // the same three records.
        const Recorded& u = units[i % units.size()];
        EXPECT_EQ(fsh::ch(h), u.ch) << i;
        EXPECT_EQ(d.gop, u.gop) << i;
        ASSERT_EQ(d.data_size, FSH_SIZE + u.payload.size()) << i;
        EXPECT_EQ(std::vector<uint8_t>(h + FSH_SIZE, h + d.data_size), u.payload) << i;
        times.push_back(ms_of(h));
    }
    // The recorded second was 1000, so this holds only if the times were moved.
    EXPECT_GE(times[0] / 1000, (int64_t)before);
    EXPECT_EQ(times[1] - times[0], 100);
    EXPECT_EQ(times[2] - times[0], 200);
    // With units at 0, 100 and 200 ms, the second pass starts at 233 ms and keeps the same
    // spacing.
    EXPECT_EQ(times[3] - times[2], 33);  // the next pass, one frame period later
    EXPECT_EQ(times[5] - times[3], 200);
    unlink(path.c_str());
}

}  // namespace
}  // namespace zr::sim
