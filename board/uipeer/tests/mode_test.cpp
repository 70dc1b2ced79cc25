// The peer's ignition debounce and the commands of its mode changes.
#include "mode.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "board_fixture.h"
#include "msg_codes.h"
#include "msgq.h"
#include "scenario_clock.h"

using namespace zr::board;

// Runs each row of samples through a fresh debounce that starts with the ignition on, and compares
// the indexes at which sample() returned true.
TEST(IgnitionDebounce, AChangeCountsAfterThreeDifferingSamplesASecondApart) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int64_t>> samples;  // ignition, time
        std::vector<int> confirmed_at;                 // indexes of the confirming samples
    };
    // The sample at time 0 counts because the last sample time starts far in the past. In "too
    // close together" 500 and 900 are rejected, as neither is more than 950 ms after 0, so 1900
    // brings the count only to 2. In "unknown is not counted" the -1 neither adds to the count nor
    // resets it, so the third off sample, index 3, confirms.
    const Case cases[] = {
        {"three off samples", {{0, 0}, {0, 1000}, {0, 2000}}, {2}},
        {"too close together", {{0, 0}, {0, 500}, {0, 900}, {0, 1900}}, {}},
        {"a flicker resets the count", {{0, 0}, {0, 1000}, {1, 2000}, {0, 3000}, {0, 4000}}, {}},
        {"unknown is not counted", {{0, 0}, {-1, 1000}, {0, 2000}, {0, 3000}}, {3}},
        {"same as confirmed", {{1, 0}, {1, 1000}, {1, 2000}, {1, 3000}}, {}},
        // Parked, the same ignition gives no second switch; a change back counts again.
        {"the new state holds",
         {{0, 0}, {0, 1000}, {0, 2000}, {0, 3000}, {0, 4000}, {0, 5000}, {0, 6000}},
         {2}},
        {"and changes back",
         {{0, 0}, {0, 1000}, {0, 2000}, {1, 3000}, {1, 4000}, {1, 5000}},
         {2, 5}},
    };
    for (const Case& c : cases) {
        IgnitionDebounce d(1);
        std::vector<int> confirmed;
        for (size_t i = 0; i < c.samples.size(); ++i)
            if (d.sample(c.samples[i].first, c.samples[i].second)) confirmed.push_back(int(i));
        EXPECT_EQ(confirmed, c.confirmed_at) << c.name;
        // Every confirmation flips the state, which began as 1: an odd number of them leaves 0, an
        // even number 1.
        EXPECT_EQ(d.state(), c.confirmed_at.size() % 2 ? 0 : 1) << c.name;
    }
}

TEST(ModeSwitch, CommandsFollowTheRecorderStateAndTheRearParkingSetting) {
    // The two settings differ in park_r_rec alone, so a difference in the commands comes from that
    // field.
    PeerSettings rear_on, rear_off;
    rear_off.park_r_rec = 0;
    const ModeView ready_drive{true, 1}, ready_park{true, 2}, not_ready{false, 0};
    using V = std::vector<PeerMessage>;
    // Reduces the messages to pairs of code and value, which can be compared with the literal
    // lists below.
    auto codes = [](const V& v) {
        std::vector<std::pair<int, int>> out;
        for (const PeerMessage& m : v) out.emplace_back(m.code, m.value);
        return out;
    };
    using P = std::vector<std::pair<int, int>>;
    // The codes are written as numbers, not by their constants, so a changed constant fails here
    // too.
    EXPECT_EQ(codes(mode_switch(false, ready_drive, rear_on)), (P{{2033, 0}}));
    EXPECT_EQ(codes(mode_switch(false, ready_drive, rear_off)), (P{{2023, 2}, {2038, 1}}));
    EXPECT_EQ(codes(mode_switch(false, not_ready, rear_on)), (P{{2008, 1}}));
    EXPECT_EQ(codes(mode_switch(false, not_ready, rear_off)), (P{{2038, 0}}));
    EXPECT_EQ(codes(mode_switch(false, ready_park, rear_on)), P{});
    EXPECT_EQ(codes(mode_switch(true, ready_park, rear_on)), (P{{2033, 1}}));
    EXPECT_EQ(codes(mode_switch(true, ready_park, rear_off)), (P{{2034, 0}}));
    // Readiness is checked before the rear setting when the ignition is on, so 2009 does not
    // depend on that setting.
    EXPECT_EQ(codes(mode_switch(true, not_ready, rear_on)), (P{{2009, 1}}));
    EXPECT_EQ(codes(mode_switch(true, ready_drive, rear_on)), P{});
    EXPECT_EQ(codes(rear_camera_change(ready_drive)), (P{{2005, 0}, {2007, 1}}));
    EXPECT_EQ(codes(rear_camera_change(not_ready)), (P{{2007, 1}}));
}

// The test's thread plays the recorder while the peer runs on another; each blocking receive keeps
// the two in step.
TEST(UiPeerMode, IgnitionOffSwitchesToParkingOnceAndWaitsForTheConfirmation) {
    std::string root = zr::testing::make_board_root("uipeer");
    // A scenario clock 20 times faster, so the debounce's seconds pass quickly.
    ASSERT_TRUE(
        ScenarioClock(ScenarioClock::monotonic_ns(), 20.0).save(root + "/run/scenario.clock"));
    zr::testing::write_file(root + "/run/board.state", "ignition=1\n");
    msgq_init();
    PeerOptions opt;
    opt.root = root;
    std::atomic<int> stop{0};
    std::thread peer([&] { run_ui_peer(opt, &stop); });
    // Skips the start-up settings, whose content is not this test's concern, up to the message
    // that completes them.
    msgq_msg m;
    do ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 0), 0);
    while (m.code != MSG_UI_CFG_COMPLETE);
    // Ready has to come before the ignition changes: for a recorder that is not ready
    // mode_switch() would choose 2008 with value 1 instead of 2033 with 0.
    msgq_send_code(MSG_TYPE_UI, MSG_UI_REC_READY, 0, 0, "test", __LINE__);
    msgq_send_code(MSG_TYPE_UI, MSG_UI_SWITCH_NOR_CFM, 0, 0, "test", __LINE__);
    // Waiting for the acknowledgement makes sure that the peer has handled the driving notice
    // before the ignition file changes.
    ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 0), 0);
    EXPECT_EQ(m.code, MSG_UI_SWITCH_NOR_CFM);  // the acknowledgement

    zr::testing::write_file(root + "/run/board.state", "ignition=0\n");
    ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 0), 0);
    EXPECT_EQ(m.code, MSG_UI_SWITCH_RECMODE);
    EXPECT_EQ(m.value, 0);
    msgq_send_code(MSG_TYPE_UI, MSG_UI_SWITCH_PARK_CFM, 0, 0, "test", __LINE__);
    ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 0), 0);
    EXPECT_EQ(m.code, MSG_UI_SWITCH_PARK_CFM);
    // A mismatch notice while parked is answered with the switch again (that the same
    // ignition gives no second switch is the debounce's, on its own clock above).
    msgq_send_code(MSG_TYPE_UI, MSG_UI_ACC_NOTEQUAL, 0, 0, "test", __LINE__);
    ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 0), 0);
    EXPECT_EQ(m.code, MSG_UI_SWITCH_RECMODE);
    EXPECT_EQ(m.value, 0);
    stop = 1;
    // Joined before the log is read, so the peer has finished writing to it.
    peer.join();
    std::string log = zr::testing::read_file(root + "/run/uipeer.log");
    EXPECT_NE(log.find("ignition off"), std::string::npos);
    int parks = 0;
    for (size_t at = log.find("sent 2033 0"); at != std::string::npos;
         at = log.find("sent 2033 0", at + 1))
        ++parks;
    EXPECT_EQ(parks, 2) << log;  // the ignition's and the mismatch's
}
