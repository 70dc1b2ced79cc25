// The system page and its display, protection and sensitivity pages on the framework with the
// generated dialogs and the real message queue; the theme change's restart sequence with its
// steps recorded.
#include <unistd.h>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "msg_codes.h"
#include "screen_fixture.h"
#include "screens/menu/menu_main_ctrl.h"
#include "screens/system/board_restart.h"
#include "screens/system/menu_system_ctrl.h"
#include "tiny_storage.h"

using namespace screentest;
using zr::testing::read_file;

namespace {

// The display page without its restart: it notes the call and returns.
class NoRestartDisplay : public MenuDisplayCtrl {
  public:
    // Counts the restarts asked for, so a test can tell a save that would restart the board from
    // one that would not.
    int restarts = 0;

  protected:
    void setZoomINReboot() override { restarts++; }
};

class SystemScreens : public ScreenTest {};

// BOARD_ROOT must be set before this is called, because a std::string cannot be built from the
// null that getenv returns for an unset name.
std::string tinyWorkFile() {
    return std::string(getenv("BOARD_ROOT")) + TINY_WORK_FILE;
}

}  // namespace

// Runs each page through presses and one way of closing, then compares five things: the messages
// sent, the record in memory, the settings file, the popups seen and the window stack.
TEST_F(SystemScreens, EachPageSavesWhatChangedAndNothingElse) {
    const SysInfo defaults = sysInfoDefaults();
    MenuSystemCtrl system;
    // The stored function edits a copy of the defaults into the record expected after closing. A
    // null one means that the record must be unchanged, no file written and no popup shown.
    struct Case {
        const char* what;
        SettingsCtrl* page;
        std::vector<std::string> presses;
        const char* close;
        std::vector<std::pair<int, int>> sends;
        std::function<void(SysInfo&)> stored;
    } cases[] = {
        {"sensitivity: all three, sent in the order 2013, 2015, 2014",
         &system.sensitivity(),
         {"drive_sensitive", "drive_sensitive", "drive_sensitive", "park_sensitive", "motion"},
         "save",
         {{MSG_UI_SET_MOTION_SENSITIVITY, 4},
          {MSG_UI_PARK_GSENSOR_SENSITIVITY, 3},
          {MSG_UI_GSENSOR_SENSORTIVITY, 5}},
         [](SysInfo& r) {
             // A press adds one, so these follow from defaults of 3 for motion and 2 for the other
             // two: three presses take drive_sensitive from 2 to 5, its last state.
             r.motion = 4;
             r.park_sensitive = 3;
             r.drive_sensitive = 5;
         }},
        {"sensitivity: motion round to its stored level",
         &system.sensitivity(),
         std::vector<std::string>(6, "motion"),
         "save",
         {},
         nullptr},
        {"sensitivity: back sends nothing", &system.sensitivity(), {"motion"}, "back", {}, nullptr},
        {"protection: stored only",
         &system.protection(),
         {"voltage", "time", "time", "time", "sys_temperature"},
         "save",
         {},
         [](SysInfo& r) {
             // One press takes voltage from 3 to 4, three take time from 1 to 4, and one takes
             // sys_temperature from 1 to 2. The untouched lcd_temperature must keep its default.
             r.voltage = 4;
             r.time = 4;
             r.sys_temperature = 2;
         }},
        {"protection: voltage round to 3",
         &system.protection(),
         std::vector<std::string>(5, "voltage"),
         "save",
         {},
         nullptr},
        {"display: an LED only",
         &system.display(),
         {"f_led"},
         "save",
         {},
         [](SysInfo& r) { r.f_led = 2; }},
        {"display: start view 2 to 3 is no theme change",
         &system.display(),
         {"lcd_boot"},
         "save",
         {},
         [](SysInfo& r) { r.lcd_boot = 3; }},
        {"display: time-out drops",
         &system.display(),
         {"lcd_off", "r_led"},
         "timeout",
         {},
         nullptr},
        {"system: speaker stored without a code",
         &system,
         {"speaker"},
         "save",
         {},
         [](SysInfo& r) { r.speaker = 3; }},
        {"system: speaker five steps round",
         &system,
         std::vector<std::string>(5, "speaker"),
         "save",
         {},
         nullptr},
    };
    // The cases share one system page and its sub-pages, so each must start from the default
    // record, without a settings file and with an empty queue, or it would see what the case
    // before it left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *getSysInfoRecord() = defaults;
        // A missing file reads as an empty string in the check below, which is how a case without
        // a save proves that nothing was written.
        unlink(sysenvPath().c_str());
        drainCommands();
        c.page->show(true);
        ASSERT_NE(c.page->getWindow(), nullptr);
        for (const std::string& p : c.presses) tap(*c.page, p);
        // The wait for the window to go is inside the watched span, because a page may close some
        // time after the tap returns and a popup shown in between still has to be counted.
        std::set<std::string> seen = popupsDuring([&] {
            if (std::string(c.close) == "timeout")
                c.page->runTimeOutEvent();
            else
                tap(*c.page, c.close);
            // A failed ASSERT inside a lambda leaves just the lambda, so the checks after it still
            // run and report what the page did.
            ASSERT_TRUE(fwtest::waitFor([&] { return c.page->getWindow() == nullptr; }));
        });
        EXPECT_EQ(drainCommands(), c.sends);
        SysInfo want = defaults;
        if (c.stored) c.stored(want);
        // The whole record is compared byte by byte, so a change to a field that the case does not
        // mention fails as well.
        EXPECT_EQ(memcmp(getSysInfoRecord(), &want, sizeof want), 0);
        EXPECT_EQ(read_file(sysenvPath()), c.stored ? recordBytes(want) : "");
        EXPECT_EQ(seen,
                  c.stored ? std::set<std::string>{"popup_save_set"} : std::set<std::string>{});
        EXPECT_TRUE(windowStack.empty());
    }
}

// Opens and closes each page repeatedly under both themes and then counts image references. A page
// that kept one reference per opening would show 20 here instead of 0.
TEST_F(SystemScreens, EveryPageOpensTwentyTimesInEachThemeAndReleasesItsImages) {
    MenuMainCtrl& hub = *new MenuMainCtrl();  // never destroyed, as on the board
    // The cast is unchecked: it relies on the hub keeping a MenuSystemCtrl under SYSTEM. The other
    // pages are reached through this one, so they are the same objects the hub opens.
    MenuSystemCtrl& system = *static_cast<MenuSystemCtrl*>(hub.screenOf(MenuMainCtrl::SYSTEM));
    MMSImageManager* images = mmsImageManager();
    struct Page {
        ScreenCtrl* page;
        std::vector<std::string> folders;
        std::vector<std::string> press;  // value buttons stepped while open
    } pages[] = {
        {&hub, {"menu_main"}, {}},
        {&system, {"menu_system"}, {}},
        {&system.display(), {"menu_display"}, {"lcd_off", "menu_hide", "f_led", "lcd_boot"}},
        {&system.protection(), {"menu_protect"}, {"voltage", "time", "lcd_temperature"}},
        {&system.sensitivity(), {"menu_sensitive"}, {"motion", "park_sensitive"}},
    };
    for (int silver : {0, 1}) {
        // Set before the pages open, so that the pictures they load come from the folder whose
        // references are counted below.
        silverTheme = silver;
        const std::string root = silver ? "share/silver_images/" : "share/images/";
        for (const Page& p : pages) {
            SCOPED_TRACE(p.page->getName() + (silver ? " silver" : " default"));
            for (int i = 0; i < 20; i++) {
                p.page->show(true);
                ASSERT_NE(p.page->getWindow(), nullptr);
                ASSERT_TRUE(p.page->wantsModeEvents()) << "init found every widget";
                for (const std::string& b : p.press) {
                    // The page was opened with the value of the round before, so from round 1 on
                    // the voltage button changes from one picture set to the other while open, and
                    // the set it leaves must be released too.
                    is24Volt = i % 2;  // the voltage pictures follow the battery at each draw
                    tap(*p.page, b);
                }
                // The time-out path is expected to close the page before it returns, so the next
                // check does not wait as the save and back cases do.
                p.page->runTimeOutEvent();
                ASSERT_EQ(p.page->getWindow(), nullptr);
            }
            for (const std::string& folder : p.folders)
                for (const std::string& f : filesIn(root + folder))
                    EXPECT_EQ(images->references(f), 0) << f;
            // The common pictures can be used by more than one page, so they are checked after
            // every page to tie a leftover reference to the page that caused it.
            for (const std::string& f : filesIn(root + "common"))
                EXPECT_EQ(images->references(f), 0) << f;
            EXPECT_TRUE(windowStack.empty());
        }
    }
}

// Follows the volume through the logged mixer commands: what each step sends, and what back, a
// time-out and a page opened on top send afterwards.
TEST_F(SystemScreens, SpeakerStepsAreHeardAtOnceAndTheStoredLevelReturnsWhenLeft) {
    MenuSystemCtrl system;
    // Returns the level of each volume command logged from the given position on: a line that
    // starts with amixer and names control 17, cut after its last space. The space at the end of
    // the search text keeps controls such as 170 out.
    auto mixer = [](size_t from) {
        std::vector<std::string> out;
        for (const std::string& l : commandLog(from))
            if (l.rfind("amixer", 0) == 0 && l.find("numid=17 ") != std::string::npos)
                out.push_back(l.substr(l.rfind(' ') + 1));
        return out;
    };
    // Stored 2: the steps 3, 4, 0, 1 are heard, then back brings 2 again.
    system.show(true);
    // The log is never cleared, so its length is noted before each action and only what comes
    // later is read.
    size_t at = commandLog().size();
    for (int i = 0; i < 4; i++) tap(system, "speaker");
    // Steps 3, 4, 0 and 1 give the levels 22, 25, 0 and 17. The stored step 2 gives the 19
    // expected after back.
    EXPECT_EQ(mixer(at), (std::vector<std::string>{"22", "25", "0", "17"}));
    at = commandLog().size();
    tap(system, "back");
    EXPECT_EQ(mixer(at), (std::vector<std::string>{"19"}));
    // The steps changed what is heard but not the record, which is why back can take the old level
    // from it.
    EXPECT_EQ(getSysInfoRecord()->speaker, 2);

    // Back without a change also applies the stored level; a time-out only after a change.
    system.show(true);
    at = commandLog().size();
    tap(system, "back");
    EXPECT_EQ(mixer(at), (std::vector<std::string>{"19"}));
    system.show(true);
    at = commandLog().size();
    system.runTimeOutEvent();
    EXPECT_TRUE(mixer(at).empty());
    system.show(true);
    tap(system, "speaker");
    // Noted after the tap, so the command of the step itself is left out and the single 19 must
    // come from the time-out.
    at = commandLog().size();
    system.runTimeOutEvent();
    EXPECT_EQ(mixer(at), (std::vector<std::string>{"19"}));

    // A page opened on top keeps the new level; the system page still shows it on return.
    system.show(true);
    tap(system, "speaker");
    tap(system, "sensitivity");
    ASSERT_NE(system.sensitivity().getWindow(), nullptr);
    // Noted just before the sub-page closes: returning to the system page must not send a volume
    // command, neither for the stored level 2 nor for the new level 3.
    at = commandLog().size();
    tap(system.sensitivity(), "back");
    EXPECT_TRUE(mixer(at).empty());
    EXPECT_EQ(system.getButtonsConnItemPos("speaker"), 3);
    EXPECT_TRUE(system.getWindow()->isShown());
    system.runTimeOutEvent();
}

// Changes the battery type while the page is open and checks that the next draw follows it.
TEST_F(SystemScreens, TheVoltageButtonDrawsTheBatteryItHasAtEachDraw) {
    MenuSystemCtrl system;
    MenuProtectCtrl& protect = system.protection();
    // Index 2 is the 02 in the picture name. The battery flag is set before the page opens because
    // the first draw already reads it.
    getSysInfoRecord()->voltage = 2;
    is24Volt = 1;
    protect.show(true);
    // The widget is looked up once and used for both checks, so the tap has to change the picture
    // on this same widget.
    MMSWidget* v = protect.getWindow()->findWidget("voltage");
    EXPECT_EQ(v->getImage(), "share/images/menu_protect/lowvolt24_02_n.png");
    is24Volt = 0;
    // Changing the flag draws nothing by itself; the tap does. It also steps the index from 2 to
    // 3, hence lowvolt_03 instead of lowvolt24_02.
    tap(protect, "voltage");
    EXPECT_EQ(v->getImage(), "share/images/menu_protect/lowvolt_03_n.png");
    EXPECT_EQ(protect.getButtonsConnItemPos("voltage"), 3) << "the index is the same field";
    protect.runTimeOutEvent();
}

// Takes one display page through three saves: into the silver look, an LED change within it, and a
// look change whose write fails. The restart count must stay at 1 after the first.
TEST_F(SystemScreens, ALookChangeSavesTheTinyStorageAndRestartsAndAStoredSilverLookStays) {
    // The file starts with the full size and all bytes zero, so the lcd_boot of 4 read later can
    // only have come from the save.
    zr::testing::write_file(tinyWorkFile(), std::string(sizeof(TinyStorage), '\0'));
    NoRestartDisplay display;
    // Into the silver look: saved, the restart announced, the tiny storage carries it.
    display.show(true);
    tap(display, "lcd_boot");
    tap(display, "lcd_boot");  // 2 -> 3 -> 4
    std::set<std::string> seen = popupsDuring([&] { tap(display, "save"); });
    EXPECT_EQ(seen, std::set<std::string>{"popup_save_reboot"});
    EXPECT_EQ(display.restarts, 1);
    EXPECT_EQ(getSysInfoRecord()->lcd_boot, 4);
    SysInfo want = *getSysInfoRecord();
    EXPECT_EQ(read_file(sysenvPath()), recordBytes(want));
    TinyStorage t{};
    std::string tiny = read_file(tinyWorkFile());
    // The size is asserted before the copy, because memcpy would read past the end of a shorter
    // file.
    ASSERT_EQ(tiny.size(), sizeof t);
    memcpy(&t, tiny.data(), sizeof t);
    EXPECT_EQ(t.lcd_boot, 4);
    // The recorded restart returns, which a real one would not, so the page may still be open here
    // and is closed before the next part.
    if (display.getWindow()) display.show(false);

    // Stored 4: the button stands at 4, so an LED change saves without a restart.
    silverTheme = 1;
    // No real restart took place to bring in the new look, so the test set the theme flag itself
    // before this opening.
    display.show(true);
    EXPECT_EQ(display.getButtonsConnItemPos("lcd_boot"), 4);
    EXPECT_EQ(display.getWindow()->findWidget("lcd_boot")->getImage(),
              "share/silver_images/menu_display/btn_setting_lcdboot_04_n.png");
    tap(display, "r_led");
    seen = popupsDuring([&] { tap(display, "save"); });
    EXPECT_EQ(seen, std::set<std::string>{"popup_save_set"});
    // Still the one restart from the first save: the comparison is with the stored look, not with
    // the default one.
    EXPECT_EQ(display.restarts, 1);
    EXPECT_EQ(getSysInfoRecord()->lcd_boot, 4);

    // Out of it, with the card refusing the write: no restart into a look half stored.
    display.show(true);
    // Index 4 is the last of the five start views, so one press goes round to 0 and leaves the
    // silver look.
    tap(display, "lcd_boot");  // 4 -> 0
    const std::string configs = std::string(getenv("BOARD_ROOT")) + SYSINFO_DIR;
    // The settings file has to go first, because rmdir removes only an empty directory.
    unlink(sysenvPath().c_str());
    rmdir(configs.c_str());
    // A plain file now stands where the directory was, so nothing can be created below it,
    // whatever rights the test runs with.
    zr::testing::write_file(configs, "");
    seen = popupsDuring([&] { tap(display, "save"); });
    EXPECT_EQ(seen, std::set<std::string>{"popup_save_error"});
    EXPECT_EQ(display.restarts, 1);
    // A failed write must leave the record in memory at 4 too, or memory and storage would
    // disagree about the look.
    EXPECT_EQ(getSysInfoRecord()->lcd_boot, 4);
    if (display.getWindow()) display.show(false);
}

namespace {

// The restart's steps, in order, on a test clock.
struct RestartRun {
    // Only the steps with a visible effect are noted here. Logger calls and recorder checks are
    // counted instead, since they repeat.
    std::vector<std::string> steps;
    unsigned int now = 0;
    int loggerAnswersAt = 1;  // the logger confirms on this call (0: never)
    int loggerCalls = 0;
    int pid = 0;
    int recorderEndsAfter = -1;  // checks until the recorder is gone (-1: never)
    int checks = 0;
    // The card counts as mounted while this is above zero, and each unmount takes one off, so a
    // large number stands for a card that stays busy.
    int unmountsNeeded = 1;
    unsigned int resetAt = 0;

    // The functions keep a pointer to this object, so it must stay alive and in place for as long
    // as the returned operations are used.
    BoardRestartOps ops() {
        BoardRestartOps o;
        o.nowMs = [this] { return now; };
        // Sleeping just moves the clock on, so the test takes no real time. The clock wraps at
        // 1000000: 999000 plus 2000 gives 1000.
        o.sleepMs = [this](unsigned int ms) { now = (now + ms) % 1000000u; };
        o.showShutdown = [this] { steps.push_back("shutdown popup"); };
        o.stopRecording = [this] { steps.push_back("stop flag"); };
        // The call is counted before the answer is decided, so loggerCalls is also right for a
        // logger that never confirms.
        o.quitLogger = [this] { return ++loggerCalls >= loggerAnswersAt && loggerAnswersAt > 0; };
        o.recorderPid = [this] { return pid; };
        o.closeRecorder = [this] { steps.push_back("202"); };
        // With recorderEndsAfter at 2 the first two checks say no and the third says gone. With -1
        // the test stops at its first half and the counter does not move.
        o.recorderGone = [this](int) {
            return recorderEndsAfter >= 0 && ++checks > recorderEndsAfter;
        };
        o.killRecorder = [this](int) { steps.push_back("kill"); };
        o.isMounted = [this] { return unmountsNeeded > 0; };
        o.unmount = [this] {
            steps.push_back("umount");
            unmountsNeeded--;
        };
        o.sync = [this] { steps.push_back("sync"); };
        // Keeps the time of the reset, from which the test works out how long the whole run took.
        o.resetAndReboot = [this] {
            steps.push_back("reset");
            resetAt = now;
        };
        return o;
    }
};

}  // namespace

// Runs the restart against a recorder and a logger that end early, late or not at all, and checks
// the exact order of the steps. The recorder's close or kill must come before the first umount.
TEST(BoardRestart, TheRecorderGetsItsBoundedCloseBeforeTheCardGoes) {
    struct Case {
        const char* what;
        int pid, loggerAnswersAt, recorderEndsAfter, unmountsNeeded;
        std::vector<std::string> steps;
        int loggerCalls;
    } cases[] = {
        {"no recorder", 0, 1, -1, 1, {"shutdown popup", "stop flag", "umount", "sync", "reset"}, 2},
        {"the recorder closes after 2 s",
         41,
         2,
         2,
         2,
         {"shutdown popup", "stop flag", "202", "umount", "umount", "sync", "reset"},
         2},
        // The logger never confirms: its countdown ends at -1, which made the recorder's wait
        // endless; the recorder that never closes is killed after its own 5 s.
        {"neither logger nor recorder end",
         41,
         0,
         -1,
         9,
         {"shutdown popup", "stop flag", "202", "kill", "umount", "umount", "umount", "umount",
          "umount", "umount", "sync", "reset"},
         12},
        // The logger confirms on the last attempt: the countdown is 0, and the recorder still
        // gets its wait.
        {"logger at its last attempt",
         41,
         12,
         1,
         1,
         {"shutdown popup", "stop flag", "202", "umount", "sync", "reset"},
         12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartRun r;
        // One second before the wrap, so a wait that compared plain clock values instead of
        // differences would go wrong here.
        r.now = 999000;  // the clock wraps during the run
        r.pid = c.pid;
        r.loggerAnswersAt = c.loggerAnswersAt;
        r.recorderEndsAfter = c.recorderEndsAfter;
        // The 9 of the third case is more than the six unmounts it expects, so the tries are
        // limited and the sync and reset follow even with the card still mounted.
        r.unmountsNeeded = c.unmountsNeeded;
        restartBoard(r.ops());
        EXPECT_EQ(r.steps, c.steps);
        // Twelve calls is the limit: a logger that never confirms and one that confirms on its
        // twelfth call both stop there.
        EXPECT_EQ(r.loggerCalls, c.loggerCalls);
        // The wrap is undone before comparing: a reset at 4000 gives 4000 + 1000000 - 999000 =
        // 5000 ms. Adding the period first keeps the unsigned sum from going below zero.
        EXPECT_GE((r.resetAt + 1000000u - 999000u) % 1000000u, 5000u) << "at least 5 s";
        if (c.recorderEndsAfter < 0 && c.pid) {
            EXPECT_EQ(r.checks, 0);
        }
    }
}
