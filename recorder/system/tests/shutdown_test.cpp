/*
 * Drives each way the recorder can end (close command, power-off, termination signal, fatal
 * signal) in a child process, since these paths finish by exiting. The parent sets the knobs and
 * the fake table first, and the child starts with them. Afterwards the parent checks the exit
 * status, the order of the CALL and log lines in the child's output, and the messages left in the
 * queues. Reading a queue empties it, so what one case leaves behind must be drained before the
 * next. The end of the file covers the VM settings written at start-up.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "child_run.h"
#include "fake_ops.h"
#include "msg_codes.h"
#include "msgq.h"
#include "system/system_config.h"
#include "system/system_device.h"
#include "system/system_manager.h"
#include "system/system_signal.h"

using namespace rcore_test;
using zr::testing::read_file;

namespace {

// Drains one message type and packs code and spare into one number: code 602 with spare 1 gives
// 6021, code 605 with spare 0 gives 6050. The queue is empty afterwards, so a second call for the
// same type gives an empty list.
std::vector<int> codes(long type) {
    std::vector<int> out;
    msgq_msg m;
    while (msgq_recv(&m, type, 1) > 0) out.push_back(m.code * 10 + m.spare);
    return out;
}

// Position of each needle in `out`, in order; fails when one is missing or out of order.
void expect_in_order(const std::string& out, const std::vector<std::string>& needles) {
    size_t at = 0;
    for (const auto& n : needles) {
        size_t p = out.find(n, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << n << "\n" << out;
        // The search goes on behind the match, so a needle listed twice must occur twice. The
        // assertion leaves only this helper, and the calling test runs on.
        at = p + n.size();
    }
}

// Counts plain substrings, so a needle that is the start of a longer number matches that too. Add
// the newline where it matters.
int count(const std::string& out, const std::string& what) {
    int n = 0;
    for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) n++;
    return n;
}

// Gives each test a fresh board root, loaded configuration, usable queues, default knobs and its
// own operations table. The table is a member, so it lives as long as the test that handed out its
// address.
class ShutdownTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = zr::testing::make_board_root("shut");
        // The profile comes from the source tree, while the files the tests read back lie under
        // the new root.
        DeviceConfigOpenFile((zr::testing::source_dir() + "/etc/DEV_TRX4870_HD4D1.cfg").c_str());
        SystemConfigInit();
        msgq_init();
        knobs() = Knobs();
        ops_ = fake_ops();
        // Replaces the counting sleep with one that prints, so the waits of a child can be counted
        // from its output. It does not touch the knobs, so status_clears_after has no effect with
        // this entry.
        ops_.sleep_ms = [](int ms) { printf("SLEEP %d\n", ms); };
        system_set_ops(&ops_);
    }
    std::string root_;
    system_ops ops_;
};

TEST_F(ShutdownTest, CloseCommandEndsRecordingBeforeTheEncoderAndExitsZero) {
    auto r = run_child([] { SystemClose(2); });
    EXPECT_TRUE(r.exited(0)) << r.out;
    expect_in_order(
        r.out, {"CALL alpha_onoff(0)", "[SYSTEM] Waiting for recording module closing : record:0",
                "[SYSTEM] Waiting for recording module closing : record:0",
                "CALL stop_device_threads()", "CALL EncoderVideoStopAll()", "close capture/encoder",
                "CALL speaker_enable(0)", "dravix exits: close command"});
    // The status is 0 from the start, so both recording waits end without a single sleep.
    EXPECT_EQ(count(r.out, "SLEEP"), 0);
    EXPECT_EQ(count(r.out, "CALL playback_stop()"), 0);  // nothing plays: no 2046 to the UI
    EXPECT_EQ(codes(MSG_TYPE_RECORD), (std::vector<int>{6021, 6050}));
    EXPECT_EQ(codes(MSG_TYPE_DISK), (std::vector<int>{1040}));
    EXPECT_TRUE(codes(MSG_TYPE_PLAY_AUDIO).empty());
    EXPECT_TRUE(codes(MSG_TYPE_UI).empty());
}

// The status stays at 3, so the wait has to run out: 60 sleeps of 100 ms, 6 seconds in all. The
// close then goes on to its normal end with status 0.
TEST_F(ShutdownTest, CloseWhileTheRecordManagerNeverClosesIsBounded) {
    knobs().status = 3;
    auto r = run_child([] { SystemClose(2); });
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_EQ(count(r.out, "SLEEP 100"), 60);
    EXPECT_EQ(count(r.out, "record:0x3"), 2);
    EXPECT_NE(r.out.find("dravix exits: close command"), std::string::npos);
}

// Threads still calling the drivers (playback readers, the lane, motion, GPS and stamp
// threads) while exit() destroys the static objects under them was a use after free, and a
// close while a recording played hung: every path ends them, after the recording closed and
// before the encoder stops.
TEST_F(ShutdownTest, EveryClosePathStopsPlaybackAndTheDeviceThreadsFirst) {
    // The lambdas capture nothing and so fit the plain function pointer. Everything they need
    // comes from the knobs and the table set before the child starts.
    struct Case {
        const char* name;
        void (*close)();
        const char* exit_line;
    } cases[] = {
        {"close", [] { SystemClose(2); }, "dravix exits: close command"},
        {"power-off", [] { SystemPowerOff(2); }, "dravix exits: power-off command"},
        {"SIGTERM",
         [] {
             SystemEarlyInit();
             raise(SIGTERM);
             // Keeps this thread in place while the close runs elsewhere. The process ends through
             // the close, not by a return from here.
             for (;;) pause();
         },
         "dravix exits: signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes a recording appear to play, so playback_stop must be called. With the default -1
        // the close command leaves it out.
        knobs().play_state = 1;
        auto r = run_child(c.close);
        EXPECT_TRUE(r.exited(0)) << r.out;
        expect_in_order(r.out, {"CALL playback_stop()", "CALL stop_device_threads()",
                                "CALL EncoderVideoStopAll()", c.exit_line});
        // The results are thrown away on purpose: this empties the queues, so the messages of one
        // case do not pile up for the next.
        codes(MSG_TYPE_RECORD);
        codes(MSG_TYPE_DISK);
        codes(MSG_TYPE_PLAY_AUDIO);
        codes(MSG_TYPE_UI);
    }
}

TEST_F(ShutdownTest, PowerOffSwitchesTheRearCameraOffAndTellsTheUi) {
    // Starts as on, so the "0" read back at the end proves that the power-off wrote it.
    zr::testing::write_file(root_ + zr::board_contract::kRearCameraPower, "1\n");
    knobs().status = 1;
    auto r = run_child([] { SystemPowerOff(2); });
    EXPECT_TRUE(r.exited(0)) << r.out;
    expect_in_order(r.out, {"CALL alpha_onoff(0)", "[SYSTEM] Waiting for recording module closing",
                            "CALL EncoderVideoStopAll()", "[SYSTEM] Recorder  closing",
                            "dravix exits: power-off command"});
    // Status 1 never clears, so the wait runs out after 6000 sleeps of 1 ms, the same 6 seconds as
    // the close command with its longer steps. The newline keeps "SLEEP 100" from being counted.
    EXPECT_EQ(count(r.out, "SLEEP 1\n"), 6000);
    EXPECT_EQ(read_file(root_ + zr::board_contract::kRearCameraPower), "0\n");
    EXPECT_EQ(codes(MSG_TYPE_PLAY_AUDIO), (std::vector<int>{19040}));
    EXPECT_EQ(codes(MSG_TYPE_RECORD), (std::vector<int>{6021, 6050}));
    EXPECT_EQ(codes(MSG_TYPE_DISK), (std::vector<int>{1040}));
    // Code 2012 with spare 0, the one message the UI gets on this path. The close command sends it
    // none.
    EXPECT_EQ(codes(MSG_TYPE_UI), (std::vector<int>{20120}));
}

TEST_F(ShutdownTest, TerminationSignalRunsTheCloseOnANormalThread) {
    auto r = run_child([] {
        SystemEarlyInit();
        raise(SIGTERM);
        for (;;) pause();
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    expect_in_order(r.out, {"START : sig_handler", "sig_handler : SIGTERM\n", "END : sig_handler",
                            "[SYSTEM] Recorder  SIGNAL", "CALL EncoderVideoStopAll()",
                            "[SYSTEM] Recorder  closing", "dravix exits: signal"});
    EXPECT_EQ(codes(MSG_TYPE_PLAY_AUDIO), (std::vector<int>{19040}));
    EXPECT_EQ(codes(MSG_TYPE_RECORD), (std::vector<int>{6021, 6050}));
    EXPECT_TRUE(codes(MSG_TYPE_DISK).empty());  // the disk manager is not told
    // A real time limit: the fake sleeps return at once, so a slow run means something else
    // blocked.
    EXPECT_LT(r.seconds, 10.0);
}

TEST_F(ShutdownTest, FatalSignalDoesOnlySafeWorkAndExitsZero) {
    knobs().status = 1;
    knobs().status_clears_after = -1;
    auto r = run_child([] {
        SystemEarlyInit();
        // Recording closes a moment after the fault: the handler waits for it.
        knobs().status = 0;
        raise(SIGSEGV);
        // Reached only if the handler returns. Exit status 0 therefore shows that the handler
        // itself ended the process.
        _exit(7);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    expect_in_order(r.out, {"sig_handler : SIGSEGV", "[SYSTEM] Recorder  SIGNAL",
                            "[SYSTEM] Recorder  closing"});
    // Unlike a termination signal, a fatal one does not go through the encoder stop. Only the
    // messages to audio and recording and the log lines are expected.
    EXPECT_EQ(r.out.find("CALL EncoderVideoStopAll()"), std::string::npos);
    EXPECT_EQ(codes(MSG_TYPE_PLAY_AUDIO), (std::vector<int>{19040}));
    EXPECT_EQ(codes(MSG_TYPE_RECORD), (std::vector<int>{6021, 6050}));
}

TEST_F(ShutdownTest, SecondSignalDoesNotStartASecondClose) {
    auto r = run_child([] {
        // The callbacks are installed directly instead of through SystemEarlyInit, so the test's
        // own close can raise the second signal at a known moment.
        signal_set_fatal_callback(SystemSignalFatal);
        signal_set_exit_callback([] {
            raise(SIGINT);  // arrives while the first close runs
            printf("first close\n");
            fflush(stdout);
            _exit(0);
        });
        raise(SIGTERM);
        for (;;) pause();
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    // One start line for two signals: SIGINT, raised inside the first close, did not enter the
    // handling again.
    EXPECT_EQ(count(r.out, "START : sig_handler"), 1) << r.out;
    EXPECT_NE(r.out.find("first close"), std::string::npos);
}

TEST_F(ShutdownTest, TerminationSignalDuringTheCloseCommandIsIgnored) {
    // A recording that is still open makes the close wait, and without a wait the replaced sleep
    // would never run. The first sleep then raises SIGTERM in the middle of the close command.
    knobs().status = 1;
    ops_.sleep_ms = [](int) {
        static bool once = false;
        if (!once) raise(SIGTERM);
        once = true;
    };
    // Called again because the table was changed after SetUp had handed it over.
    system_set_ops(&ops_);
    auto r = run_child([] {
        SystemEarlyInit();
        SystemClose(2);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_NE(r.out.find("dravix exits: close command"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Recorder  SIGNAL"), std::string::npos) << r.out;
    // One pair of messages: a second close started by the signal would have queued another.
    EXPECT_EQ(codes(MSG_TYPE_RECORD), (std::vector<int>{6021, 6050}));
}

// Both functions run in start-up order and the files are read only afterwards, so the values are
// those that stand after the second call. The files lie under the board root, not in the machine's
// real /proc and /sys.
TEST_F(ShutdownTest, VmTunablesEndAtTheLaterValues) {
    auto r = run_child([] {
        SystemEarlyInit();
        SystemSetVmTunables();
        _exit(0);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
    std::string vm = root_ + "/proc/sys/vm/";
    EXPECT_EQ(read_file(vm + "vfs_cache_pressure"), "1\n");
    EXPECT_EQ(read_file(vm + "dirty_expire_centisecs"), "500\n");
    EXPECT_EQ(read_file(vm + "dirty_writeback_centisecs"), "500\n");
    EXPECT_EQ(read_file(vm + "min_free_kbytes"), "4096\n");
    EXPECT_EQ(read_file(root_ + "/sys/block/mmcblk0/queue/scheduler"), "noop\n");
}

}  // namespace
