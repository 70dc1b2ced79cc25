// The scripted UI peer against a stand-in recorder on the real message queue (each test
// runs in its own IPC namespace).
#include "uipeer.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

#include <thread>

#include "board_contract.h"
#include "board_fixture.h"
#include "msg_codes.h"
#include "msgq.h"

using namespace zr::board;

// Codes and values are compared as two parallel lists, so the order counts as well as the content:
// the first message is 2003 with 83, the third 2017 with 30.
TEST(UiPeerSettings, DefaultsGiveSeventeenMessagesInTheUisOrder) {
    auto m = startup_settings(PeerSettings());
    std::vector<int> codes, values;
    for (const auto& x : m) codes.push_back(x.code), values.push_back(x.value);
    EXPECT_EQ(codes, (std::vector<int>{2003, 2016, 2017, 2018, 2028, 2002, 2013, 2015, 2014, 7003,
                                       7004, 7005, 7006, 7010, 7011, 7007, 7002}));
    EXPECT_EQ(values,
              (std::vector<int>{83, 1, 30, 30, 2, 1, 3, 2, 2, 136, 206, 100, 300, 5, 5, 0, 0}));
}

TEST(UiPeerSettings, ValuesFollowTheUisRules) {
    PeerSettings s;
    // Sent as 83, the same value that the default settings give.
    s.utc_offset = 98;
    s.debug_gsensor = s.debug_gps = true;
    s.voltage = 4;
    s.acc_state = 0;
    s.rear_present = false;
    s.ldws_on_off = 1;
    s.ldws_speed = 2;
    s.f_frame = 0;
    auto m = startup_settings(s);
    // The default 17 messages plus one for each of the two debug switches.
    ASSERT_EQ(m.size(), 19u);
    // Gives the first message with this code, or -1 when there is none; no check below expects -1,
    // so a missing message fails.
    auto value_of = [&](int code) {
        for (const auto& x : m)
            if (x.code == code) return x.value;
        return -1;
    };
    EXPECT_EQ(value_of(MSG_UI_SET_TIMEZONE), 83);
    // Checked by index because the place matters: both debug messages come right after the first
    // message.
    EXPECT_EQ(m[1].code, MSG_UI_SET_DEBUG_GSENSOR);
    EXPECT_EQ(m[2].code, MSG_UI_SET_DEBUG_GPS);
    EXPECT_EQ(value_of(MSG_UI_SET_DEBUG_GPS), 1);
    // The values sent are not the raw fields: acc_state 0 goes out as 1, ldws_on_off 1 with
    // ldws_speed 2 as 3, and f_frame 0 as 15.
    EXPECT_EQ(value_of(MSG_UI_SET_ACC), 1);
    EXPECT_EQ(value_of(MSG_UI_SET_CHANNEL_COUNT), 1);
    EXPECT_EQ(value_of(MSG_LDWS_SET_ENABLE), 3);
    EXPECT_EQ(value_of(MSG_UI_SET_FRONT_FPS), 15);
}

TEST(UiPeerSettings, BoardStateGivesIgnitionAndRearCamera) {
    std::string root = zr::testing::make_board_root("uipeer");
    zr::testing::write_file(root + "/run/board.state", "ignition=0\nsupply=1\n");
    zr::testing::write_file(root + zr::board_contract::kRearCameraCheck, "0\n");
    PeerSettings s;
    settings_from_board(root, &s);
    EXPECT_EQ(s.acc_state, 0);
    EXPECT_FALSE(s.rear_present);
}

// The test's thread plays the recorder: it collects the handshake, sends its notices, collects the
// scenario's messages and then asks for the stop.
TEST(UiPeer, HandshakeScenarioActionsAndCloseReachTheRecorder) {
    std::string root = zr::testing::make_board_root("uipeer");
    msgq_init();
    // The recorder's own "waiting" notice, already queued: the peer drains it.
    msgq_send_code(MSG_TYPE_UI, MSG_UI_CFG_WAITING, 0, 0, "test", __LINE__);

    PeerOptions opt;
    opt.root = root;
    // The first code is among the start-up settings, so its value is replaced in place; the second
    // is not, so it adds a message at their end.
    opt.overrides = {{MSG_UI_SET_FRONT_FPS, 15}, {MSG_UI_SET_AUTOREC_OFF, 1}};
    std::string err;
    ASSERT_TRUE(parse_scenario("at 100ms manual-event\nat 150ms ldws on\nat 200ms ignition off\n",
                               &opt.scenario, &err));
    std::atomic<int> stop{0};
    int rc = -1;
    std::thread peer([&] { rc = run_ui_peer(opt, &stop); });

    std::vector<int> handshake;
    msgq_msg m;
    do {
        ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 0), 0);
        handshake.push_back(m.code);
        if (m.code == MSG_UI_SET_FRONT_FPS) {
            EXPECT_EQ(m.value, 15);
        }
    } while (m.code != MSG_UI_CFG_COMPLETE);
    EXPECT_EQ(handshake.size(), 17u + 1 + 1);  // the settings, the added 606, then 2000
    EXPECT_EQ(handshake[handshake.size() - 2], MSG_UI_SET_AUTOREC_OFF);
    // The UI's shared memory exists by then, zero-filled, for the recorder to attach.
    for (auto seg : {std::pair<int, size_t>{kOverlayShmKey, 20}, {kLaneShmKey, 364}}) {
        // Without IPC_CREAT this fails when the segment does not exist, and also when it is
        // smaller than the size asked for.
        int id = shmget(seg.first, seg.second, 0666);
        ASSERT_GE(id, 0) << seg.first;
        auto* p = static_cast<const uint8_t*>(shmat(id, nullptr, SHM_RDONLY));
        // shmat reports failure as -1 cast to a pointer, not as null.
        ASSERT_NE(p, (const void*)-1);
        EXPECT_EQ(std::count(p, p + seg.second, 0), (long)seg.second);
        shmdt(p);
    }
    msgq_send_code(MSG_TYPE_UI, MSG_UI_RECORDER_INITIALIZE, 0, 0, "test", __LINE__);
    msgq_send_code(MSG_TYPE_UI, MSG_UI_SWITCH_NOR_CFM, 0, 0, "test", __LINE__);

    // Then, in scenario order, the UI actions; the "drive" acknowledgement whenever the peer
    // sees the notice; 202 last once the peer is told to stop.
    std::vector<int> after;
    // Kept apart from the list because the acknowledgement may arrive before, between or after the
    // scenario's messages.
    bool acked = false;
    do {
        ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 0), 0);
        if (m.code == MSG_UI_SWITCH_NOR_CFM) {
            acked = true;
        } else {
            after.push_back(m.code);
            if (m.code == MSG_LDWS_SET_ENABLE) {
                EXPECT_EQ(m.value, 2);
            }
        }
        // The three are the manual event and the two messages that "ldws on" gives; the ignition
        // line gives none. Stopping earlier could bring 202 before the acknowledgement or an
        // action.
        if (acked && after.size() == 3) stop = 1;
    } while (m.code != MSG_RECORDER_CLOSE);
    EXPECT_TRUE(acked);
    // Board actions (the ignition) are not the peer's.
    EXPECT_EQ(after, (std::vector<int>{MSG_UI_MANUAL_EVENT, MSG_LDWS_SET_BEEP, MSG_LDWS_SET_ENABLE,
                                       MSG_RECORDER_CLOSE}));
    // rc is a plain int written by the peer's thread, so it may be read only after the join.
    peer.join();
    EXPECT_EQ(rc, 0);
    std::string log = zr::testing::read_file(root + "/run/uipeer.log");
    EXPECT_NE(log.find("sent 2000 0 (settings complete)"), std::string::npos) << log;
    EXPECT_NE(log.find("recv 2001 0"), std::string::npos) << log;
    // Here the search has to fail: 2000 is logged as sent but must not appear as received.
    EXPECT_EQ(log.find("recv 2000"), std::string::npos) << log;
    EXPECT_NE(log.find("sent 202 0 (close)"), std::string::npos) << log;
}
