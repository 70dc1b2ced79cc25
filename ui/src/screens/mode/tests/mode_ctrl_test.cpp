#include "screens/mode/mode_ctrl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/sysinfo.h"
#include "board_contract.h"
#include "board_fixture.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screens/mode/tests/driving_state.h"
#include "ui_env.h"
#include "wait_until.h"

namespace {

using Commands = std::vector<std::pair<int, int>>;

// "/bin/echo VALUE > NODE" as the mode controller runs it under the test's path prefix "/b".
std::string boardEcho(const char* value, const char* node) {
    return std::string("/b/bin/echo ") + value + " > /b" + node;
}

// A recorder that answers each command as the real one does, from the worker's own waits:
// every sleep of the UI first hands the queued commands to it, so the test runs at the
// worker's pace and never on the clock.
struct FakeRecorder {
    Commands received;
    std::vector<std::string> shell;
    int ignore = 0;              // this many commands get no answer
    int secondWaits = 0;         // the UI's 1 s sleeps (the player wait's steps)
    int playerEndsAfter = -1;    // the player ends after this many of them
    std::map<int, int> takesMs;  // a command is answered after this much of the UI's sleeps
    // Commands that get an answer, as taken off the queue, the answers and each "touch on".
    std::vector<std::string> timeline;
    std::mutex mu;
    std::deque<std::pair<int, int>> pending;  // taken, not yet handled
    bool inHand = false;                      // the front command's time runs
    int leftMs = 0;

    void pump() {
        msgq_msg m{};
        while (msgq_recv(&m, MSG_TYPE_SYSTEM, 1) > 0) {
            std::lock_guard<std::mutex> lock(mu);
            received.push_back({m.code, m.value});
            if (ignore > 0) {
                ignore--;
                continue;
            }
            if (!answers(m.code, m.value).empty()) timeline.push_back(std::to_string(m.code));
            pending.push_back({m.code, m.value});
        }
        // One command at a time, in order, as the recorder's command loop handles them.
        while (!pending.empty()) {
            const std::pair<int, int> c = pending.front();
            if (takesMs.count(c.first)) {
                if (!inHand) {
                    inHand = true;
                    leftMs = takesMs[c.first];
                }
                if (leftMs > 0) return;
                inHand = false;
            }
            pending.pop_front();
            // Answered without the lock: an answer may run commands of its own.
            for (const char* status : answers(c.first, c.second)) {
                {
                    std::lock_guard<std::mutex> lock(mu);
                    timeline.push_back(status);
                }
                if (modeCtrl) modeCtrl->runRecordEvent(status, "");
            }
        }
    }
    // The UI slept `ms`: the command in hand goes on for that long.
    void elapse(unsigned ms) { leftMs = std::max(0, leftMs - int(ms)); }
    static std::vector<const char*> answers(int code, int value) {
        switch (code) {
            case MSG_UI_REC_STOP:
                return {"stopcfm"};
            case MSG_UI_REC_RESTART:
                return {"ready", "startcfm"};
            case MSG_UI_REC_RESTART_ACC_ON:
                return {"ready", "drive"};
            case MSG_UI_REC_RESTART_ACC_OFF:
            case MSG_UI_REC_RESTART_NORMAL:
            case MSG_UI_PARKING_START:
                return {"ready", "parking"};
            case MSG_UI_SWITCH_RECMODE:
                return {value ? "drive" : "parking"};
            case MSG_UI_DRIVING_STOP:
                return {"rrestartcfm"};
            case MSG_UI_DRIVING_START:
                return {"drive"};
        }
        return {};
    }
};
FakeRecorder* recorder = nullptr;

struct ModeFixture : ::testing::Test {
    SystemMsgQ q;
    FakeRecorder rec;
    ui_env env = uiDefaultEnv();

    void SetUp() override {
        zr::testing::make_board_root("mode");
        q.open();
        systemMsgQ = &q;
        recorder = &rec;
        env.sleep_ms = [](unsigned ms) {
            if (ms == 1000 && ++recorder->secondWaits == recorder->playerEndsAfter)
                modeCtrl->setPlayerActive(false);
            recorder->elapse(ms);
            recorder->pump();
            std::this_thread::yield();
        };
        env.run_shell = [](const std::string& cmd) {
            std::lock_guard<std::mutex> lock(recorder->mu);
            recorder->shell.push_back(cmd);
            if (cmd == boardEcho("i", zr::board_contract::kTouchSwitch))
                recorder->timeline.push_back("touch on");
            return 0;
        };
        env.path = [](const std::string& p) { return "/b" + p; };
        uiSetEnv(&env);
        setDrivingState();
        liveVisible = 1;
    }
    void TearDown() override {
        mode.reset();
        uiSetEnv(nullptr);
        systemMsgQ = nullptr;
        recorder = nullptr;
    }
    // Touch back on ("i") once per handled event: the end of each event's frame.
    int touchOns() {
        std::lock_guard<std::mutex> lock(rec.mu);
        int n = 0;
        for (const std::string& c : rec.shell)
            if (c == boardEcho("i", zr::board_contract::kTouchSwitch)) n++;
        return n;
    }
    void runEvents(std::initializer_list<int> events) {
        if (!mode) mode = std::make_unique<ModeCtrl>();
        int before = touchOns();
        for (int e : events) mode->postModeEvent(e);
        zr::testing::wait_until([&] { return touchOns() >= before + int(events.size()); }, 20000,
                                1);
        ASSERT_EQ(touchOns(), before + int(events.size()));
        rec.pump();
    }
    std::unique_ptr<ModeCtrl> mode;
};

struct SequenceCase {
    const char* what;
    int event;
    int ready, driveMode, acc, parkRearRec, cameraChanged;
    Commands expected;
};

TEST_F(ModeFixture, EachEventSendsItsCommandSequence) {
    const SequenceCase cases[] = {
        {"parking, rear recorded",
         MODE_ACCLO,
         1,
         1,
         0,
         1,
         0,
         {{MSG_UI_SET_ALPHA, 0}, {MSG_UI_SWITCH_RECMODE, 0}}},
        {"parking, front only",
         MODE_ACCLO,
         1,
         1,
         0,
         0,
         0,
         {{MSG_UI_SET_ALPHA, 0}, {MSG_UI_SET_DISPLAY_MODE, 2}, {MSG_UI_PARKING_START, 1}}},
        {"parking, recorder not ready",
         MODE_ACCLO,
         0,
         1,
         0,
         1,
         0,
         {{MSG_UI_SET_ALPHA, 0}, {MSG_UI_REC_RESTART_ACC_OFF, 1}}},
        {"parking, not ready, front only",
         MODE_ACCLO,
         0,
         1,
         0,
         0,
         0,
         {{MSG_UI_SET_ALPHA, 0}, {MSG_UI_PARKING_START, 0}}},
        {"parking already", MODE_ACCLO, 1, 2, 0, 1, 0, {}},
        {"driving, rear recorded", MODE_ACCHI, 1, 2, 1, 1, 0, {{MSG_UI_SWITCH_RECMODE, 1}}},
        {"driving, rear was off",
         MODE_ACCHI,
         1,
         2,
         1,
         0,
         0,
         {{MSG_UI_SET_ALPHA, 0}, {MSG_UI_DRIVING_STOP, 0}, {MSG_UI_DRIVING_START, 0}}},
        {"driving, recorder not ready",
         MODE_ACCHI,
         0,
         2,
         1,
         1,
         0,
         {{MSG_UI_REC_RESTART_ACC_ON, 1}}},
        {"driving already", MODE_ACCHI, 1, 1, 1, 1, 0, {}},
        {"menu opens",
         MODE_STOP,
         1,
         1,
         1,
         1,
         0,
         {{MSG_UI_SET_COLORKEY, 1}, {MSG_UI_SET_ALPHA, 0}, {MSG_UI_REC_STOP, 0}}},
        {"menu opens, not ready", MODE_STOP, 0, 1, 1, 1, 0, {}},
        {"return, frame rate changed", MODE_START, 1, 1, 1, 1, 1, {{MSG_UI_REC_RESTART, 1}}},
        {"return, not ready", MODE_START, 0, 1, 1, 1, 0, {{MSG_UI_REC_RESTART, 0}}},
        {"return, ready", MODE_START, 1, 1, 1, 1, 0, {}},
        {"mode mismatch, ignition on", MODE_ACCNOTEQUAL, 1, 1, 1, 1, 0, {}},
        {"mode mismatch, ignition off",
         MODE_ACCNOTEQUAL,
         1,
         1,
         0,
         1,
         0,
         {{MSG_UI_SWITCH_RECMODE, 0}}},
        {"rear camera out",
         MODE_RCAMOUT,
         1,
         1,
         1,
         1,
         0,
         {{MSG_UI_REC_STOP, 0}, {MSG_UI_REC_RESTART, 1}}},
        {"rear camera in, not ready", MODE_RCAMIN, 0, 1, 1, 1, 0, {{MSG_UI_REC_RESTART, 1}}},
    };
    for (const SequenceCase& c : cases) {
        recordingActive = c.ready;
        recordMode = c.driveMode;
        accState = c.acc;
        getSysInfoRecord()->park_r_rec = c.parkRearRec;
        cameraSettingChanged = c.cameraChanged;
        alphaCache = 1;
        rec.received.clear();
        runEvents({c.event});
        EXPECT_EQ(rec.received, c.expected) << c.what;
        EXPECT_EQ(cameraSettingChanged.load(), 0) << c.what;
    }
}

TEST_F(ModeFixture, RearCameraEventsTellTheLiveScreenAndRestartTheCapture) {
    std::vector<bool> told;
    mode = std::make_unique<ModeCtrl>();
    mode->rearCameraSignal.connect([&](bool plugged) { told.push_back(plugged); });
    runEvents({MODE_RCAMOUT, MODE_RCAMIN});
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    bool aliveCleared = false;
    for (const std::string& c : rec.shell)
        aliveCleared |= c == boardEcho("0", zr::board_contract::kRearCameraAlive);
    EXPECT_TRUE(aliveCleared);
}

// Events are handled one after another: the second starts only once the recorder confirmed
// the first, and a lost confirmation holds the queue (and the touch panel) only for a while.
TEST_F(ModeFixture, ALostConfirmationEndsAfterItsBoundAndTheNextEventRuns) {
    recordMode = 1;
    accState = 0;
    rec.ignore = 2;  // the alpha and the parking switch: no "parking" comes
    runEvents({MODE_ACCLO, MODE_ACCHI});
    EXPECT_EQ(
        rec.received,
        (Commands{{MSG_UI_SET_ALPHA, 0}, {MSG_UI_SWITCH_RECMODE, 0}, {MSG_UI_SWITCH_RECMODE, 1}}));
    std::lock_guard<std::mutex> lock(rec.mu);
    EXPECT_EQ(rec.shell.back(),
              boardEcho("i", zr::board_contract::kTouchSwitch));  // touch on at the end
}

// The recorder's stop may take a minute before it confirms, and it handles the next command only
// after: the wait for it covers that (within one event and from one event to the next), and a
// confirmation later still never passes for the next command's.
TEST_F(ModeFixture, ASlowStopIsWaitedForAndItsConfirmationAnswersOnlyTheStop) {
    const std::string stop = std::to_string(MSG_UI_REC_STOP);
    const std::string restart = std::to_string(MSG_UI_REC_RESTART);
    const struct {
        const char* what;
        std::initializer_list<int> events;
        std::map<int, int> takesMs;
        std::vector<std::string> timeline;
    } cases[] = {
        {"rear camera out: stop, then restart",
         {MODE_RCAMOUT},
         {{MSG_UI_REC_STOP, 62500}},
         {stop, "stopcfm", restart, "ready", "startcfm", "touch on"}},
        {"menu opens, then parking",
         {MODE_STOP, MODE_ACCLO},
         {{MSG_UI_REC_STOP, 62500}},
         {stop, "stopcfm", "touch on", std::to_string(MSG_UI_SWITCH_RECMODE), "parking",
          "touch on"}},
        {"a stop past the bound: the restart waits for its own",
         {MODE_RCAMOUT},
         {{MSG_UI_REC_STOP, 80000}, {MSG_UI_REC_RESTART, 5000}},
         {stop, restart, "stopcfm", "ready", "startcfm", "touch on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recordingActive = 1;
        recordMode = 1;
        accState = 0;
        getSysInfoRecord()->park_r_rec = 1;
        rec.takesMs = c.takesMs;
        rec.timeline.clear();
        runEvents(c.events);
        EXPECT_EQ(rec.timeline, c.timeline);
    }
}

// A mode change waits for a playing recording to end, once a second; a player that never
// reports its end holds it only for the bound.
TEST_F(ModeFixture, AModeChangeWaitsForThePlayerToEndBoundedly) {
    mode = std::make_unique<ModeCtrl>();
    accState = 0;
    mode->setPlayerActive(true);
    rec.playerEndsAfter = 3;
    runEvents({MODE_ACCLO});
    EXPECT_EQ(rec.secondWaits, 3);
    EXPECT_EQ(rec.received, (Commands{{MSG_UI_SET_ALPHA, 0}, {MSG_UI_SWITCH_RECMODE, 0}}));

    mode->setPlayerActive(true);
    rec.playerEndsAfter = -1;
    rec.secondWaits = 0;
    accState = 1;
    recordMode = 2;
    runEvents({MODE_ACCHI});
    EXPECT_EQ(rec.secondWaits, 30);
    EXPECT_EQ(rec.received.back(), (std::pair<int, int>{MSG_UI_SWITCH_RECMODE, 1}));
}

}  // namespace
