// The updater on the simulated board: its record reading, dispatch, device commands, popups,
// the keep-alive link on a pty, and the update with the flasher watched through the
// environment's runners.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base_ctrl.h"
#include "board_contract.h"
#include "board_fixture.h"
#include "fw_fixture.h"
#include "micom_frame.h"
#include "popup_ctrl.h"
#include "sys_ctrl.h"
#include "ui_env.h"
#include "upg_utils.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

std::mutex g_lock;
// watchEnv empties this and g_argv, so a test sees just the commands run since its own setup or
// its last clear.
std::vector<std::string> g_shell;              // shell lines run
std::vector<std::vector<std::string>> g_argv;  // argument vectors run (flasher, mv, ...)
// Entry i answers the flasher's run i, and a run past the end succeeds. watchEnv does not clear
// it, so each update test sets what it needs.
std::vector<int> g_flashStatus;                // exit status per flasher run
std::atomic<unsigned> g_clock{0};

// Records the line without running it, so backlight, touch and volume commands never touch a
// device.
int watchShell(const std::string& cmd) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_shell.push_back(cmd);
    return 0;
}

// Flasher and reboot calls are recorded and faked. Everything else, such as mv and sync, goes to
// the default runner and really happens, which is why the tests can check the files on the card.
int watchArgv(const std::vector<std::string>& argv) {
    if (argv[0].find("trx4870_fwup") != std::string::npos) {
        std::lock_guard<std::mutex> lk(g_lock);
        g_argv.push_back(argv);
        // The index into g_argv doubles as the flasher's run number, because the flasher runs of
        // an update all come before its first reboot entry.
        size_t i = g_argv.size() - 1;
        int st = i < g_flashStatus.size() ? g_flashStatus[i] : 0;
        // Puts the exit code where a wait status carries it: 3 becomes 0x300, which WEXITSTATUS
        // reads as 3 again.
        return st << 8;
    }
    if (argv[0].find("reboot") != std::string::npos) {
        std::lock_guard<std::mutex> lk(g_lock);
        g_argv.push_back(argv);
        return 0;
    }
    return uiDefaultEnv().run_argv(argv);
}

// The main thread's waits run on a clock of their own, so a 90 s popup takes no time.
unsigned fakeStamp() {
    // Wraps at the same point as the stamp that elapsedMs expects, so differences stay right
    // across the turn.
    return g_clock % 1000000;
}
void fakeSleep(unsigned ms) {
    // Moves the clock by the full time but sleeps 0.2 ms, which still lets timers and other
    // threads run. Ninety seconds in steps of 100 ms are 900 calls, about 0.2 s.
    g_clock += ms;
    usleep(200);
}

// The framework is started on the first call only; BOARD_ROOT must be set by the time it is read
// here.
std::string root() {
    static std::string r = [] {
        fwtest::startFramework();
        return std::string(getenv("BOARD_ROOT"));
    }();
    return r;
}

void watchEnv(bool fakeClock) {
    root();
    // Static because its address is handed to uiSetEnv and has to stay valid after this function
    // returns.
    static ui_env e;
    // Starts from the defaults each time, so a fake clock from an earlier test does not carry
    // over.
    e = uiDefaultEnv();
    e.run_shell = watchShell;
    e.run_argv = watchArgv;
    if (fakeClock) {
        e.ms_stamp = fakeStamp;
        e.sleep_ms = fakeSleep;
    }
    uiSetEnv(&e);
    std::lock_guard<std::mutex> lk(g_lock);
    g_shell.clear();
    g_argv.clear();
}

std::string nandBlock() {
    return read_file(root() + "/dev/ndda1").substr(93323264, 1024);
}

void putNandBlock(const std::string& block) {
    // Opened without O_CREAT and written in place: the simulated device must already exist, and
    // the rest of its content stays as it was.
    int fd = open((root() + "/dev/ndda1").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, block.data(), block.size(), 93323264), ssize_t(block.size()));
    close(fd);
}

// A controller that only counts what the dispatch delivers, so a test can tell which events
// reached it and how often.
class Probe : public BaseCtrl {
  public:
    void reserved0() override {}
    void reserved1() override {}
    void runMicomEvent() override { micom++; }
    void reserved3() override {}
    void runRecordEvent(const std::string& s, const std::string& v) override {
        record.push_back(s + "/" + v);
    }
    void runTimeOutEvent(int) override { timeouts++; }
    void runShutDownEvent() override { shutdowns++; }
    bool init() override { return true; }
    bool loadDialog() override { return true; }
    void show(bool) override {}
    int reserved12(int) override { return 1; }
    int reserved13(int) override { return 1; }
    int micom = 0, timeouts = 0, shutdowns = 0;
    std::vector<std::string> record;
};

}  // namespace

// Runs the loader on a block with the right name and on one with a foreign name. The first
// replaces the record in memory, the second leaves it alone, and both calls return 1.
TEST(UpgraderStorageTest, ReadsTheRecordAndNeverWritesTheNand) {
    watchEnv(false);
    std::string keru(1024, '\0');
    // The block is laid out by hand: the name in bytes 0 to 3, the language at 4 and the UTC
    // offset at 8.
    memcpy(&keru[0], "KERU", 4);
    int32_t lang = 1, zone = 7;
    memcpy(&keru[4], &lang, 4);
    memcpy(&keru[8], &zone, 4);
    keru[600] = 'x';  // a field the updater does not use
    std::string foreign = keru;
    memcpy(&foreign[0], "JUNK", 4);
    struct {
        const char* what;
        std::string block;
        int language, utcOffset;
    } cases[] = {{"own record", keru, 1, 7}, {"foreign block", foreign, 0, 81}};
    for (auto& c : cases) {
        tinyStorage = TinyStorage{};
        memcpy(tinyStorage.name, "KERU", 4);
        // A value that the block does not hold: 81 after loading means the defaults were kept, 7
        // means the block was taken.
        tinyStorage.utcOffset = 81;
        putNandBlock(c.block);
        EXPECT_EQ(loadTinyStorage(), 1) << c.what;
        EXPECT_EQ(tinyStorage.language, c.language) << c.what;
        EXPECT_EQ(tinyStorage.utcOffset, c.utcOffset) << c.what;
        EXPECT_EQ(nandBlock(), c.block) << c.what << ": the NAND is never written";
    }
    // `reserved` begins at byte 108 of the record, so byte 600 is its element 492. It is still 0
    // here because the last case was the foreign block.
    EXPECT_EQ(tinyStorage.reserved[600 - 108], 0);
    putNandBlock(keru);
    loadTinyStorage();
    EXPECT_EQ(tinyStorage.reserved[600 - 108], 'x') << "the block is taken whole";

    // A failed read (the NAND is gone) keeps the defaults in memory and writes nothing.
    std::string nand = root() + "/dev/ndda1";
    ASSERT_EQ(rename(nand.c_str(), (nand + ".away").c_str()), 0);
    unlink((root() + "/tmp/tinyStorage.cfg").c_str());
    // Neither block holds 5 as its language, so finding it afterwards shows that the failed read
    // left memory untouched.
    tinyStorage.language = 5;
    loadTinyStorage();
    EXPECT_EQ(tinyStorage.language, 5);
    struct stat st;
    EXPECT_NE(stat(nand.c_str(), &st), 0) << "no NAND made by the updater";
    // The device is put back, since later tests use the same board folder.
    ASSERT_EQ(rename((nand + ".away").c_str(), nand.c_str()), 0);
}

TEST(UpgraderStorageTest, ASignalRebootsThenFallsBackToTheDefault) {
    watchEnv(false);
    std::string log = root() + "/run/commands.log";
    // The log may hold lines from earlier tests, so only what is added after this point is
    // compared.
    size_t before = read_file(log).size();
    setSignalHandlers();
    testing::internal::CaptureStderr();
    // The handler has finished when raise returns, so its output and the reboot request can be
    // checked straight away.
    raise(SIGTERM);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(" Zentrova BackTrace Obtained "), std::string::npos) << said;
    EXPECT_NE(said.find(" stack frames.\n"), std::string::npos) << said;
    EXPECT_EQ(handledSignals(), 1);
    EXPECT_EQ(read_file(log).substr(before), "reboot\n");
    struct sigaction now;
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "one reboot request per start";
    clearSignalHandlers();  // later tests run the update loop, which stops on a handled signal
}

TEST(UpgraderStorageTest, OnlyTheExactCardFolderCountsAsMounted) {
    watchEnv(false);
    struct {
        const char* mounts;
        // The second case has a longer name with the same beginning and the parent folder; a
        // comparison by prefix would wrongly accept one of them.
        bool want;
    } cases[] = {{"/dev/mmcblk0p1 /mnt/SD0 vfat rw 0 0\n", true},
                 {"/dev/mmcblk0p1 /mnt/SD0x vfat rw 0 0\n/dev/x /mnt vfat rw 0 0\n", false},
                 {"", false}};
    std::string saved = read_file(root() + "/proc/mounts");
    for (auto& c : cases) {
        write_file(root() + "/proc/mounts", c.mounts);
        EXPECT_EQ(isMmcMounted(), c.want) << c.mounts;
    }
    // The mount table belongs to the shared board folder and the update tests need the card
    // mounted, so the old content is written back.
    write_file(root() + "/proc/mounts", saved);
}

TEST(UpgraderBaseTest, DispatchFollowsTheSubscriptionWords) {
    watchEnv(false);
    // `a` gets a word for each event kind, while `b` keeps its defaults and so must hear nothing.
    Probe a, b;
    a.micomWord = 1;
    a.recorderWord = 3;
    a.timeOutWord = 4;
    a.shutdownWord = 5;
    controllerList = {&a, &a, &b};  // a twice: it hears everything twice
    auto post = [](const char* heading) {
        // The heading chooses the hook. The record hook is given the status and value data, which
        // Probe joins as "rec/nor".
        MMSEvent ev(heading);
        ev.setData("status", "rec");
        ev.setData("value", "nor");
        BaseCtrl::onInputEvent(&ev);
    };
    for (const char* h : {"KERUINPUTEVENT.MICOM", "KERUINPUTEVENT.RECORDER",
                          "KERUINPUTEVENT.SHUTDOWN", "KERUINPUTEVENT.OTHER"})
        post(h);
    EXPECT_EQ(a.micom, 2);
    EXPECT_EQ(a.record, (std::vector<std::string>{"rec/nor", "rec/nor"}));
    EXPECT_EQ(a.shutdowns, 2);
    EXPECT_EQ(b.micom + b.shutdowns + int(b.record.size()), 0);
    EXPECT_TRUE(g_shell.empty()) << g_shell[0];

    controllerList = {&b};  // nobody subscribed: the touch panel still comes back on
    post("KERUINPUTEVENT.TIMEOUT");
    ASSERT_EQ(g_shell.size(), 1u);
    EXPECT_EQ(g_shell[0],
              uiPath("/bin/echo") + " i > " + uiPath(zr::board_contract::kUpdaterTouchSwitch));
    // The list holds pointers to `a` and `b`, which end with this test, so a later event must not
    // find them there.
    controllerList.clear();
}

TEST(UpgraderBaseTest, DeviceSettingsAndFixedTouchAreas) {
    watchEnv(false);
    struct {
        int level;
        const char* value;
    } levels[] = {{0, "500"}, {1, "1600"}, {2, "2900"}, {3, "5000"},
                  {4, "0"},   {255, "0"},  {-1, "0"}};
    // Levels outside 0 to 3 write 0, which includes the 255 that systemReboot uses to darken the
    // screen.
    for (auto& l : levels) {
        g_shell.clear();
        BaseCtrl::setBacklight(l.level);
        ASSERT_EQ(g_shell.size(), 1u);
        EXPECT_EQ(g_shell[0], uiPath("/bin/echo") + " " + l.value + " > " +
                                  uiPath(zr::board_contract::kBacklight));
    }
    g_shell.clear();
    BaseCtrl::setSpeakerVolume(0);
    BaseCtrl::setSpeakerVolume(3);
    BaseCtrl::setSpeakerVolume(6);
    // Three calls but two commands: volume 0 sets 0, volume 3 sets 21, and 6 is out of range and
    // runs nothing.
    EXPECT_EQ(g_shell, (std::vector<std::string>{uiPath("/usr/bin/amixer") + " cset numid=17  0",
                                                 uiPath("/usr/bin/amixer") + " cset numid=17 21"}));

    std::string dir = fwtest::enterInstallDir();
    fwtest::writeFile(dir, "s.xml",
                      "<dialog><mainwindow name=\"s\" w=\"800\" h=\"480\">"
                      "<button name=\"common_back\" x=\"700\" y=\"400\" w=\"80\" h=\"60\"/>"
                      "<button name=\"three\" x=\"100\" y=\"100\" w=\"100\" h=\"100\"/>"
                      "</mainwindow></dialog>");
    MMSDialogManager dm;
    MMSWindow* w = dm.loadDialog(dir + "/s.xml");
    ASSERT_TRUE(w);
    Probe p;
    ASSERT_EQ(p.setButtonsConn(w, "common_back", 1), 1);
    ASSERT_EQ(p.setButtonsConn(w, "three", 3), 1);
    EXPECT_EQ(p.setButtonsConn(w, "missing", 1), 0);
    // The button is drawn from x 700, y 400, yet it answers at x 420, y 10: this name has a touch
    // area of its own, and a touch on the drawn place finds nothing.
    MMSWidget* hit = p.buttons_getRelese(420, 10);  // the fixed area, not the drawn one
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->getName(), "common_back");
    EXPECT_EQ(p.buttons_getRelese(750, 430), nullptr);
    // A button with three positions moves on by one at each hit and returns to 0 after 2, so 3 is
    // refused as a position below.
    for (int want : {1, 2, 0}) {
        EXPECT_TRUE(p.buttons_getRelese(150, 150));
        EXPECT_EQ(p.getButtonsConnItemPos("three"), want);
    }
    EXPECT_FALSE(p.setButtonsConnItemPos("three", 3));
    delete w;
}

// Checks the division and the lower bound: tick 2 gives 120 / 86 = 1, raised to 2 px; tick 5 gives
// 300 / 86 = 3; tick 899 gives 627.
TEST(UpgraderPopupTest, ProgressWidthFollowsTheTicks) {
    struct {
        int tick, width;
    } cases[] = {{0, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 3}, {86, 60}, {899, 627}};
    for (auto& c : cases) EXPECT_EQ(PopupCtrl::widthForTick(c.tick, 60), c.width) << c.tick;
}

TEST(UpgraderPopupTest, MissingLayerShowsNothingAndThrowsNothing) {
    watchEnv(false);
    std::string dir = fwtest::enterInstallDir();
    // An install folder whose script folder lacks popup_main.xml.
    ASSERT_EQ(unlink("share"), 0);
    ASSERT_EQ(mkdir("share", 0755), 0);
    ASSERT_EQ(mkdir("share/script", 0755), 0);
    MMSDialogManager dm;
    PopupCtrl p(&dm, nullptr);
    EXPECT_EQ(p.popup_firmware_upgrade(90, 1), 0);
    EXPECT_EQ(p.popup_sys_off(1, 1), 0);
    EXPECT_FALSE(p.isShown());
    EXPECT_FALSE(p.isOpened());
    (void)dir;
}

TEST(UpgraderPopupTest, QuestionsAnswerAndTheCrossSaysNo) {
    watchEnv(false);
    fwtest::enterInstallDir();  // an earlier test may have left a broken install folder
    PopupCtrl p(&popupDialogManager, nullptr);
    // The global must not outlive `p` when an assertion ends the test early.
    struct Publish {
        explicit Publish(PopupCtrl* c) { popupCtrl = c; }
        ~Publish() { popupCtrl = nullptr; }
    } publish(&p);
    ASSERT_EQ(
        p.show_L2_Window(0, "Battery low", "Turn off?", "share/images/popup/icon_battery.png"), 1);
    EXPECT_TRUE(p.isShown());
    // Display time 0 keeps the question open until it is answered, so here it is the tap that
    // closes it. The cross is connected to the same handler as a no.
    fwtest::tap(120 + 480 + 32, 90 + 22 + 32);  // the close cross
    EXPECT_TRUE(fwtest::waitFor([&] { return !p.isOpened(); }));
    EXPECT_TRUE(p.isNo());
    EXPECT_FALSE(p.isYes());
    p.show(false);
    ASSERT_EQ(p.show_M_Window(0, "Format?"), 1);
    // The second question also shows that the no from the first one does not stick.
    fwtest::tap(120 + 40 + 110, 90 + 196 + 40);  // yes
    EXPECT_TRUE(fwtest::waitFor([&] { return !p.isOpened(); }));
    EXPECT_TRUE(p.isYes());
    p.show(false);
    // A notice without buttons closes by its display time; the loading animation with it.
    ASSERT_EQ(p.showloadingWindow(1), 1);
    // Hiding the layer and closing the child are both awaited; the 5 s limit leaves room beyond
    // the display time of 1 s.
    EXPECT_TRUE(fwtest::waitFor([&] { return !p.isShown() && !p.isOpened(); }, 5000));
}

namespace {

// The micom UART: a pty whose other end the test holds, linked at the board's UART.
struct Line {
    int master = -1;
    Line() {
        int slave;
        char name[128];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        // Only the name of this end is needed: the link thread opens it itself through the symlink
        // made below.
        close(slave);
        std::string at = root() + zr::board_contract::kMicomPort;
        // symlink fails if the path already exists, so the entry left by the board or an earlier
        // test is removed first.
        unlink(at.c_str());
        EXPECT_EQ(symlink(name, at.c_str()), 0);
    }
    ~Line() { close(master); }
    // The next 4-byte command frame, or empty after `ms`.
    std::vector<uint8_t> frame(int ms = 5000) {
        std::vector<uint8_t> f;
        while (f.size() < 4) {
            pollfd p = {master, POLLIN, 0};
            // The time limit applies to each byte, not to the whole frame.
            if (poll(&p, 1, ms) <= 0) return {};
            uint8_t b;
            // A read that brings no byte is tried again, since the other end stays closed until
            // the link thread has opened it.
            if (read(master, &b, 1) == 1) f.push_back(b);
        }
        return f;
    }
    void send(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
};

// The last byte of each frame is the sum of the first three: 32 + 01 + 00 = 33 and 32 + 02 + 00 =
// 34, in hex.
const std::vector<uint8_t> kStatus = {0x32, 0x01, 0x00, 0x33};
const std::vector<uint8_t> kReset = {0x32, 0x02, 0x00, 0x34};

}  // namespace

TEST(UpgraderLinkTest, ShortReadsNeverStopTheLinkNorTheReset) {
    watchEnv(false);
    // Has to exist before the thread starts, because the thread opens the port by its path.
    Line line;
    SysCtrl s;
    // Starts the link thread alone; run, with its windows and its update, is not involved.
    s.start();
    EXPECT_EQ(line.frame(), kStatus);
    // A frame in two pieces, as a UART hands it over, then plain garbage.
    line.send({0x43, 0xC0, 0x03});
    // The pause lets the thread read the first three bytes on their own, so that the seven-byte
    // frame really arrives in two reads.
    usleep(20000);
    line.send({0x20, 0x01, 0xA4, 0xCB});
    EXPECT_EQ(line.frame(), kStatus);
    line.send({0x01, 0x02});
    EXPECT_EQ(line.frame(), kStatus);
    // Cleared so that the mute sent ahead of the reset is the only command recorded.
    g_shell.clear();
    s.sendMicom(MICOM_CMD_RESET, 0);
    EXPECT_EQ(g_shell, (std::vector<std::string>{uiPath("/usr/bin/amixer") + " cset numid=17  0"}));
    // Status frames sent before the reset may still be waiting on the line, so they are skipped. A
    // timeout gives an empty frame, which ends the loop and fails the comparison.
    std::vector<uint8_t> f;
    do f = line.frame();
    while (f == kStatus);
    EXPECT_EQ(f, kReset);
    // The thread uses members of `s`, so the test waits for its end before `s` goes. That can take
    // up to a second, the longest wait in select.
    s.stopLink();
    while (s.isRunning()) usleep(1000);
}

namespace {

// Sets up a card with a complete update, a file of the user's and a fresh SysCtrl. The link thread
// is not started, so sendMicom drops its commands and the reboot program is what shows that a
// reboot was requested.
struct Update {
    std::string card = root() + "/mnt/SD0";
    SysCtrl s;
    Update(bool withImages = true) {
        watchEnv(true);
        // The card folder is shared by all cases, so the results of an earlier one, parked and
        // failed triggers included, are removed first.
        for (const char* f : {"VQN318_UPDATE.bin", "VQN318_FS.bin", "VQN318_LOADER.bin",
                              "VQN318_OS.bin", "mine.bin", "TMP.bin", "VQN318_UPDATE.fail"})
            unlink((card + "/" + f).c_str());
        // The trigger may be empty, unlike the images, which get their own names as content to
        // pass the size check.
        write_file(card + "/VQN318_UPDATE.bin", "");
        if (withImages)
            for (const char* f : {"VQN318_FS.bin", "VQN318_LOADER.bin", "VQN318_OS.bin"})
                write_file(card + "/" + f, f);
        write_file(card + "/mine.bin", "the user's own");
        // systemUpgrade needs the popups. They are made once and kept for the following tests.
        if (!popupCtrl) popupCtrl = new PopupCtrl(&popupDialogManager, nullptr);
        // One round makes systemReboot return; with 0 it would go on until a signal.
        s.rebootRounds = 1;
        s.failPopupSeconds = 1;
        SysStat = SysStatRecord{};
    }
    bool has(const char* f) { return access((card + "/" + f).c_str(), F_OK) == 0; }
    std::vector<std::string> targets() {
        std::vector<std::string> t;
        for (auto& a : g_argv)
            if (a[0].find("trx4870_fwup") != std::string::npos) t.push_back(a[4]);
        return t;
    }
};

const std::vector<std::string> kAllTargets = {"nand1", "bootloader", "mtd"};

}  // namespace

TEST(UpgraderUpdateTest, FlashesInOrderThenRemovesOnlyTheUpdate) {
    Update u;
    g_flashStatus = {};
    // The -1 comes from the reboot loop ending after its single round, not from a signal.
    EXPECT_EQ(u.s.systemUpgrade(), -1);
    EXPECT_EQ(u.targets(), kAllTargets);
    EXPECT_EQ(g_argv[0],
              (std::vector<std::string>{uiPath("/bin/trx4870_fwup"), "-f",
                                        uiPath("/mnt/SD0/VQN318_FS.bin"), "-t", "nand1"}));
    // The last recorded call is the reboot, so no flashing followed it.
    EXPECT_EQ(g_argv.back()[0], uiPath("/sbin/reboot"));
    for (const char* f :
         {"VQN318_UPDATE.bin", "VQN318_FS.bin", "VQN318_LOADER.bin", "VQN318_OS.bin"})
        EXPECT_FALSE(u.has(f)) << f;
    EXPECT_TRUE(u.has("mine.bin"));
    EXPECT_NE(std::find(g_shell.begin(), g_shell.end(),
                        uiPath("/bin/echo") + " 0 > " + uiPath(zr::board_contract::kBacklight)),
              g_shell.end())
        << "the screen goes dark";
}

TEST(UpgraderUpdateTest, NodeleteParksTheTriggerAndKeepsTheImages) {
    Update u;
    // An older parked file must not block the move. The trigger is empty, so reading "" below
    // proves that it took this file's place.
    write_file(u.card + "/TMP.bin", "older");
    SysStat.nodelete = 1;
    EXPECT_EQ(u.s.systemUpgrade(), -1);
    EXPECT_FALSE(u.has("VQN318_UPDATE.bin"));
    EXPECT_EQ(read_file(u.card + "/TMP.bin"), "");
    for (const char* f : {"VQN318_FS.bin", "VQN318_LOADER.bin", "VQN318_OS.bin", "mine.bin"})
        EXPECT_TRUE(u.has(f)) << f;
}

TEST(UpgraderUpdateTest, AFailedStepStopsAndKeepsTheImages) {
    struct {
        const char* what;
        // Exit codes in the order of the runs: {0, 1} lets the first image through and fails the
        // second.
        std::vector<int> status;
        bool images;
        std::vector<std::string> targets;
        // The OS image is the last of the three, so an empty target list shows that all of them
        // are checked before the first is flashed.
        void (*damage)(const std::string& os);  // done to the OS image before the update
    } cases[] = {
        {"flasher fails at step 1", {3}, true, {"nand1"}, nullptr},
        {"flasher fails at step 2", {0, 1}, true, {"nand1", "bootloader"}, nullptr},
        {"images missing", {}, false, {}, nullptr},
        // Nothing is flashed, the first image not either.
        {"an empty image", {}, true, {}, [](const std::string& os) { write_file(os, ""); }},
        {"a folder for an image",
         {},
         true,
         {},
         [](const std::string& os) {
             unlink(os.c_str());
             mkdir(os.c_str(), 0755);
         }},
    };
    for (auto& c : cases) {
        Update u(c.images);
        const std::string os = u.card + "/VQN318_OS.bin";
        // Runs after Update has written good images, so just this one is spoiled.
        if (c.damage) c.damage(os);
        g_flashStatus = c.status;
        EXPECT_EQ(u.s.systemUpgrade(), 0) << c.what;
        EXPECT_EQ(u.targets(), c.targets) << c.what;
        EXPECT_FALSE(u.has("VQN318_UPDATE.bin")) << c.what << ": no flashing in a loop";
        EXPECT_TRUE(u.has("VQN318_UPDATE.fail")) << c.what;
        if (c.images) {
            EXPECT_TRUE(u.has("VQN318_FS.bin")) << c.what;
        }
        // systemUpgrade comes back only when the failure notice has closed, so nothing may still
        // be on the screen.
        EXPECT_FALSE(popupCtrl->isShown()) << c.what;
        // Update removes files with unlink, which does not remove a folder; in the other cases
        // this call fails without effect.
        rmdir(os.c_str());
    }
    g_flashStatus = {};
}

TEST(UpgraderUpdateTest, NoTriggerNoUpdateAndTheDebugSwitches) {
    Update u;
    // The images stay on the card: without the trigger they alone must not start anything.
    unlink((u.card + "/VQN318_UPDATE.bin").c_str());
    EXPECT_EQ(u.s.systemUpgrade(), 1);
    EXPECT_TRUE(u.targets().empty());

    // Expected switches per file: 100 is raised to 250, "TRUE" does not switch on, a function not
    // named "active" is ignored, and broken XML leaves the defaults. Cut to 32 bits, 4294967000
    // would have been -296.
    struct {
        const char* xml;
        int nodelete, tempCheck;
    } cases[] = {
        {"<debug><function name=\"active\"><func name=\"nodelete\" enable=\"true\"/>"
         "<func name=\"tempCheckTimeSet\" enable=\"100\"/></function></debug>",
         1, 250},
        {"<debug><function name=\"active\"><func name=\"nodelete\" enable=\"TRUE\"/>"
         "<func name=\"tempCheckTimeSet\" enable=\"300\"/></function></debug>",
         0, 300},
        {"<debug><function name=\"other\"><func name=\"nodelete\" enable=\"true\"/></function>"
         "<function name=\"active\"/></debug>",
         0, 250},
        {"<debug><function", 0, 250},
        // Past the word: the largest word, not a wrapped negative that would read as "none".
        {"<debug><function name=\"active\"><func name=\"tempCheckTimeSet\" "
         "enable=\"4294967000\"/></function></debug>",
         0, INT32_MAX},
    };
    // The folder may already exist; a failing mkdir is of no concern then.
    mkdir((u.card + "/Configs").c_str(), 0755);
    for (auto& c : cases) {
        // Each case starts from the defaults, so a switch set by the one before cannot pass for a
        // result.
        SysStat = SysStatRecord{};
        write_file(u.card + "/Configs/debug.xml", c.xml);
        u.s.loadDebugConfig();
        EXPECT_EQ(SysStat.nodelete, c.nodelete) << c.xml;
        EXPECT_EQ(SysStat.tempCheckTimeSet, c.tempCheck) << c.xml;
    }
    // Removed so that the switches do not reach a later test that reads the card's configuration.
    unlink((u.card + "/Configs/debug.xml").c_str());
}
