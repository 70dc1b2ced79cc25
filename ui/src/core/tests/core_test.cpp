/*
 * Checks the UI core along the path a recorder message takes: a queue code becomes an event, the
 * receive loop posts it, and SysCtrl hands it to the screens that subscribed. Around that path it
 * covers the start-up settings, the reporter's bit handling, child supervision, the crash handler,
 * the clock check and the display time-out. Cases that need a real process fork one and watch it
 * through a pipe, its wait status or files. The queue, the environment hooks and globals such as
 * g_calls and jackTimerRunning outlive a single step, so the tests drain, clear or restore them
 * before the next check relies on them.
 */
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/screen_ctrl.h"
#include "base/sysinfo.h"
#include "core/crash_handler.h"
#include "core/device_utils.h"
#include "core/reporter_ctrl.h"
#include "core/sys_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screens/screen_services.h"
#include "ui_env.h"

namespace {

// Everything type 200 on the queue, in order.
std::vector<std::pair<int, int>> drainCommands() {
    std::vector<std::pair<int, int>> out;
    // The loop ends at the first receive that brings nothing, so a call also empties the queue for
    // the next check. Messages of other types are left where they are.
    msgq_msg m{};
    while (msgq_recv(&m, MSG_TYPE_SYSTEM, 1) > 0) out.push_back({m.code, m.value});
    return out;
}

}  // namespace

// The message value is used only by some codes: 77 is dropped in favour of the fixed text "nor",
// -5 is passed on as "-5", and the 3 of MSG_UI_PLAYER_QUIT disappears because that event has no
// value at all.
TEST(Notices, CodesBecomeTheirEvents) {
    struct Case {
        int code, value;
        const char *heading, *status, *value_text;  // value_text null: no "value"
    } cases[] = {
        {MSG_UI_REC_NOR, 77, "KERUINPUTEVENT.RECORDER", "rec", "nor"},
        {MSG_UI_REC_EVT_END, 0, "KERUINPUTEVENT.RECORDER", "rec", "evtend"},
        {MSG_UI_PLAYER_POS, -5, "KERUINPUTEVENT.PLAYER", "pos", "-5"},
        {MSG_UI_PLAYER_QUIT, 3, "KERUINPUTEVENT.PLAYER", "quit", nullptr},
        {MSG_UI_LDWS_WARNING, 1, "KERUINPUTEVENT.LDWS", "ldwarning", "1"},
        {MSG_UI_SWITCH_NOR_CFM, 0, "KERUINPUTEVENT.RECORDER", "drive", nullptr},
        {MSG_UI_SWITCH_PARK_CFM, 0, "KERUINPUTEVENT.RECORDER", "parking", nullptr},
        {MSG_UI_RECORDER_INITIALIZE, 0, "KERUINPUTEVENT.RECORDER", "initialize", nullptr},
    };
    for (const Case& c : cases) {
        auto e = noticeToEvent(c.code, c.value);
        ASSERT_TRUE(e) << c.code;
        EXPECT_EQ(e->heading, c.heading) << c.code;
        EXPECT_EQ(e->status, c.status) << c.code;
        // Presence is compared apart from the text, so an event carrying an empty value does not
        // pass for one carrying none.
        EXPECT_EQ(e->value.has_value(), c.value_text != nullptr) << c.code;
        if (c.value_text && e->value) {
            EXPECT_EQ(*e->value, c.value_text) << c.code;
        }
    }
    // The recorder's handshake code, its close and unknown codes post nothing.
    for (int code : {int(MSG_UI_CFG_WAITING), int(MSG_UI_CLOSED_DRAVIX), 2063, 0, -1})
        EXPECT_FALSE(noticeToEvent(code, 0)) << code;
}

TEST(MessageLink, ReceiveLoopPostsNoticesAndEndsWithShutdownAfterTheClose) {
    fwtest::startFramework();
    // The callback runs while this thread polls, so both sides take the lock before touching seen.
    std::mutex mu;
    std::vector<std::string> seen;
    MMSEventSignup signup;
    signup.add("KERUINPUTEVENT");
    signup.getSignal().connect([&](MMSEvent* e) {
        std::lock_guard<std::mutex> lk(mu);
        // A key the event does not carry reads as empty text, which is why the expected shutdown
        // entry ends in two blanks.
        seen.push_back(e->getHeading() + " " + e->getData("status") + " " + e->getData("value"));
    });
    signup.executeSignup();
    SystemMsgQ q;
    q.open();
    // All four codes are queued before the loop starts, which fixes the outcome: the handshake
    // gives no event, the second gives one, the close ends the loop, and the fourth is still
    // waiting behind it.
    for (int code : {int(MSG_UI_CFG_WAITING), int(MSG_UI_REC_NOR), int(MSG_UI_CLOSED_DRAVIX),
                     int(MSG_UI_REC_READY)})
        msgq_send_code(MSG_TYPE_UI, code, 0, 0, "test", __LINE__);
    q.start();
    ASSERT_TRUE(fwtest::waitFor([&] {
        std::lock_guard<std::mutex> lk(mu);
        return !seen.empty() && seen.back().rfind("KERUINPUTEVENT.SHUTDOWN", 0) == 0;
    }));
    // The shutdown event can be seen before the loop has really ended. The direct receive below
    // would compete with a loop that is still running, so its end is awaited separately.
    ASSERT_TRUE(fwtest::waitFor([&] { return !q.isRunning(); }));
    std::lock_guard<std::mutex> lk(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"KERUINPUTEVENT.RECORDER rec nor",
                                              "KERUINPUTEVENT.SHUTDOWN  "}));
    // What came after the close stays queued for no one.
    msgq_msg m{};
    EXPECT_GT(msgq_recv(&m, MSG_TYPE_UI, 1), 0);
    EXPECT_EQ(m.code, MSG_UI_REC_READY);
}

TEST(MessageLink, TextsThatDoNotFitAreRefusedAndAlphaIsSentOnlyOnAChange) {
    SystemMsgQ q;
    q.open();
    // The limit lies between 63 and 64 characters: the first text is sent and gives 1, the second
    // is refused and gives 0.
    const std::string fits(63, 'a'), tooLong = std::string(63, 'a') + "b";
    EXPECT_EQ(q.sendQ(MSG_TYPE_SYSTEM, MSG_UI_PLAYER_START, fits.c_str()), 1);
    EXPECT_EQ(q.sendQ(MSG_TYPE_SYSTEM, MSG_UI_PLAYER_START, tooLong.c_str()), 0);
    msgq_msg m{};
    ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 1), 0);
    EXPECT_EQ(std::string(m.text), fits);
    EXPECT_LT(msgq_recv(&m, MSG_TYPE_SYSTEM, 1), 0) << "the long path must not go out cut";

    // Starting at 0xFF makes the first 0 a change. The second 0 equals the cached value and is
    // held back, then 200 differs again, so three calls leave two messages.
    std::atomic<uint8_t> cache{0xFF};
    q.sendAlpha(0, cache);
    q.sendAlpha(0, cache);
    q.sendAlpha(200, cache);
    EXPECT_EQ(drainCommands(),
              (std::vector<std::pair<int, int>>{{MSG_UI_SET_ALPHA, 0}, {MSG_UI_SET_ALPHA, 200}}));
}

TEST(RecorderStart, SettingsInTheirOrder) {
    SysInfo r = sysInfoDefaults();
    // Neighbouring fields get different numbers (2 to 5, 11 to 16), so two settings swapped with
    // each other would show in the list.
    r.park_r_rec = 1;
    r.f_frame = 1;
    r.r_frame = 0;
    r.voltage = 2;
    r.motion = 3;
    r.park_sensitive = 4;
    r.drive_sensitive = 5;
    r.TopHLineYPoint = 11;
    r.BottomHLineYPoint = 12;
    r.lTireXPoint = 13;
    r.rTireXPoint = 14;
    r.lOffset = 15;
    r.rOffset = 16;
    r.ldwsOnOff = 1;
    r.ldwsSpeed = 2;
    StartupInputs in;
    in.utcOffset = 40;
    in.accState = 0;
    in.rearPresent = true;
    auto s = startupSettings(r, in);
    // The comparison is by position, so order counts as much as content. Some values are
    // translated on the way: f_frame 1 goes out as 30, r_frame 0 as 15, and ldwsOnOff 1 with
    // ldwsSpeed 2 as the closing 3.
    std::vector<std::pair<int, int>> want = {
        {2003, 40}, {2016, 1},  {2017, 30}, {2018, 15}, {2028, 2},  {2002, 0},
        {2013, 3},  {2015, 4},  {2014, 5},  {7003, 11}, {7004, 12}, {7005, 13},
        {7006, 14}, {7010, 15}, {7011, 16}, {7007, 0},  {7002, 3}};
    EXPECT_EQ(s, want);  // 17 settings without the debug switches
    // The call also writes back into the record it is given, not just into the returned list.
    EXPECT_EQ(r.ldwsOnSwitch, 3);

    // A zone beyond the table, no cut-off voltage, no rear camera, the debug switches.
    r.voltage = 4;
    // With the switch off the last setting goes out as 0, although ldwsSpeed still holds 2.
    r.ldwsOnOff = 0;
    in = StartupInputs{};
    // The 40 above passed through unchanged, while 98 has to come out as 83.
    in.utcOffset = 98;
    // Goes in as 0 and must come back as 1, both in the setting 2002 and in the input structure
    // itself.
    in.accState = 0;
    in.debugGensor = in.debugGps = true;
    s = startupSettings(r, in);
    // The 17 settings plus one for each debug switch make 19. The two extra ones stand at
    // positions 1 and 2 and push the rest back, so 2028 moves from index 4 to 6. The size is
    // asserted first because the lines below index into the list.
    ASSERT_EQ(s.size(), 19u);
    EXPECT_EQ(s[0], std::make_pair(2003, 83));
    EXPECT_EQ(s[1], std::make_pair(607, 0));
    EXPECT_EQ(s[2], std::make_pair(2019, 1));
    EXPECT_EQ(s[6], std::make_pair(2028, 1));
    EXPECT_EQ(s[7], std::make_pair(2002, 1));
    EXPECT_EQ(in.accState, 1);
    EXPECT_EQ(s.back(), std::make_pair(7002, 0));
}

TEST(Reports, BitsAreHandledInTheirOrderAndOtherEventsIgnored) {
    ReporterCtrl r;
    std::vector<std::string> got;
    r.rearCamera.connect([&](bool on) { got.push_back(on ? "rcam+" : "rcam-"); });
    r.mmcRemoved.connect([&] { got.push_back("mmc"); });
    r.gpsConnection.connect([&](bool on) { got.push_back(on ? "gps+" : "gps-"); });
    r.uartOverrun.connect([&] { got.push_back("oe"); });
    r.naviDetect.connect([&](bool on) { got.push_back(on ? "navi+" : "navi-"); });
    r.gpsPower.connect([&](bool on) { got.push_back(on ? "pwr+" : "pwr-"); });
    // 0x006 has bits 1 and 2 set, so a single event may carry both rear camera reports, and "on"
    // is signalled before "off".
    r.handleEvent({0, 0, EV_MSC, MSC_RAW, 0x006});
    EXPECT_EQ(got, (std::vector<std::string>{"rcam+", "rcam-"}));
    got.clear();
    // Setting all twelve low bits at once shows the order across the six signals, which separate
    // events could not prove.
    r.handleEvent({0, 0, EV_MSC, MSC_RAW, 0xFFF});
    EXPECT_EQ(got, (std::vector<std::string>{"rcam+", "rcam-", "mmc", "gps+", "gps-", "oe", "navi+",
                                             "navi-", "pwr+", "pwr-"}));
    got.clear();
    // Both events repeat the value that fired two callbacks above, so only the wrong type or the
    // wrong code can be what keeps them silent.
    r.handleEvent({0, 0, EV_SYN, 0, 0x006});
    r.handleEvent({0, 0, EV_MSC, MSC_SCAN, 0x006});
    EXPECT_TRUE(got.empty());
    r.ReporterClose();  // stopped: nothing more
    r.handleEvent({0, 0, EV_MSC, MSC_RAW, 0x006});
    EXPECT_TRUE(got.empty());
}

TEST(Supervision, AStoppedRecorderIsWaitedThroughAndNoChildReturnsAtOnce) {
    ui_env e = uiDefaultEnv();
    e.run_shell = [](const std::string&) { return 0; };  // its "ps"
    uiSetEnv(&e);
    // The child reports through this pipe that it is running, so the helper thread does not start
    // its delay too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // The byte has to go out before the stop, since a stopped process cannot write. _exit is
        // used so that the child never runs the rest of the test program.
        ssize_t w = write(ready[1], "s", 1);
        (void)w;
        raise(SIGSTOP);
        _exit(3);
    }
    ASSERT_GT(child, 0);
    // Continue it a little after it stopped itself; only its exit may end the wait.
    std::thread cont([&] {
        char b;
        ssize_t r = read(ready[0], &b, 1);
        (void)r;
        // The byte arrives just before the child stops itself. A SIGCONT sent at once could come
        // ahead of the stop and be lost, leaving the child stopped and monitorRecord waiting for
        // good.
        usleep(200 * 1000);
        kill(child, SIGCONT);
    });
    int status = monitorRecord(child);
    cont.join();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(monitorRecord(child), -1);  // reaped: no spin on ECHILD

    // The second child ends by a signal instead of an exit, and the raw wait status must keep that
    // difference. It does not matter whether it has reached pause() when the kill arrives.
    child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    kill(child, SIGKILL);
    status = monitorRecord(child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // Drops the stubbed shell so that later tests do not run with it.
    uiSetEnv(nullptr);
}

namespace {
// Locked only in a forked child, just before it raises its signal. Fork separates the memory, so
// the copy in the test process stays free.
std::mutex g_uiLock;
void rebootNeedingTheLock() {
    std::lock_guard<std::mutex> lk(g_uiLock);  // held by the crashed thread: never returns
}
// Like a real reboot it does not come back, so the child stays until the destructor kills it. The
// loop is there because pause() returns after any handled signal.
void rebootAndWait() {
    for (;;) pause();
}

// A child process that installs the crash handler and takes `sig`; its console (standard
// output and error) goes to a file, the reset frame to a file standing in for the UART.
struct Crash {
    // mkdtemp overwrites the six X in place, so this must be a writable array and not a pointer to
    // a literal.
    char dir[20] = "/tmp/crashXXXXXX";
    std::string uart, console;
    pid_t child = -1;
    // Only the parent returns from this constructor. The child sets itself up, raises the signal
    // and ends here, so test bodies run in the parent alone.
    Crash(void (*reboot)(), int backstopSeconds, int sig, bool holdTheLock) {
        EXPECT_TRUE(mkdtemp(dir));
        uart = std::string(dir) + "/ttyTCC2";
        console = std::string(dir) + "/console";
        { std::ofstream(uart).flush(); }
        child = fork();
        // A failed fork leaves through here as well, with child at -1, which is why the tests
        // assert that it is above 0.
        if (child != 0) return;
        int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Both streams share one open file and therefore one write position, so their output
        // follows on instead of overwriting each other.
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        ui_env e = uiDefaultEnv();
        // Names pass unchanged, so the temporary UART file is reached under exactly the name given
        // below.
        e.path = [](const std::string& p) { return p; };
        uiSetEnv(&e);
        // The pointer into uart stays valid because the child never leaves this constructor.
        setCrashConfig({reboot, uart.c_str(), backstopSeconds});
        setSignalHandlers();
        if (holdTheLock) g_uiLock.lock();
        raise(sig);
        // Reached only if the handler returns; it keeps the child from carrying on as a second
        // test program.
        _exit(9);
    }
    ~Crash() {
        // The check matters: kill with -1 would signal every process it may reach, and with 0 the
        // test's own group. The wait after the kill reaps the child, and the files go first
        // because rmdir needs an empty directory.
        if (child > 0) {
            kill(child, SIGKILL);
            int st;
            waitpid(child, &st, 0);
        }
        unlink(uart.c_str());
        unlink(console.c_str());
        rmdir(dir);
    }
    // The file's contents once `done` holds for them (20 s at most).
    std::string waitFor(const std::string& file,
                        const std::function<bool(const std::string&)>& done) {
        std::string got;
        EXPECT_TRUE(fwtest::waitFor(
            [&] {
                // Each poll opens the file anew and reads it from the start, so a half-written
                // file is simply seen longer the next time. The last contents are returned even
                // after a time-out, for the failure text.
                std::ifstream f(file, std::ios::binary);
                got.assign((std::istreambuf_iterator<char>(f)), {});
                return done(got);
            },
            20000));
        return got;
    }
};
}  // namespace

TEST(CrashHandler, ACrashUnderALockStillResetsTheBoardThroughTheMicrocontroller) {
    // The reboot function blocks on the lock its own thread holds, so the four bytes must arrive
    // without that call ever returning.
    Crash c(rebootNeedingTheLock, 1, SIGSEGV, true);
    ASSERT_GT(c.child, 0);
    // Waits for the full length so that a partly written frame is not compared. The equality below
    // then also rejects extra bytes.
    std::string got = c.waitFor(c.uart, [](const std::string& s) { return s.size() >= 4; });
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(kMicomResetFrame), 4));
}

// What the console shows of a crash: the signal's name in green, the stack one frame a line
// ("%08lx %-32s (sp=%08lx)", named frames "<name+0xoffset>"), then "Reboot".
TEST(CrashHandler, ACrashPrintsItsSignalTheStackAndReboot) {
    // The 30 second backstop is longer than the 20 seconds waitFor allows, so it cannot step in
    // while the console is being read.
    Crash c(rebootAndWait, 30, SIGTERM, false);
    ASSERT_GT(c.child, 0);
    // "Reboot" is printed last, so once it is there the name and the stack are complete too.
    std::string got = c.waitFor(
        c.console, [](const std::string& s) { return s.find("Reboot") != std::string::npos; });
    size_t name = got.find("\33[22;32mSIGTERM\n\33[0m");
    size_t trace = got.find("\tZentrova explicit backtrace:");
    size_t reboot = got.find("Reboot");
    // These two must stop the test: substr throws when its start position is npos.
    ASSERT_NE(name, std::string::npos) << got;
    ASSERT_NE(trace, std::string::npos) << got;
    EXPECT_LT(name, trace);
    EXPECT_LT(trace, reboot);
    // A named frame: eight or more hex digits, "<name...>", blanks to 32, "(sp=" hex ")".
    std::istringstream stack(got.substr(trace, reboot - trace));
    bool named = false;
    for (std::string l; std::getline(stack, l);) {
        size_t lt = l.find(" <"), sp = l.find(" (sp=");
        // The test for sp comes before l.back(), so an empty line is skipped without reading its
        // last character. A line with no name gives npos for lt, gets past this check and fails
        // the hex one.
        if (lt < 8 || sp == std::string::npos || l.back() != ')') continue;
        // The first character that is not a hex digit has to be the blank before "<", so
        // everything ahead of it is the address.
        bool hex = l.find_first_not_of("0123456789abcdef") == lt;
        // The name starts at lt + 1 and fills at least 32 columns. With eight digits lt is 8, so "
        // (sp=" cannot begin before column 41.
        named = named || (hex && l.find('>') < sp && sp >= lt + 1 + 32);
    }
    EXPECT_TRUE(named) << got;
}

namespace {

// One log for all the fake screens, so the order between screens can be checked as well as the
// calls.
std::vector<std::string> g_calls;

class Spy : public ScreenCtrl {
  public:
    explicit Spy(const std::string& n) : ScreenCtrl(n, "") {}
    // Player notices arrive here too: the player dispatch below is expected as "a:pos:-5".
    void runRecordEvent(std::string status, std::string value) override {
        g_calls.push_back(name + ":" + status + ":" + value);
    }
    void runTimeOutEvent() override { g_calls.push_back(name + ":timeout"); }
    void runShutDownEvent() override { g_calls.push_back(name + ":shutdown"); }
    bool init() override { return true; }
    void runHandleInput() override {}
    void releaseImages() override {}
    void show(bool) override {}
};

// Derives from the real live screen, so that the dispatcher treats it as one; only the two
// handlers the tests look at are replaced.
class SpyLive : public LiveCtrl {
  public:
    void runRecordEvent(std::string status, std::string value) override {
        g_calls.push_back("live:" + status + ":" + value);
    }
    void runTimeOutEvent() override { g_calls.push_back("live:timeout"); }
};

// Calls the handler directly on the test's thread, so g_calls is complete as soon as this returns.
void dispatch(const std::string& heading, const std::map<std::string, std::string>& data = {}) {
    MMSEvent e(heading);
    for (const auto& [k, v] : data) e.setData(k, v);
    sysCtrl->onInputEvent(&e);
}

}  // namespace

TEST(Dispatch, EventsReachTheirSubscribersInOrder) {
    fwtest::startFramework();
    // The pointer is not kept because the constructor publishes the object as sysCtrl and puts it
    // at the front of controllerList, as the next line checks.
    new SysCtrl();
    ASSERT_EQ(controllerList.front(), sysCtrl);
    Spy* a = new Spy("a");
    Spy* b = new Spy("b");
    SpyLive* live = new SpyLive();
    // Each setter returns the screen, which allows the chain. Screen b leaves out the player
    // events and must stay silent for them.
    a->setRecorderEvent()->setModeEvent()->setPlayerEvent();
    b->setRecorderEvent()->setModeEvent();
    // Marks b as taking part in the shutdown; a keeps its default and is not called.
    b->shutdownEvent = 7;
    live->setPlayerEvent();  // the live screen never takes player notices

    dispatch("KERUINPUTEVENT.RECORDER", {{"status", "rec"}, {"value", "nor"}});
    // Screens are called in the order they were created, and live gets the notice without having
    // subscribed here.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:rec:nor", "b:rec:nor", "live:rec:nor"}));
    g_calls.clear();
    dispatch("KERUINPUTEVENT.PLAYER", {{"status", "pos"}, {"value", "-5"}});
    EXPECT_EQ(g_calls, (std::vector<std::string>{"a:pos:-5"}));
    g_calls.clear();
    dispatch("KERUINPUTEVENT.MODE", {{"MODE", "CHANGE"}});
    // A mode change runs the other way round, from the newest screen to the oldest.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"live:timeout", "b:timeout", "a:timeout"}));
    EXPECT_FALSE(BaseCtrl::isClosing());
    g_calls.clear();
    // SysCtrl's own shutdown event is the final power-off, which never returns.
    sysCtrl->shutdownEvent = 0;
    dispatch("KERUINPUTEVENT.SHUTDOWN");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"b:shutdown"}));
    g_calls.clear();
    dispatch("KERUINPUTEVENT.OTHER");
    EXPECT_TRUE(g_calls.empty());
    // Once onInputEvent has returned, this thread no longer counts as dispatching.
    EXPECT_FALSE(dispatchRunsOnThisThread());

    // The recorder's "ready" with no rear camera turns the rear LED pattern off.
    rearLedActive = 1;
    dispatch("KERUINPUTEVENT.RECORDER", {{"status", "ready"}});
    EXPECT_EQ(rearLedActive.load(), 0);
    // A GPS loss clears the speed at once; nothing is taken while the supply-loss timer runs.
    recorderSpeed = 50;
    sysCtrl->onGpsConnCallback(false);
    EXPECT_EQ(recorderSpeed.load(), 0);
    jackTimerRunning = 1;
    sysCtrl->onGpsConnCallback(true);
    EXPECT_EQ(gpsConnected.load(), 0);
    jackTimerRunning = 0;
    // Cuts the list down to SysCtrl before the screens are deleted, so it never holds pointers to
    // freed objects.
    controllerList.resize(1);
    delete a;
    delete b;
}

TEST(Clock, ResetOnlyBeforeJuly2013) {
    // tm_year counts from 1900 and tm_mon from 0, so 113 and 5 mean June 2013. The last minute of
    // 30 June is still too early, and midnight on 1 July is the first time accepted.
    struct tm t {};
    t.tm_year = 113;
    t.tm_mon = 5;
    t.tm_mday = 30;
    t.tm_hour = 23;
    t.tm_min = 59;
    EXPECT_TRUE(clockNeedsReset(t));
    t.tm_mon = 6;
    t.tm_mday = 1;
    t.tm_hour = t.tm_min = 0;
    EXPECT_FALSE(clockNeedsReset(t));
    // December 2012 has a later month but an earlier year, which a comparison by month alone would
    // let through.
    t.tm_year = 112;
    t.tm_mon = 11;
    EXPECT_TRUE(clockNeedsReset(t));
}

// The display time-out waits for a dispatch to end; called from a screen inside that dispatch
// (the event thread) it must post instead of waiting for itself.
TEST(DisplayTimeOut, InsideADispatchItPostsWithoutWaitingForItself) {
    fwtest::startFramework();
    std::atomic<int> timeouts{0};
    std::atomic<bool> returned{false};
    MMSEventSignup signup;
    signup.add("KERUINPUTEVENT");
    signup.getSignal().connect([&](MMSEvent* e) {
        // The posted time-out comes back to this same handler. Without the early return it would
        // call displayTimeOut again and post without end.
        if (e->getHeading() == "KERUINPUTEVENT.TIMEOUT") {
            timeouts++;
            return;
        }
        // Does what a real dispatch does around a screen's handler, so that displayTimeOut finds
        // itself on the dispatching thread.
        setDispatching(true);
        displayTimeOut();
        // Reached only if the call did not wait for itself; a deadlock leaves this false and the
        // first wait below fails.
        returned = true;
        setDispatching(false);
    });
    signup.executeSignup();
    auto* e = new MMSEvent("KERUINPUTEVENT.RECORDER");
    e->send();
    ASSERT_TRUE(fwtest::waitFor([&] { return returned.load(); }));
    ASSERT_TRUE(fwtest::waitFor([&] { return timeouts.load() == 1; }));
}
