#include "lane_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Every word of a record made for step n holds n, so a copy mixing two steps shows.
lanefind_shm record_of(int32_t n) {
    lanefind_shm r;
    int32_t* w = reinterpret_cast<int32_t*>(&r);
    for (size_t i = 0; i < sizeof r / 4; i++) w[i] = n;
    return r;
}

bool uniform(const lanefind_shm& r, int32_t* value) {
    const int32_t* w = reinterpret_cast<const int32_t*>(&r);
    for (size_t i = 0; i < sizeof r / 4; i++)
        if (i != offsetof(lanefind_shm, seq) / 4 && w[i] != w[0]) return false;
    *value = w[0];
    return true;
}

TEST(LaneRecord, ReadsOnlyWholeRecordsWhileTheWriterPublishes) {
    lanefind_shm shm{};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int32_t n = 1; !stop; n++) lane_record_publish(&shm, record_of(n));
    });
    int32_t last = 0, reads = 0;
    for (int i = 0; i < 20000; i++) {
        lanefind_shm copy;
        if (!lane_record_read(&shm, &copy)) continue;
        int32_t v;
        ASSERT_TRUE(uniform(copy, &v)) << "torn record at read " << i;
        EXPECT_GE(v, last);  // never an older record after a newer one
        last = v;
        reads++;
    }
    stop = true;
    writer.join();
    EXPECT_GT(reads, 0);
}

// The byte layout itself is checked where the recorder publishes (lanefind_test).
TEST(LaneRecord, KeepsItsOwnSequenceAndRefusesAStuckWriter) {
    lanefind_shm shm{}, rec{};
    rec.status = LANE_STATUS_BOTH;
    rec.left = {180, 100, 110, 240};
    rec.seq = 77;  // the caller's own sequence is never published
    lane_record_publish(&shm, rec);
    lane_record_publish(&shm, rec);
    EXPECT_EQ(shm.seq, 4);
    lanefind_shm copy;
    ASSERT_TRUE(lane_record_read(&shm, &copy));
    EXPECT_EQ(copy.status, LANE_STATUS_BOTH);
    EXPECT_EQ(copy.left.bottom_x, 110);

    shm.seq = 5;  // a writer that died mid-copy
    EXPECT_FALSE(lane_record_read(&shm, &copy));
    EXPECT_FALSE(lane_record_read(nullptr, &copy));
}

}  // namespace
