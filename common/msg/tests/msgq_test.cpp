#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "msg_codes.h"
#include "msgq.h"

namespace {

msgq_msg make(long type, int code, int value = 0, int spare = 0) {
    msgq_msg m;
    memset(&m, 0, sizeof m);
    m.mtype = type;
    m.code = code;
    m.value = value;
    m.spare = spare;
    return m;
}

// A record of `size` bytes after mtype, as a foreign program could send it.
void send_raw(long type, size_t size) {
    struct {
        long mtype;
        char payload[4096];
    } raw;
    raw.mtype = type;
    memset(raw.payload, 0x5a, sizeof raw.payload);
    ASSERT_EQ(msgsnd(msgq_id(), &raw, size, IPC_NOWAIT), 0) << size;
}

// Tests run in a private IPC namespace: the fixed key is ours alone.
class MsgqTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(msgq_init(), 1);
        ASSERT_GE(msgq_id(), 0);
    }
    void TearDown() override { msgctl(msgq_id(), IPC_RMID, nullptr); }
};

TEST_F(MsgqTest, QueuesUseTheFixedKeys) {
    EXPECT_EQ(msgget(4753, 0), msgq_id());
    EXPECT_GE(msgget(8888, 0), 0);
}

TEST_F(MsgqTest, WireRecordIs76BytesWithFieldsAtTheirOffsets) {
    msgq_msg m = make(200, MSG_UI_SET_ACC, 0x11223344, 0x55667788);
    strcpy(m.text, "abc");
    ASSERT_EQ(msgq_send(&m), 0);
    // Read it as raw bytes: what a peer with a 4-byte long would see after mtype.
    struct {
        long mtype;
        unsigned char payload[200];
    } raw;
    ssize_t n = msgrcv(msgq_id(), &raw, sizeof raw.payload, 200, IPC_NOWAIT);
    ASSERT_EQ(n, 76);
    int code, value, spare;
    memcpy(&code, raw.payload + 0, 4);
    memcpy(&value, raw.payload + 68, 4);
    memcpy(&spare, raw.payload + 72, 4);
    EXPECT_EQ(code, 2002);
    EXPECT_EQ(value, 0x11223344);
    EXPECT_EQ(spare, 0x55667788);
    EXPECT_EQ(memcmp(raw.payload + 4, "abc\0", 4), 0);
}

TEST_F(MsgqTest, ReceiveSelectsByTypeAndFlushDropsOnlyThatType) {
    ASSERT_EQ(msgq_send_code(300, MSG_EVENT_GSENSOR_ON, 0, 0, "t", 1), 1);
    ASSERT_EQ(msgq_send_code(600, MSG_RECORD_EVENT_STOP, 0, 7, "t", 1), 1);
    send_raw(300, 100);  // a foreign record does not stop the flush
    ASSERT_EQ(msgq_send_code(300, MSG_EVENT_MANUAL, 0, 0, "t", 1), 1);

    msgq_msg r;
    ASSERT_EQ(msgq_recv(&r, 600, 1), 76);
    EXPECT_EQ(r.code, 602);
    EXPECT_EQ(r.spare, 7);
    EXPECT_LE(msgq_recv(&r, 600, 1), 0);

    EXPECT_EQ(msgq_flush(300), 1);
    EXPECT_LE(msgq_recv(&r, 300, 1), 0);
    ASSERT_EQ(msgq_send_code(300, MSG_EVENT_MOTION_ON, 0, 0, "t", 1), 1);
    ASSERT_EQ(msgq_recv(&r, 300, 1), 76);  // nothing left ahead of a new record
    EXPECT_EQ(r.code, MSG_EVENT_MOTION_ON);
}

// A record of another size is taken off the queue and logged once, and the receiver gets the
// next one; before, a longer one failed with E2BIG and stayed first in line for ever.
TEST_F(MsgqTest, RecordsOfAnotherSizeAreDroppedAndTheNextArrives) {
    for (size_t size : {77, 200, 4096, 75, 1, 0}) {
        for (int nowait : {1, 0}) {
            SCOPED_TRACE(std::to_string(size) + (nowait ? " polled" : " blocking"));
            send_raw(200, size);
            ASSERT_EQ(msgq_send_code(200, MSG_UI_SET_ACC, 1, 0, "t", 1), 1);
            msgq_msg r;
            testing::internal::CaptureStdout();
            EXPECT_EQ(msgq_recv(&r, 200, nowait), 0);
            std::string log = testing::internal::GetCapturedStdout();
            EXPECT_NE(log.find("dropped a record of type 200"), std::string::npos) << log;
            EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
            ASSERT_EQ(msgq_recv(&r, 200, nowait), 76);
            EXPECT_EQ(r.code, MSG_UI_SET_ACC);
            EXPECT_EQ(r.value, 1);
            EXPECT_LT(msgq_recv(&r, 200, 1), 0);
        }
    }
}

// A blocking receive on a queue that is gone fails at once: it pauses so a loop around it
// does not spin a core.
TEST_F(MsgqTest, BlockingReceiveOnAGoneQueuePausesBeforeFailing) {
    ASSERT_EQ(msgctl(msgq_id(), IPC_RMID, nullptr), 0);
    msgq_msg r;
    auto start = std::chrono::steady_clock::now();
    EXPECT_LT(msgq_recv(&r, 600, 0), 0);
    EXPECT_LT(msgq_recv(&r, 600, 0), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_GE(ms, 2 * MSGQ_ERROR_PAUSE_MS);
}

TEST_F(MsgqTest, ReceivedTextAlwaysEndsInNul) {
    msgq_msg m = make(200, MSG_UI_PLAYER_START);
    memset(m.text, 'x', sizeof m.text);  // a peer that sent no terminator
    ASSERT_EQ(msgq_send(&m), 0);
    msgq_msg r;
    ASSERT_EQ(msgq_recv(&r, 200, 1), 76);
    EXPECT_EQ(strlen(r.text), 63u);

    // A 63-character path fits with its terminator.
    std::string path(63, 'p');
    ASSERT_EQ(msgq_send_text(200, MSG_UI_PLAYER_START, path.c_str(), "t", 1), 1);
    ASSERT_EQ(msgq_recv(&r, 200, 1), 76);
    EXPECT_EQ(std::string(r.text), path);
}

TEST_F(MsgqTest, SendToAFullQueueFailsAndIsReported) {
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(msgq_id(), IPC_STAT, &ds), 0);
    ds.msg_qbytes = 76 * 3;
    ASSERT_EQ(msgctl(msgq_id(), IPC_SET, &ds), 0);
    for (int i = 0; i < 3; i++) ASSERT_EQ(app_send_msg(600, MSG_RECORD_READY), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_send_msg(600, MSG_RECORD_READY), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("system/system.app:"), 0u);
}

TEST(MsgqNoQueue, SendWithoutQueueFails) {
    msgq_msg m = make(200, 1);
    EXPECT_EQ(msgq_send(&m), -1);
}

}  // namespace
