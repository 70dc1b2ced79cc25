// dashui's device functions and utilities on a simulated board root: the commands they run,
// the rear-camera link's frames on a pty, the voltage table, the touch panel's safety timer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "audio_play.h"
#include "base/base_ctrl.h"
#include "base/sysinfo.h"
#include "board_contract.h"
#include "board_fixture.h"
#include "core/core_services.h"
#include "core/device_utils.h"
#include "core/rcam_link.h"
#include "core/ui_state.h"
#include "ui_env.h"
#include "wait_until.h"

using zr::testing::write_file;

namespace bc = zr::board_contract;

namespace {

using Clock = std::chrono::steady_clock;

// What the hooks below record. Timer and player threads call them as well as the test, so the
// lists are guarded by mu.
struct Seen {
    std::mutex mu;
    std::string root;
    std::vector<std::string> commands;  // board paths, argv joined by blanks
    // times[i] belongs to commands[i] until take() empties commands.
    std::vector<Clock::time_point> times;
    std::vector<unsigned> sleeps;
    unsigned stamp = 0;
    // While set, the clock reads stamp and sleeps are only recorded, so long waits cost no time.
    bool fakeStamp = false;
};
Seen g;

std::string unroot(std::string s) {
    // Removes every occurrence of the root, so commands compare as plain board paths. An empty
    // root has to be ruled out: it would be found at position 0 for ever.
    for (size_t p; !g.root.empty() && (p = s.find(g.root)) != std::string::npos;)
        s.erase(p, g.root.size());
    return s;
}

void note(const std::string& c) {
    // Command and time are stored under one lock, so the two lists keep the same order when
    // several threads report.
    std::lock_guard<std::mutex> lk(g.mu);
    g.commands.push_back(unroot(c));
    g.times.push_back(Clock::now());
}

int watchShell(const std::string& cmd) {
    note(cmd);
    // The command is really run after being noted, so the files under the board root change as
    // they would on the device.
    return uiDefaultEnv().run_shell(cmd);
}

int watchArgv(const std::vector<std::string>& argv) {
    std::string c;
    for (auto& a : argv) c += (c.empty() ? "" : " ") + a;
    note(c);
    // Playback is only noted and reported as successful, since it would need a sound device; other
    // programs are run.
    return argv[0].find("aplay") != std::string::npos ? 0 : uiDefaultEnv().run_argv(argv);
}

void watchSleep(unsigned ms) {
    {
        // The inner block gives the lock back before the real sleep, so other threads can go on
        // noting commands meanwhile.
        std::lock_guard<std::mutex> lk(g.mu);
        g.sleeps.push_back(ms);
    }
    if (!g.fakeStamp) uiDefaultEnv().sleep_ms(ms);
}

unsigned watchStamp() {
    return g.fakeStamp ? g.stamp : uiDefaultEnv().ms_stamp();
}

// Gives each test a new board root, empty records and the watching hooks. A test that needs the
// rear camera's port calls rearUart() itself.
class Devices : public ::testing::Test {
  protected:
    void SetUp() override {
        g.root = zr::testing::make_board_root("devices");
        g.commands.clear();
        g.times.clear();
        g.sleeps.clear();
        g.fakeStamp = false;
        // Starting from the defaults keeps the usual behaviour of the hooks that are not replaced
        // here.
        ui_env e = uiDefaultEnv();
        e.run_shell = watchShell;
        e.run_argv = watchArgv;
        e.sleep_ms = watchSleep;
        e.ms_stamp = watchStamp;
        uiSetEnv(&e);
        *getSysInfoRecord() = SysInfo{};
        accState = 0;
        rearLedActive = 0;
    }
    void TearDown() override {
        uiSetEnv(nullptr);
        // Stays at -1 unless rearUart() opened a pty.
        if (master >= 0) close(master);
    }
    // Hands over the commands and clears them, so the next check sees only what came after this
    // one.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lk(g.mu);
        auto c = g.commands;
        g.commands.clear();
        return c;
    }
    // The rear camera's UART as a pty; what the UI writes arrives on `master`.
    void rearUart() {
        // grantpt and unlockpt must both succeed before the other end can be opened. The link then
        // puts that end at the camera's usual path, so the code under test opens it like the real
        // port.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        ASSERT_EQ(0, symlink(ptsname(master), (g.root + bc::kRearCameraPort).c_str()));
    }
    std::vector<uint8_t> uartBytes() {
        std::vector<uint8_t> out;
        pollfd p{master, POLLIN, 0};
        // Reading ends after 200 ms of silence, so an empty result means that nothing was sent.
        while (poll(&p, 1, 200) > 0) {
            uint8_t b[512];
            ssize_t n = read(master, b, sizeof b);
            // A closed far end keeps poll() returning while read() fails; without this exit the
            // loop would spin.
            if (n <= 0) break;
            out.insert(out.end(), b, b + n);
        }
        return out;
    }
    int master = -1;
};

std::string echo(const std::string& value, const std::string& node) {
    return "/bin/echo " + value + " > " + node;
}

}  // namespace

TEST_F(Devices, HardwareSwitchesWriteTheirNodes) {
    SysInfo* s = getSysInfoRecord();
    // The rows run in order on one shared settings record. An empty want means that the call must
    // not issue any command.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::vector<std::string> want;
    } cases[] = {
        {"backlight 2 is off", [] { BaseCtrl::setBacklight(2); }, {echo("0", bc::kBacklight)}},
        {"mic mute 2 does nothing", [] { BaseCtrl::setMicMute(2); }, {}},
        {"mic muted",
         [] { BaseCtrl::setMicMute(1); },
         {"/usr/bin/amixer -q cset numid=59 0", "/usr/bin/amixer -q cset numid=66 0"}},
        {"front event LED, f_led 2",
         [s] {
             // Set when the row runs and not when the table is built, because the LED rows share
             // the field and need different values: 2 writes 0, 7 writes 350.
             s->f_led = 2;
             BaseCtrl::setFrontLedEvent(1);
         },
         {echo("0", bc::kLedMode)}},
        {"front event LED, f_led 7",
         [s] {
             s->f_led = 7;
             BaseCtrl::setFrontLedEvent(1);
         },
         {echo("350", bc::kLedMode)}},
        {"front normal LED, f_led 1",
         [s] {
             s->f_led = 1;
             BaseCtrl::setFrontLedNormal(1);
         },
         {echo("1500", bc::kLedMode)}},
        {"audio LED while muted", [] { BaseCtrl::setAudioLed(1); }, {echo("0", bc::kAudioLed)}},
        {"unplug report, ignition off",
         [] { BaseCtrl::setRearCameraEnable(1); },
         {echo("1", bc::kRearCameraPower)}},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(take(), c.want) << c.what;
    }
    // Switches on first, so that the 0 after value 2 is a real change and not a leftover.
    BaseCtrl::setBacklight(1);
    EXPECT_EQ(backlightOn.load(), 1);
    BaseCtrl::setBacklight(2);
    EXPECT_EQ(backlightOn.load(), 0);
}

TEST_F(Devices, RearCameraReportsFollowIgnitionAndParkingRecording) {
    // The empty overrides only make BaseCtrl usable as an object; the functions under test are its
    // own.
    struct Screen : BaseCtrl {
        void initTimer() override {}
        void runHandleInput() override {}
        void startTimer() override {}
        void reserved3() override {}
        void reserved4() override {}
        void runRecordEvent(std::string, std::string) override {}
        bool init() override { return true; }
        bool loadDialog() override { return true; }
        void releaseImages() override {}
        void show(bool) override {}
        bool unload() override { return true; }
        bool loadingCurrentWindows() override { return true; }
    } screen;
    // SetUp left the ignition off, so the same call that writes 1 further down writes 0 here.
    screen.setRearCameraPlugOutCheck(1);
    EXPECT_EQ(take(), std::vector<std::string>{echo("0", bc::kRearOutReport)});
    // With the ignition on, the old report is cleared before the new one is written, and the
    // comparison holds that order.
    accState = 1;
    screen.setRearCameraPlugOutCheck(1);
    EXPECT_EQ(take(), (std::vector<std::string>{echo("1", bc::kReportClear),
                                                echo("1", bc::kRearOutReport)}));
    screen.setRearCameraPluginCheck(1);
    EXPECT_EQ(take(), (std::vector<std::string>{echo("1", bc::kRearInReport),
                                                echo("1", bc::kRearCameraCheck)}));
}

TEST_F(Devices, RearLedAndStartUpFramesGoOutOnTheUartByteForByte) {
    rearUart();
    getSysInfoRecord()->r_led = 1;
    BaseCtrl::setRearLedNormal(1);  // the LED is not driven yet: nothing
    rearLedActive = 1;
    BaseCtrl::setRearLedNormal(1);
    // Two calls were made but only one frame is read, so the first call really sent nothing. In
    // the frames expected in this test the last byte is the sum of the five before it, cut to
    // eight bits: 0x66 + 1 + 0 + 0 + 4 = 0x6B.
    EXPECT_EQ(uartBytes(), (std::vector<uint8_t>{0x66, 1, 0, 0, 4, 0x6B}));

    rcamWriteInitTable();
    std::vector<uint8_t> b = uartBytes();
    // 28 frames of six bytes are 168. The size is asserted before the second and the last frame
    // are cut out. The second one shows the sum running over: 0x114 is sent as 0x14.
    ASSERT_EQ(b.size(), 28u * 6);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 6, b.begin() + 12),
              (std::vector<uint8_t>{0x66, 9, 0x02, 0x80, 0x23, 0x14}));
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 6, b.end()),
              (std::vector<uint8_t>{0x66, 15, 0, 0, 0, 0x75}));
    rcamBootInit();
    EXPECT_EQ(uartBytes(),
              (std::vector<uint8_t>{0x66, 16, 0, 2, 0, 0x78, 0x66, 14, 0, 2, 0, 0x76}));
}

// A port that cannot be used says which step failed, and nothing is sent on it.
TEST_F(Devices, ARearPortThatFailsSaysWhichStep) {
    // The real port is set up as well, so the check at the end can show that neither failure sent
    // anything there.
    rearUart();
    const std::string file = g.root + "/tmp/not-a-tty";
    zr::testing::write_file(file, "");
    struct {
        const char* what;
        std::string port;  // what the port's path leads to ("" for nothing)
        const char* line;
    } cases[] = {
        {"missing", "", "serialport_init: Unable to open port"},
        {"not a terminal", file, "serialport_init: Couldn't get term attributes"},
    };
    // The link is created under the board root, while rcamSerialOpen is given the plain board
    // path.
    const std::string at = g.root + "/dev/rcam-test";
    for (const auto& c : cases) {
        // Clears the link of the row before; in the first row there is none and the call just
        // fails.
        unlink(at.c_str());
        if (!c.port.empty()) {
            ASSERT_EQ(0, symlink(c.port.c_str(), at.c_str()));
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(rcamSerialOpen("/dev/rcam-test", 19200), -1) << c.what;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
    }
    EXPECT_TRUE(uartBytes().empty());
}

TEST_F(Devices, TheRearModuleWaitCountsAcrossTheClocksWrap) {
    g.fakeStamp = true;
    // The stamp starts again at 1000000: from 999000 to 500 is 1000 + 500 = 1500 ms. Plain
    // subtraction would give a negative number, or a huge one when unsigned.
    g.stamp = 999000;
    rcamStampPowerUp();
    g.stamp = 500;  // 1500 ms later, after the wrap
    g.sleeps.clear();
    rcam_UpdateWaiting();
    // The 1500 ms passed and the 1500 slept make 3000 in all. At stamp 5000 already 6000 have
    // passed, so nothing is left to wait.
    EXPECT_EQ(g.sleeps, std::vector<unsigned>{1500});
    g.stamp = 5000;
    g.sleeps.clear();
    rcam_UpdateWaiting();
    EXPECT_TRUE(g.sleeps.empty());
}

// The zoom register write is read back as a decimal number after 5 s, five times at most.
TEST_F(Devices, ZoomWriteIsConfirmedByItsReadBack) {
    g.fakeStamp = true;  // the 5 s waits are only counted
    const std::string node = "/tmp/zoom";
    zr::testing::write_file(g.root + node, "");
    struct {
        unsigned reg, value;
        int result;
        size_t tries;
        const char* line;
    } cases[] = {
        {0x1, 1, 1, 1, "Zoom Write OK"},      // "1 1" reads back as 1
        {0x1A, 7, 0, 5, "Zoom Write Error"},  // "1A 7" reads back as 1, never 7
    };
    for (const auto& c : cases) {
        g.sleeps.clear();
        testing::internal::CaptureStderr();
        EXPECT_EQ(kt5181_zoom_write_confirm(node.c_str(), c.reg, c.value), c.result) << c.line;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // There is one 5000 ms sleep for each try, so the number of sleeps gives the number of
        // tries.
        EXPECT_EQ(g.sleeps, std::vector<unsigned>(c.tries, 5000u)) << c.line;
    }
    // The register is written in hex without a prefix. Read as a decimal number the text stops at
    // the A, which gives the 1 seen above.
    EXPECT_EQ(zr::testing::read_file(g.root + node), "1A 7");
    testing::internal::CaptureStderr();
    // A node that cannot be opened returns 0 and leaves a line in the log.
    EXPECT_EQ(writeRegisterNode("/no/such/node", 1, 2), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to open gpio value for writing!"),
              std::string::npos);
}

TEST_F(Devices, VoltageTableMapsMeasuredToShown) {
    struct Case {
        double measured, shown;
    } cases[] = {{12.0, 11.6}, {10.1, 10.1}, {10.2, 10.1}, {10.48, 10.1},
                 {29.9, 29.0}, {30.0, 29.0}, {15.3, 15.0}};
    // The display moves in steps: 10.1, 10.2 and 10.48 all show 10.1, and 29.9 and 30.0 both show
    // 29.0.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(voltShownFor(c.measured), c.shown) << c.measured;
    EXPECT_DOUBLE_EQ(voltTableValue(200), 30.0);
    EXPECT_DOUBLE_EQ(voltTableThreshold(50), 15.3);
    EXPECT_DOUBLE_EQ(voltTableThreshold(192), 30.2);
    // Halving rounds down and not towards zero: -3 gives -2, where a plain integer division would
    // give -1.
    EXPECT_EQ(screenToLdwsX(-3), -2);
    EXPECT_EQ(ldwsToScreenX(136), 272);
}

TEST_F(Devices, TheMountedCardsDeviceIsFoundInTheMountTable) {
    // Holds 31 characters and the end mark. The long name below must be cut to fit: "/dev/" takes
    // five, which leaves 26 of the 40 letters.
    char dev[32] = "unchanged";
    write_file(g.root + "/proc/mounts", "/dev/root / ext4 rw 0 0\n");
    // A table without the card's mount point gives 0; the root entry must not be taken for the
    // card.
    EXPECT_EQ(0, BaseCtrl::getSdDevice(dev));
    write_file(g.root + "/proc/mounts",
               "/dev/root / ext4 rw 0 0\n/dev/" + std::string(40, 'm') + " /mnt/SD0 vfat rw 0 0\n");
    EXPECT_EQ(1, BaseCtrl::getSdDevice(dev));
    EXPECT_EQ(std::string(dev), "/dev/" + std::string(26, 'm'));
}

TEST_F(Devices, AFrontSensorThatNeverAnswersGetsTenTries) {
    initFrontCamera();
    auto c = take();
    const std::string node = bc::kFrontSensorWrite;
    // Ten tries with two writes each, 2 and then 4. The count is asserted first because the loop
    // indexes up to 19.
    ASSERT_EQ(c.size(), 20u);
    for (size_t i = 0; i < 20; i += 2) {
        EXPECT_EQ(c[i], echo("2", node));
        EXPECT_EQ(c[i + 1], echo("4", node));
    }
    // Ten sleeps of 10 ms, one for each try.
    EXPECT_EQ(g.sleeps, std::vector<unsigned>(10, 10));
}

TEST_F(Devices, ThemePromptsPlayWithTheSoundOffWhileTheDisplayIsOffForHeat) {
    // Its thread never ends (as in the program), so it is never destroyed.
    static AudioPlayCtrl* player = new AudioPlayCtrl;
    audioPlayCtrl = player;
    ASSERT_TRUE(player->start());
    // Sound off and display off are set together, and the prompt must still lead to one playback
    // command.
    getSysInfoRecord()->speaker = 0;
    lcdHeatOff = 1;
    BaseCtrl::queueThemeSound("sound/012.pcm");
    zr::testing::wait_until([&] { return !player->isPlaying(); }, 10000, 1);
    // Cleared so that later tests do not queue sounds to this player.
    audioPlayCtrl = nullptr;
    lcdHeatOff = 0;
    auto c = take();
    ASSERT_EQ(c.size(), 1u);
    // The blank in front shows that the file is an argument of its own, given as a board path.
    EXPECT_NE(c[0].find(" share/themes/default/sound/012.pcm"), std::string::npos) << c[0];
}

TEST_F(Devices, EachTouchOffMovesTheSafetyReEnable) {
    createTouchDefenceTimer();
    BaseCtrl::setTouchEnable(false);
    // Puts a second between the two calls. If the timer still ran from the first one, touch would
    // come back about 4 seconds after secondOff and miss the limit below.
    usleep(1000 * 1000);
    // Taken before the call: the call starts the timer, then pauses, and a busy machine may
    // stretch that pause.
    Clock::time_point secondOff = Clock::now();
    BaseCtrl::setTouchEnable(false);
    const std::string on = echo("i", bc::kTouchSwitch);
    auto seenOn = [&] {
        // The timer reports from its own thread, so the list is searched under the lock.
        std::lock_guard<std::mutex> lk(g.mu);
        return std::find(g.commands.begin(), g.commands.end(), on) != g.commands.end();
    };
    zr::testing::wait_until(seenOn, 20000, 1);
    std::lock_guard<std::mutex> lk(g.mu);
    // Exactly off, off, on: a timer left over from the first call would add another entry. This
    // also catches a wait that ran out, whose result is not looked at.
    ASSERT_EQ(g.commands.size(), 3u);
    EXPECT_EQ(g.commands[2], on);
    EXPECT_GE(g.times[2] - secondOff, std::chrono::milliseconds(4990));
}
