/*
 * Drives the startup handshake, the command handler and the stop paths through real message queues
 * and a real configuration record, while the system actions go to a fake that logs them. A test
 * queues UI messages or builds one command by hand, runs the handler, then compares the joined
 * action log, the replies left on the queues and the stored settings. Paths that end the process
 * run in a forked child, where the exit status and the printed text carry the result. Memory is
 * copied at the fork but the queues are shared, so the parent can queue messages beforehand and
 * drain the child's replies afterwards.
 */
#include <sys/msg.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "child_run.h"
#include "fake_ops.h"
#include "msg_codes.h"
#include "msgq.h"
#include "seam.h"
#include "system/system_app.h"
#include "system/system_config.h"
#include "system/system_device.h"

using namespace rcore_test;

namespace {

// The part of a message that the tests compare, without its type or text. The equality operator
// lets whole vectors be compared, so order and number of messages count as well as their contents.
struct Sent {
    int code, value, spare;
    bool operator==(const Sent& o) const {
        return code == o.code && value == o.value && spare == o.spare;
    }
};

// Takes messages of one type until a receive returns nothing, keeping their order. Messages of
// other types stay queued, so UI replies and record messages can be checked separately.
std::vector<Sent> drain(long type) {
    std::vector<Sent> out;
    msgq_msg m;
    while (msgq_recv(&m, type, 1) > 0) out.push_back({m.code, m.value, m.spare});
    return out;
}

// Queues a message as the UI would. Text and value are alternatives: when text is given, the value
// is not sent.
void ui_send(int code, int value, const char* text = nullptr) {
    if (text)
        msgq_send_text(MSG_TYPE_SYSTEM, code, text, "test", __LINE__);
    else
        msgq_send_code(MSG_TYPE_SYSTEM, code, value, 0, "test", __LINE__);
}

// Builds a command in memory for a direct call to the handler, bypassing the queue. Fields not set
// here are zero, and text too long for the message is cut but still terminated.
msgq_msg cmd(int code, int value, const char* text = "") {
    msgq_msg m;
    memset(&m, 0, sizeof m);
    m.mtype = MSG_TYPE_SYSTEM;
    m.code = code;
    m.value = value;
    snprintf(m.text, sizeof m.text, "%s", text);
    return m;
}

class AppTest : public ::testing::Test {
  protected:
    // The fake actions are a fixture member, so they are already installed when this runs. The
    // board root comes first because the later steps work with files, and the profile is loaded
    // before the configuration record is initialised from it.
    void SetUp() override {
        root_ = zr::testing::make_board_root("app");
        DeviceConfigOpenFile((zr::testing::source_dir() + "/etc/DEV_TRX4870_HD4D1.cfg").c_str());
        SystemConfigInit();
        msgq_init();
        // Knobs and log are reset last, so an action triggered by the setup itself cannot appear
        // in a test's expected list.
        knobs() = Knobs();
        calls().clear();
    }
    std::string root_;
    zr::ScopedSeam<system_ops> ops_{system_set_ops, fake_ops()};
};

// --- Handshake --------------------------------------------------------------------------

TEST_F(AppTest, HandshakeAppliesTheScriptedUisSettingsAndDropsTheRest) {
    // The UI peer answers the recorder's 2000 the way the UI does, with a few codes that do
    // not belong to the handshake and a few out-of-range values mixed in.
    std::thread ui([] {
        msgq_msg m;
        // Tries at most 500 times with 10 ms between tries, about 5 seconds, which matches the
        // handshake limit set below and keeps the later join bounded.
        for (int i = 0; i < 500 && msgq_recv(&m, MSG_TYPE_UI, 1) <= 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m.code != MSG_UI_CFG_WAITING) return;
        // Order matters. Each out-of-range value follows a valid one for the same code, such as
        // 2003 with 40 and later with 98, so a missing range check would overwrite a value
        // asserted below. The entry with 2000 ends the handshake, and the one after it must still
        // be queued.
        const int seq[][2] = {
            {2003, 40}, {2016, 1}, {2017, 15},  {2018, 30},  {2028, 1},  {2002, 0},   {2013, 4},
            {2015, 3},  {2014, 2}, {7003, 120}, {7004, 230}, {7005, 50}, {7006, 350}, {7010, 4},
            {7011, 6},  {7007, 0}, {7002, 2},   {2023, 1},   {2021, 0},  {606, 1},    {2005, 0},
            {7008, 1},  {2026, 0}, {2003, 98},  {2017, 25},  {2028, 3},  {7004, 241}, {2015, 5},
            {9999, 1},  {2000, 0}, {2003, 12},  // after the handshake: left for the command loop
        };
        for (const auto& s : seq) ui_send(s[0], s[1]);
    });
    // Set before the call, since it bounds how long the handshake waits for the UI thread.
    system_set_handshake_timeout_ms(5000);
    SystemWaitingCfgComplete();
    ui.join();

    EXPECT_EQ(cfg_get_time_zone(), 40);
    EXPECT_EQ(cfg_get_rear_park_rec(), 1);
    EXPECT_EQ(cfg_get_front_fps(), 15);
    EXPECT_EQ(cfg_get_rear_fps(), 30);
    EXPECT_EQ(cfg_get_channel_count(), 1);
    EXPECT_EQ(cfg_get_acc(), 0);
    EXPECT_EQ(cfg_get_auto_rec_off(), 1);
    // The UI sent 2023 with 1, yet 2 is stored; the command table checks the same mapping.
    EXPECT_EQ(cfg_get_display_mode(), 2);
    EXPECT_EQ(cfg_get_parking_quality(0), 2);
    cfg_ldws l = cfg_get_ldws();
    EXPECT_EQ(l.top_line, 120);
    EXPECT_EQ(l.bottom_line, 230);
    EXPECT_EQ(l.left_tire, 50);
    EXPECT_EQ(l.right_tire, 350);
    EXPECT_EQ(l.left_offset, 4);
    EXPECT_EQ(l.right_offset, 6);
    EXPECT_EQ(l.calibrate, 1);
    EXPECT_EQ(l.enable, 2);
    EXPECT_EQ(l.calib_mode, 0);  // 7008 belongs to the command loop only
    EXPECT_EQ(cfg_get_app_started(), 0);
    // The three actions appear in the order in which 2013, 2015 and 2014 were sent. The later 2015
    // with 5 is out of range and must not add a fourth.
    EXPECT_EQ(joined(),
              "motion_set_sensitivity(4) gsensor_set_park_sensitivity(3) "
              "gsensor_set_sensitivity(2)");
    // The record holds the little-endian bytes at the record's own offsets.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(get_system_config());
    // The values checked here are all below 256, so the first byte at each offset holds the whole
    // number.
    EXPECT_EQ(b[143], 40);
    EXPECT_EQ(b[147], 15);
    EXPECT_EQ(b[3250], 120);
    EXPECT_EQ(b[3254], 230);
    EXPECT_EQ(b[131], 0);
    EXPECT_EQ(b[3286], 0);

    // Thirty of the 31 messages must be gone, including the unknown 9999. Only the one sent after
    // the end of the handshake may remain.
    auto rest = drain(MSG_TYPE_SYSTEM);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].code, 2003);
    EXPECT_EQ(rest[0].value, 12);
}

TEST_F(AppTest, HandshakeWithoutTheUiGoesOnWithDefaultsAfterItsBound) {
    system_set_handshake_timeout_ms(150);
    auto r = run_child([] {
        SystemWaitingCfgComplete();
        // The settings are checked inside the child because its copy of the record is not visible
        // to the parent; the exit status carries the answer back.
        _exit(cfg_get_acc() == 1 && cfg_get_front_fps() == 30 ? 0 : 1);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_NE(r.out.find("no MSG_UI_CFG_COMPLETE from the UI after 150 ms"), std::string::npos);
    // A loose ceiling: the wait itself is 150 ms, and the rest allows for a slow machine.
    EXPECT_LT(r.seconds, 3.0);
    // The request sent by the child outlives it in the queue. Exactly one is expected, so the
    // recorder must not repeat it while waiting.
    auto ui = drain(MSG_TYPE_UI);
    ASSERT_EQ(ui.size(), 1u);
    EXPECT_EQ(ui[0].code, MSG_UI_CFG_WAITING);
}

// --- Command loop -----------------------------------------------------------------------

struct AppCase {
    const char* name;
    int code, value;
    std::function<void()> state;  // knobs and record before the command
    // Compared as one string with the joined log, so a missing, extra or reordered action fails
    // the row.
    std::string calls;            // actions in order
    std::vector<Sent> ui;         // replies (type 2000)
    std::vector<Sent> record;     // type 600
    std::function<bool()> check;  // record afterwards
};

// The stop sequence shared by the plain and the driving stop. The parking row spells out its own
// list because motion detection is switched off between the suspend and the event reset, in the
// middle of this string.
const char* kStopCalls =
    "record_set_suspend(1) event_manager_reset() hal_display_set_onoff(0) hal_capture_stop_all() "
    "hal_encoder_stop() hal_encoder_reset()";
// The start sequence for a restart with value 1. A restart with value 0 has the same tail from
// hal_encoder_start on, but loads parameters and takes the rates instead of changing the mode
// twice.
const char* kFullStart =
    "EncoderVideoChangeMode(1) EncoderVideoChangeMode(1) hal_encoder_start() hal_capture_init(2) "
    "hal_capture_start(0) hal_capture_start(1) hal_capture_start(2) hal_capture_start(3) "
    "hal_display_set_decoder_source(0) hal_display_set_mode(0) hal_display_set_onoff(1)";

// Each row gives name, code, value, preparation, expected actions, UI replies, record messages and
// a final check. An empty list or string is an expectation too: nothing may be sent or called.
std::vector<AppCase> app_cases() {
    auto none = [] {};
    auto ok = [] { return true; };
    // Every stop row expects these two record messages in this order, the first with its spare
    // field set to 1.
    const std::vector<Sent> stop_msgs = {{602, 0, 1}, {605, 0, 0}};
    return {
        {"rec stop", 2005, 0, none, kStopCalls, {{2006, 0, 0}}, stop_msgs, ok},
        {"stop parking tells motion",
         2005,
         0,
         [] { knobs().mode = 0x20000000; },
         "record_set_suspend(1) motion_set_enable(0) event_manager_reset() "
         "hal_display_set_onoff(0) "
         "hal_capture_stop_all() hal_encoder_stop() hal_encoder_reset()",
         {{2006, 0, 0}},
         stop_msgs,
         ok},
        {"driving stop",
         2034,
         0,
         [] { cfg_set_acc(0); },
         kStopCalls,
         {{2035, 0, 0}},
         stop_msgs,
         [] { return cfg_get_acc() == 1; }},
        {"full restart",
         2007,
         1,
         none,
         (std::string("record_set_suspend(1) ") + kFullStart +
          " reset_system_mode() event_manager_reset()"),
         {},
         {{600, 0, 0}},
         ok},
        {"restart with the current parameters",
         2007,
         0,
         none,
         "record_set_suspend(1) EncoderVideoLoadParams() hal_encoder_take_rates(2) "
         "hal_encoder_start() hal_capture_init(2) hal_capture_start(0) hal_capture_start(1) "
         "hal_capture_start(2) hal_capture_start(3) hal_display_set_decoder_source(0) "
         "hal_display_set_mode(0) hal_display_set_onoff(1) reset_system_mode() "
         "event_manager_reset()",
         {},
         {{600, 0, 0}},
         ok},
        {"tv while running",
         2031,
         1,
         none,
         "hal_display_set_mode(1) hal_display_set_layout(0)",
         {{2032, 0, 0}},
         {},
         ok},
        {"lcd one channel",
         2031,
         0,
         [] { cfg_set_channel_count(1); },
         "hal_display_set_mode(0) hal_display_set_layout(1)",
         {{2032, 0, 0}},
         {},
         ok},
        {"tv while suspended", 2031, 1, [] { knobs().suspend = 1; }, "", {{2032, 0, 0}}, {}, ok},
        {"position none", 2048, 0, none, "", {{2048, 0, 0}}, {}, ok},
        {"position", 2048, 0, [] { knobs().position = 42; }, "", {{2048, 42, 0}}, {}, ok},
        {"pause idle", 2047, 0, none, "playback_set_state(1)", {}, {}, ok},
        {"pause playing",
         2047,
         0,
         [] { knobs().play_state = 1; },
         "playback_set_state(2)",
         {},
         {},
         ok},
        {"manual key", 2026, 0, none, "event_send_manual()", {}, {}, ok},
        {"manual key suspended", 2026, 0, [] { knobs().suspend = 1; }, "", {}, {}, ok},
        {"layout 1 stores 2",
         2023,
         1,
         none,
         "hal_display_set_layout(2)",
         {},
         {},
         [] { return cfg_get_display_mode() == 2; }},
        {"layout 7 keeps",
         2023,
         7,
         [] { cfg_set_display_mode(3); },
         "hal_display_set_layout(3)",
         {},
         {},
         [] { return cfg_get_display_mode() == 3; }},
        {"park quality 1",
         2021,
         1,
         none,
         "",
         {},
         {},
         [] {
             // With value 1 both cameras get quality 1, and the resolutions must end as 1 for
             // camera 0 and 2 for camera 1. The next row shows that value 3 gives quality 2 and
             // leaves a preset resolution of 9 untouched.
             return cfg_get_parking_quality(0) == 1 && cfg_get_parking_quality(1) == 1 &&
                    cfg_get_parking_resol(0) == 1 && cfg_get_parking_resol(1) == 2;
         }},
        {"park quality 3",
         2021,
         3,
         [] { cfg_set_parking_resol(0, 9); },
         "",
         {},
         {},
         [] { return cfg_get_parking_quality(0) == 2 && cfg_get_parking_resol(0) == 9; }},
        {"colour key on", 2030, 1, none, "colorkey(255,0,255)", {}, {}, ok},
        {"colour key off", 2030, 0, none, "colorkey(86,87,87)", {}, {}, ok},
        {"alpha", 2025, 1, none, "alpha_level(160) alpha_onoff(1)", {}, {}, ok},
        {"zoom", 2022, 1, none, "hal_display_set_zoom()", {}, {}, ok},
        {"zoom reset", 2022, 0, none, "hal_display_reset_zoom()", {}, {}, ok},
        {"time zone", 2003, 50, none, "", {}, {}, [] { return cfg_get_time_zone() == 50; }},
        {"time zone out of range",
         2003,
         98,
         [] { cfg_set_time_zone(7); },
         "",
         {},
         {},
         [] { return cfg_get_time_zone() == 7; }},
        {"negative time zone",
         2003,
         -1,
         [] { cfg_set_time_zone(7); },
         "",
         {},
         {},
         [] { return cfg_get_time_zone() == 7; }},
        {"fps 25 ignored",
         2017,
         25,
         [] { cfg_set_front_fps(30); },
         "",
         {},
         {},
         [] { return cfg_get_front_fps() == 30; }},
        {"lane row outside",
         7003,
         300,
         [] { cfg_set_ldws_top_line(10); },
         "",
         {},
         {},
         [] { return cfg_get_ldws().top_line == 10; }},
        {"lane column edge",
         7005,
         400,
         none,
         "",
         {},
         {},
         [] { return cfg_get_ldws().left_tire == 400; }},
        {"calib mode", 7008, 1, none, "", {}, {}, [] { return cfg_get_ldws_calib_mode() == 1; }},
        {"g-sensor same", 2014, 3, none, "", {}, {}, ok},
        {"g-sensor changed", 2014, 1, none, "gsensor_set_sensitivity(1)", {}, {}, ok},
        {"g-sensor out of range", 2014, 9, none, "", {}, {}, ok},
        {"seek", 2049, 50, none, "playback_seek_percent(50)", {}, {}, ok},
        {"seek out of range", 2049, 150, none, "", {}, {}, ok},
        {"live snapshot", 2065, 0, none, "snapshot_request(1,0)", {}, {}, ok},
        {"gps reopen", 2029, 0, none, "gps_request_reopen(0)", {}, {}, ok},
        {"switch to drive",
         2033,
         1,
         [] { cfg_set_acc(0); },
         "record_set_suspend(1) event_change_system_mode(0x20000000,1)",
         {},
         {},
         [] { return cfg_get_acc() == 1; }},
        {"park cfm resumes",
         2039,
         0,
         [] { knobs().suspend = 1; },
         "record_set_suspend(0)",
         {},
         {},
         [] { return knobs().suspend == 0; }},
        {"handshake-only code",
         2028,
         1,
         [] { cfg_set_channel_count(2); },
         "",
         {},
         {},
         [] { return cfg_get_channel_count() == 2; }},
        {"unknown code", 4242, 1, none, "", {}, {}, ok},
    };
}

// Runs all rows in one test from the same starting point. The checks do not abort the loop, so one
// failing row does not hide the others, and the row name marks which one failed.
TEST_F(AppTest, CommandTable) {
    for (const auto& c : app_cases()) {
        SystemConfigInit();
        // Two channels and acc 1 are the baseline the rows assume. The resets must come before the
        // row's own preparation, which may override them, as the one-channel LCD row does.
        cfg_set_channel_count(2);
        cfg_set_acc(1);
        knobs() = Knobs();
        calls().clear();
        // Emptied for each row so that messages left by an earlier one are not counted against
        // this one.
        drain(MSG_TYPE_UI);
        drain(MSG_TYPE_RECORD);
        c.state();
        msgq_msg m = cmd(c.code, c.value);
        app_handle_command(&m);
        EXPECT_EQ(joined(), c.calls) << c.name;
        EXPECT_EQ(drain(MSG_TYPE_UI), c.ui) << c.name;
        EXPECT_EQ(drain(MSG_TYPE_RECORD), c.record) << c.name;
        EXPECT_TRUE(c.check()) << c.name;
    }
}

TEST_F(AppTest, PlayerStartPassesTheFullPath) {
    // The prefix has 16 characters and 47 more are added, which makes 63, or 64 bytes with the
    // terminator. A smaller buffer on the way would shorten the path and fail the comparison.
    std::string path = "/mnt/SD0/normal/" + std::string(63 - 16, 'x');
    ASSERT_EQ(path.size(), 63u);
    ui_send(MSG_UI_PLAYER_START, 0, path.c_str());
    msgq_msg m;
    // This goes through the queue, unlike the command table, so the text is checked in transit as
    // well as in the handler.
    ASSERT_TRUE(app_next_command(&m, false));
    app_handle_command(&m);
    EXPECT_EQ(joined(), "playback_play_file(" + path + ")");
}

TEST_F(AppTest, PlayerCaptureWaitsForThePauseAtMostItsBound) {
    msgq_msg m = cmd(MSG_UI_PLAYER_CAPTURE, 3);
    app_handle_command(&m);
    EXPECT_EQ(joined(), "snapshot_request(0,3)");
    // The wait runs to its full bound here: 100 waits of 10 ms plus 250 ms make 1250 ms, as added
    // up by the fake. The snapshot is still requested.
    EXPECT_EQ(knobs().slept_ms, 100 * 10 + 250);
}

TEST_F(AppTest, RecordingStopWaitsBoundedAndKeepsCommandsThatArriveMeanwhile) {
    // The fake reports recording as active until three polls have passed, which stands for a file
    // that takes a moment to close.
    knobs().status = 1;
    knobs().status_clears_after = 3;
    ui_send(MSG_UI_SET_TIMEZONE, 9);
    msgq_msg m = cmd(MSG_UI_REC_STOP, 0);
    app_handle_command(&m);
    EXPECT_EQ(knobs().sleeps, 3 + 1);  // three polls, then the 200 ms encoder pause
    msgq_msg next;
    // The time zone command was queued before the stop began. Whatever the wait does with the
    // messages it meets, the next command read must return this one unchanged.
    ASSERT_TRUE(app_next_command(&next, false));
    EXPECT_EQ(next.code, MSG_UI_SET_TIMEZONE);
    EXPECT_EQ(next.value, 9);

    knobs() = Knobs();
    knobs().status = 1;  // never closes
    auto r = run_child([] {
        msgq_msg c = cmd(MSG_UI_REC_STOP, 0);
        app_handle_command(&c);
        // If recording never closes, the stop gives up after 251 polls and then makes the same
        // final pause, 252 sleeps in all. The count is tested in the child because the parent's
        // knobs do not change.
        _exit(knobs().sleeps == 251 + 1 ? 0 : 1);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_NE(r.out.find("Waiting TIMEOUT"), std::string::npos);
}

TEST_F(AppTest, CloseDuringALongStopIsHonoured) {
    knobs().status = 1;  // the record manager never closes
    // Another command is queued ahead of the close, so the waiting stop has to look past it to
    // find the close.
    ui_send(MSG_UI_SET_TIMEZONE, 9);
    ui_send(MSG_RECORDER_CLOSE, 0);
    auto r = run_child([] {
        msgq_msg c = cmd(MSG_UI_REC_STOP, 0);
        app_handle_command(&c);
        // Reached only if the handler returns. Status 0 therefore shows that the process ended
        // inside the stop.
        _exit(5);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_NE(r.out.find("dravix exits: close command"), std::string::npos) << r.out;
    // The process ends in the middle of the stop, so the confirmation to the UI must not appear in
    // the output.
    EXPECT_EQ(r.out.find("MSG_UI_REC_STOP_CFM"), std::string::npos);
}

TEST_F(AppTest, AppStartAsksForRecordingUnlessAutoRecordIsOff) {
    // The close is queued first so that the command loop ends as soon as it reads it. Should
    // AppStart return instead of exiting, run_child would give status 99.
    ui_send(MSG_RECORDER_CLOSE, 0);
    auto r = run_child([] { AppStart(); });
    EXPECT_TRUE(r.exited(0)) << r.out;
    auto rec = drain(MSG_TYPE_RECORD);
    // Later messages may follow the first, so only a minimum is required and only the first entry
    // is examined.
    ASSERT_GE(rec.size(), 1u);
    EXPECT_EQ(rec[0].code, MSG_RECORD_READY);

    // Set in the parent before the fork, so the second child starts with its own copy of this
    // setting.
    cfg_set_auto_rec_off(1);
    ui_send(MSG_RECORDER_CLOSE, 0);
    r = run_child([] { AppStart(); });
    EXPECT_TRUE(r.exited(0));
    rec = drain(MSG_TYPE_RECORD);
    ASSERT_GE(rec.size(), 1u);
    // The queue is still not empty in this case, but its first message must no longer be the
    // request to record.
    EXPECT_NE(rec[0].code, MSG_RECORD_READY);
}

// The count is 1 without a rear camera. With one, parking (first argument 0) still gives 1 until
// rear parking recording is enabled, and then 2.
TEST_F(AppTest, ChannelCountFollowsTheRearCameraAndParkingRule) {
    cfg_set_front_fps(15);
    cfg_set_rear_fps(30);
    knobs().rear = 0;
    SystemSetChannelCount(1, 1);
    EXPECT_EQ(cfg_get_channel_count(), 1);
    knobs().rear = 1;
    SystemSetChannelCount(0, 1);  // parking without rear recording
    EXPECT_EQ(cfg_get_channel_count(), 1);
    cfg_set_rear_park_rec(1);
    SystemSetChannelCount(0, 1);
    EXPECT_EQ(cfg_get_channel_count(), 2);
    // Different rates for front and rear show which camera each one reached: 15 for camera 0 and
    // 30 for camera 1.
    EXPECT_EQ(cfg_get_record_fps(0), 15);
    EXPECT_EQ(cfg_get_parking_fps(1), 30);
}

TEST_F(AppTest, RearCameraCheckNodeIsReadAsANumber) {
    std::string node = root_ + zr::board_contract::kRearCameraCheck;
    // The trailing newline must not disturb the number. A node that does not exist counts as not
    // connected, the same as 0.
    zr::testing::write_file(node, "1\n");
    EXPECT_EQ(rear_camera_is_connected(), 1);
    zr::testing::write_file(node, "0\n");
    EXPECT_EQ(rear_camera_is_connected(), 0);
    unlink(node.c_str());
    EXPECT_EQ(rear_camera_is_connected(), 0);
}

}  // namespace
