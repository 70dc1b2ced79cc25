// The snapshot machinery: its thread on message type 2100, the bitstream buffer size, the
// picture store and its files.
#include <sys/msg.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_path.h"
#include "encoder/encoder_snapshot.h"
#include "encoder/encoder_snapshot_store.h"
#include "jpeg/jpeg_codec.h"
#include "msg_codes.h"
#include "msgq.h"
#include "seam.h"
#include "wait_until.h"

namespace {

using zr::testing::read_file;

// Records waiting on the queue (one test process owns it).
long queued() {
    struct msqid_ds ds;
    return msgctl(msgq_id(), IPC_STAT, &ds) == 0 ? static_cast<long>(ds.msg_qnum) : -1;
}

// Waits (at most 10 s) for a thread of the test to get somewhere.
template <typename F>
void wait_for(F done) {
    zr::testing::wait_until(done, 10000, 1);
}

TEST(Snapshot, ThreadTakesRequestsOnItsTypeAndReleasesTheEncoder) {
    zr::testing::make_board_root("snapshot");
    ASSERT_EQ(1, msgq_init());
    // Requests that came before the start are dropped, not taken.
    ASSERT_EQ(1, msgq_send_code(MSG_TYPE_SNAPSHOT, MSG_TYPE_SNAPSHOT, 0, 0, "test", __LINE__));
    ASSERT_EQ(0, snapshot_thread_start());
    EXPECT_EQ(-1, snapshot_thread_start()) << "one thread";
    zr::sim::JpegCodecState s = zr::sim::jpeg_codec_state();
    EXPECT_TRUE(s.clock_on);
    EXPECT_EQ(1, s.windows);
    wait_for([] { return queued() == 0; });
    EXPECT_EQ(0, snapshot_is_busy());
    ASSERT_EQ(1, msgq_send_code(MSG_TYPE_SNAPSHOT, 2101, 0, 0, "test", __LINE__));
    ASSERT_EQ(1, msgq_send_code(MSG_TYPE_SNAPSHOT, MSG_TYPE_SNAPSHOT, 1, 0, "test", __LINE__));
    wait_for([] { return snapshot_is_busy() == 1; });
    snapshot_thread_stop();
    EXPECT_EQ(1, snapshot_is_busy());
    s = zr::sim::jpeg_codec_state();
    EXPECT_FALSE(s.clock_on);
    EXPECT_EQ(0, s.windows);
    EXPECT_EQ(nullptr, snapshot_register_window());
    msgq_msg m;
    EXPECT_LE(msgq_recv(&m, MSG_TYPE_SNAPSHOT, 1), 0) << "nothing left on the type";
}

TEST(Snapshot, BufferSizeRefusesRatiosThatDivideByNothing) {
    const struct {
        int ratio;
        long size;
    } cases[] = {{1, 30720000}, {3, 10240000}, {7, 4390912}, {30720000, 4096}, {0, -1}, {-2, -1}};
    for (const auto& c : cases) EXPECT_EQ(c.size, snapshot_buffer_size(c.ratio)) << c.ratio;
    EXPECT_EQ(-1, snapshot_store_init(0));
    EXPECT_EQ(-1, snapshot_store_put(0, "x", 1)) << "no store after a refused init";
}

TEST(Snapshot, StoreKeepsTwoRingsOfTheLatestPicturesAndOneStill) {
    ASSERT_EQ(0, snapshot_store_init(1000));
    // 16 front pictures: the 16th replaces the first; the rear ring is untouched.
    for (int i = 0; i < 16; i++) {
        const std::string pic(static_cast<size_t>(100 + i), static_cast<char>('a' + i));
        EXPECT_EQ(i % SNAPSHOT_RING_SLOTS, snapshot_store_put(0, pic.data(), pic.size()));
    }
    size_t len = 0;
    const uint8_t* p = snapshot_store_slot(0, 0, &len);
    ASSERT_TRUE(p);
    EXPECT_EQ(115u, len);
    EXPECT_EQ('p', p[114]);
    snapshot_store_slot(0, 14, &len);
    EXPECT_EQ(114u, len);
    EXPECT_EQ(1, snapshot_store_next(0));
    EXPECT_EQ(0, snapshot_store_next(1));
    snapshot_store_slot(1, 0, &len);
    EXPECT_EQ(0u, len);

    const std::vector<uint8_t> big(SNAPSHOT_SLOT_SIZE + 1, 1);
    EXPECT_EQ(-1, snapshot_store_put(1, big.data(), big.size())) << "never cut";
    EXPECT_EQ(0, snapshot_store_put(1, big.data(), SNAPSHOT_SLOT_SIZE));
    EXPECT_EQ(-1, snapshot_store_put(2, big.data(), 1));
    EXPECT_EQ(nullptr, snapshot_store_slot(0, SNAPSHOT_RING_SLOTS, &len));

    // Still buffer of 30,720,000 / 1000 = 30,720 taken up to 32,768 bytes.
    EXPECT_EQ(-1, snapshot_store_set_still(big.data(), 32769));
    EXPECT_EQ(0, snapshot_store_set_still(big.data(), 32768));
    snapshot_store_still(&len);
    EXPECT_EQ(32768u, len);
    snapshot_store_free();
}

time_t test_clock() {
    return 1395680709;
}  // 2014-03-24 17:05:09 UTC

TEST(Snapshot, PictureFileIsNamedForCameraAndUtcTimeInItsOwnFolder) {
    zr::testing::make_board_root("snapfile");
    // The process's board is the first one made in it.
    const std::string root = board_root();
    setenv("TZ", "KST-9", 1);  // the name is in UTC whatever the zone
    tzset();
    zr::ScopedSeam<snapshot_env> clock(snapshot_set_env, {test_clock});
    const std::string dir = root + "/mnt/SD0/snapshot";
    ASSERT_NE(0, access(dir.c_str(), F_OK)) << "the card has no snapshot folder yet";
    EXPECT_EQ(9, snapshot_write_file(1, "HEAD", 4, "PICTURE", 5));
    const std::string name = dir + "/ch1_0000_20140324_170509_000_0_S.jpg";
    EXPECT_EQ("HEADPICTU", read_file(name));
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A folder that cannot be made leaves no file and says so.
    ASSERT_EQ(0, system(("rm -rf " + dir + " && touch " + dir).c_str()));
    EXPECT_EQ(-1, snapshot_write_file(0, "H", 1, "P", 1));
}

}  // namespace
