// The screen base on the simulated board: dialogs loaded by the framework, touches injected
// into its input manager, button looks read back from the framebuffer.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/screen_ctrl.h"
#include "board_contract.h"
#include "board_fixture.h"
#include "fw_fixture.h"
#include "ui_env.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

// RGB565 values, five bits of red, six of green and five of blue, to compare with pixel(). The
// test images and the main window use the full-intensity colours, so 0xFFFF0000 in a PNG reads
// back as 0xF800.
const uint16_t RED = 0xF800, GREEN = 0x07E0, BLUE = 0x001F;

std::vector<std::string> g_touch;  // touch-panel switches, in order

// Replaces run_shell during the tests. A command with the touch switch in it is recorded and not
// run, as "off" when it contains " d " and as "on" otherwise; everything else goes on to the
// default environment.
int watchShell(const std::string& cmd) {
    if (cmd.find(zr::board_contract::kTouchSwitch) != std::string::npos) {
        g_touch.push_back(cmd.find(" d ") != std::string::npos ? "off" : "on");
        return 0;
    }
    return uiDefaultEnv().run_shell(cmd);
}

// One flat colour, so a single framebuffer sample inside a button is enough to tell which image it
// draws.
void writePng(const std::string& path, uint32_t argb) {
    fwtest::writePng(path, 16, 16, [=](int, int) { return argb; });
}

// The layer is read as rows of 800 pixels of 16 bits: (150, 150) is element 150 * 800 + 150 =
// 120150. Nothing checks the bounds.
uint16_t pixel(int x, int y) {
    return fwtest::fbLayer()[static_cast<size_t>(y) * 800 + x];
}

using fwtest::pointer;
using fwtest::waitFor;

void press(int x, int y) {
    pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, x, y);
}
void release(int x, int y) {
    pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, x, y);
}

// Only pressing changes the colour, from red to green; the selected images equal the unselected
// ones. With x = 100 the button covers 100 to 199 both ways, so (150, 150) is well inside it, and
// (350, 150) is inside one at x = 300.
std::string buttonXml(const char* name, int x) {
    return std::string("<button name=\"") + name + "\" x=\"" + std::to_string(x) +
           "\" y=\"100\" w=\"100\" h=\"100\" image=\"share/images/t/red.png\" "
           "selimage=\"share/images/t/red.png\" image_p=\"share/images/t/green.png\" "
           "selimage_p=\"share/images/t/green.png\"/>";
}

// A screen with a "save" push button and a five-state "mode" button.
class TestScreen : public ScreenCtrl {
  public:
    TestScreen(const std::string& name, const std::string& file,
               std::vector<std::string>* closes = nullptr)
        : ScreenCtrl(name, file), closes(closes) {}
    bool init() override {
        // The hook comes before the window check, so it also fires when there is no window.
        if (inShow) inShow();
        if (!window) return false;
        connectInput();
        setButtonsConn(window, 0, "save", 1);
        setButtonsConn(window, 0, "mode", 5);
        return true;
    }
    // The name is stored before `during` may block and before the count rises, so a test that has
    // seen the count can read `last`. finishInput comes after the count, which is why tests wait
    // for isBusy separately.
    void runHandleInput() override {
        MMSWidget* w = pressedWidget;
        last = w ? w->getName() : "";
        if (during) during();
        actions++;
        finishInput();
    }
    void releaseImages() override {
        if (inShow) inShow();
        if (closes) closes->push_back(name);
    }
    // The pointer to member lets one call reach each subscription word with any value, valid or
    // not.
    void setWord(std::atomic<int32_t> BaseCtrl::*word, int32_t v) { this->*word = v; }
    void clearBusy() { busy = false; }
    // False as well while no input timer exists.
    bool timerRunning() { return inputTimer && inputTimer->isRunning(); }

    std::atomic<int> actions{0};
    std::string last;
    std::function<void()> during;
    std::function<void()> inShow;  // runs in init (open) and releaseImages (close)
    // Not owned and may be null. Several screens can share one list, which then shows the order of
    // their closes.
    std::vector<std::string>* closes;
};

class ScreenBase : public ::testing::Test {
  protected:
    void SetUp() override {
        zr::testing::make_board_root("base");
        dir = zr::testing::make_temp_dir("basedlg");
        std::string src = zr::testing::source_dir();
        // Parents stand before their children, because mkdir creates one level at a time.
        for (const char* d :
             {"/etc", "/share", "/share/script", "/share/images", "/share/images/t"})
            mkdir((dir + d).c_str(), 0755);
        write_file(dir + "/etc/diskorc_arm.xml", read_file(src + "/etc/diskorc_arm.xml"));
        // The framework starts only with its fonts, its theme and its language file.
        const std::string gen = zr::testing::build_dir() + "/ui/assets/share";
        for (const char* d : {"/fonts", "/themes", "/language"})
            ASSERT_EQ(symlink((gen + d).c_str(), (dir + "/share" + d).c_str()), 0) << d;
        writePng(dir + "/share/images/t/red.png", 0xFFFF0000);
        writePng(dir + "/share/images/t/green.png", 0xFF00FF00);
        // The main window is plain blue, so a blue pixel means that no child window covers that
        // point.
        write_file(dir + "/share/script/main.xml",
                   "<dialog><mainwindow name=\"main\" x=\"0\" y=\"0\" w=\"800\" h=\"480\" "
                   "bgcolor=\"#0000ff\"/></dialog>");
        // The three screens have the same layout and differ in the window name alone, so the same
        // touch points work on each of them.
        for (const char* s : {"s1", "s2", "s3"})
            write_file(dir + "/share/script/" + s + ".xml",
                       std::string("<dialog><childwindow name=\"") + s +
                           "\" x=\"0\" y=\"0\" w=\"800\" h=\"480\" bgcolor=\"#000000\">" +
                           buttonXml("save", 100) + buttonXml("mode", 300) +
                           "</childwindow></dialog>");
        // The configuration, dialogs and images are named by relative paths, so the directory has
        // to be current before the framework starts.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        char* argv[] = {const_cast<char*>("screen_base_test"), nullptr};
        ASSERT_TRUE(mmsInit(829, 1, argv, "./etc/diskorc_arm.xml", "test", ""));
        MMSWindow* main = screenDialogManager.loadDialog("share/script/main.xml");
        ASSERT_NE(main, nullptr);
        main->show();
        // The log is emptied and the hook set only after start-up, so the switches a test compares
        // come from its own steps.
        g_touch.clear();
        ui_env e = uiDefaultEnv();
        e.run_shell = watchShell;
        uiSetEnv(&e);
    }
    void TearDown() override { uiSetEnv(nullptr); }

    std::string dir;
};

}  // namespace

TEST(Subscription, AWordCountsOnlyWithItsOwnNumber) {
    // This screen is never shown, so its dialog file need not exist.
    TestScreen c("c", "none.xml");
    struct Case {
        std::atomic<int32_t> BaseCtrl::*word;
        bool (BaseCtrl::*wants)() const;
        int32_t own;
    } cases[] = {
        {&BaseCtrl::recorderEvent, &BaseCtrl::wantsRecorderEvents, 3},
        {&BaseCtrl::modeEvent, &BaseCtrl::wantsModeEvents, 4},
        {&BaseCtrl::playerEvent, &BaseCtrl::wantsPlayerEvents, 5},
        {&BaseCtrl::inputEvent, &BaseCtrl::wantsInput, 6},
        {&BaseCtrl::shutdownEvent, &BaseCtrl::wantsShutdownEvents, 7},
    };
    // Each word is tried with its own number, the numbers of the others, small strangers and a
    // negative. 0x104 has the low byte 4, so a comparison of that byte alone would wrongly accept
    // it for modeEvent.
    for (const Case& k : cases)
        for (int32_t v : {0, 1, 3, 4, 5, 6, 7, -4, 0x104}) {
            c.setWord(k.word, v);
            EXPECT_EQ((c.*k.wants)(), v == k.own) << "word " << k.own << " holding " << v;
        }
}

TEST_F(ScreenBase, PressShowsThePressedLookAndReleaseRunsTheActionOnItsTimer) {
    TestScreen s("s1", "s1.xml");
    s.show(true);
    ASSERT_NE(s.getWindow(), nullptr);
    EXPECT_EQ(pixel(150, 150), RED);
    press(150, 150);
    EXPECT_EQ(pixel(150, 150), GREEN) << "pressed look";
    EXPECT_EQ(pixel(350, 150), RED);
    release(150, 150);
    EXPECT_EQ(pixel(150, 150), RED) << "looks cleared on release";
    ASSERT_TRUE(waitFor([&] { return s.actions == 1; }));
    EXPECT_EQ(s.last, "save");
    EXPECT_EQ(s.getButtonsConnItemPos("save"), 0) << "one state: stays at 0";
    // The count rises before finishInput, so the screen may still be busy at this point.
    ASSERT_TRUE(waitFor([&] { return !s.isBusy(); }));

    // The five-state button wraps after its last state.
    for (int want : {1, 2, 3, 4, 0}) {
        // A touch made while the screen is busy or its timer still runs is dropped, so each round
        // waits for both to end.
        ASSERT_TRUE(waitFor([&] { return !s.isBusy() && !s.timerRunning(); }));
        press(350, 150);
        release(350, 150);
        ASSERT_TRUE(waitFor([&] { return s.getButtonsConnItemPos("mode") == want; })) << want;
    }
    // One action from "save" and five from "mode".
    ASSERT_TRUE(waitFor([&] { return s.actions == 6; }));
}

// The events go straight to handleButtonInput, past the input manager, so that its return value
// can be checked: null means that there is no widget to activate.
TEST_F(ScreenBase, ReleasesThatActivateNothing) {
    TestScreen s("s1", "s1.xml");
    s.show(true);
    MMSWindow* w = s.getWindow();
    MMSInputEvent up = {MMSINPUTEVENTTYPE_BUTTONRELEASE, 150, 150, 0};
    MMSInputEvent pressOutside = {MMSINPUTEVENTTYPE_BUTTONPRESS, 700, 400, 0};
    MMSInputEvent down = {MMSINPUTEVENTTYPE_BUTTONPRESS, 150, 150, 0};
    MMSInputEvent motion = {MMSINPUTEVENTTYPE_AXISMOTION, 150, 150, 0};

    // The press landed elsewhere: nothing is activated.
    EXPECT_EQ(s.handleButtonInput(w, &pressOutside), nullptr);
    EXPECT_EQ(s.handleButtonInput(w, &up), nullptr);
    // Other event types change nothing.
    EXPECT_EQ(s.handleButtonInput(w, &down), nullptr);
    EXPECT_EQ(pixel(150, 150), GREEN);
    EXPECT_EQ(s.handleButtonInput(w, &motion), nullptr);
    EXPECT_EQ(pixel(150, 150), GREEN);
    // A hidden button is neither pressed nor released, but loses its looks on a release.
    MMSWidget* save = w->findWidget("save");
    // The button still has its pressed look from `down`, so the release has something to clear
    // although it can no longer hit the hidden button.
    save->setVisible(false);
    EXPECT_EQ(s.handleButtonInput(w, &up), nullptr);
    EXPECT_FALSE(save->isPressed());
    EXPECT_FALSE(save->isSelected());
    EXPECT_EQ(s.actions, 0);
}

// A second touch on "mode" while the action of a "save" touch is held inside its callback;
// `endOfAction`: the action has already cleared its busy byte, its timer still runs.
void secondTouchDuringAction(bool endOfAction) {
    TestScreen s("s1", "s1.xml");
    // The action runs on another thread: `entered` reports that it has begun, `go` lets it leave.
    std::atomic<bool> entered{false}, go{false};
    s.during = [&] {
        // Only the first action is held. A wrongly started second one would pass straight through
        // and show up in the count.
        if (entered.exchange(true)) return;
        if (endOfAction) s.clearBusy();
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    s.show(true);
    press(150, 150);
    release(150, 150);
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));
    press(350, 150);
    if (!endOfAction) {
        EXPECT_EQ(pixel(350, 150), RED) << "the busy screen did not even hit-test";
    }
    release(350, 150);
    // A busy screen keeps the widget of the first touch. With busy already cleared, the second
    // touch gets past that check and ends with no pressed widget.
    EXPECT_EQ(s.getPressedWidget(), endOfAction ? nullptr : s.getWindow()->findWidget("save"));
    go = true;
    // Waiting for the timer as well gives a wrong second action time to be counted, and keeps the
    // local flags alive while the callback still refers to them.
    ASSERT_TRUE(waitFor([&] { return !s.timerRunning() && !s.isBusy(); }));
    EXPECT_EQ(s.actions, 1) << "no action for the second touch";
    EXPECT_EQ(s.last, "save");
}

TEST_F(ScreenBase, TouchesWhileAnActionRunsAreSwallowed) {
    secondTouchDuringAction(false);
}

TEST_F(ScreenBase, ATouchAtTheVeryEndOfTheLastActionIsDropped) {
    secondTouchDuringAction(true);
}

TEST_F(ScreenBase, CloseModeCtrlsClosesNewestFirstWithoutReshowing) {
    std::vector<std::string> closes;
    TestScreen a("s1", "s1.xml", &closes), b("s2", "s2.xml", &closes), c("s3", "s3.xml", &closes);
    // It shares the list, so closing it by mistake would appear as a fourth entry.
    TestScreen idle("idle", "none.xml", &closes);
    a.show(true);
    b.show(true);
    c.show(true);
    idle.setWord(&BaseCtrl::modeEvent, 3);  // not its number: not subscribed
    ASSERT_EQ(windowStack.size(), 3u);
    EXPECT_FALSE(a.getWindow()->isShown());
    EXPECT_TRUE(c.getWindow()->isShown());
    // With c on top, a and b are the screens that closing one after another would uncover and show
    // again.
    int reshown = 0;
    for (TestScreen* s : {&a, &b})
        s->getWindow()->onAfterShow.connect([&](MMSWindow*) { reshown++; });
    g_touch.clear();
    // Called on one screen, it closes all the subscribed ones, c included.
    c.closeModeCtrls();
    EXPECT_EQ(closes, (std::vector<std::string>{"s3", "s2", "s1"}));
    EXPECT_EQ(reshown, 0);
    // One off and one on cover the whole batch, while closing a single screen through show(false)
    // takes two such pairs.
    EXPECT_EQ(g_touch, (std::vector<std::string>{"off", "on"}));
    EXPECT_TRUE(windowStack.empty());
    EXPECT_EQ(a.getWindow(), nullptr);
    EXPECT_FALSE(a.wantsModeEvents());
    EXPECT_FALSE(a.wantsInput());
    EXPECT_EQ(pixel(150, 150), BLUE) << "the main window shows again";
}

TEST_F(ScreenBase, ClosingOneScreenShowsTheOneBelow) {
    TestScreen a("s1", "s1.xml"), b("s2", "s2.xml");
    a.show(true);
    b.show(true);
    // Emptied after both screens are open, so only the switches of the close are compared.
    g_touch.clear();
    b.show(false);
    EXPECT_TRUE(a.getWindow()->isShown());
    EXPECT_EQ(windowStack.size(), 1u);
    // Pop: off, on; close around unload: off, on.
    EXPECT_EQ(g_touch, (std::vector<std::string>{"off", "on", "off", "on"}));
    // Showing an open screen again must not push a second window set.
    a.show(true);  // already open
    EXPECT_EQ(windowStack.size(), 1u);
}

TEST_F(ScreenBase, OpeningAndClosingHoldTheUiMutexThroughout) {
    TestScreen s("s1", "s1.xml");
    // The attempt is made from a fresh thread, because the holder's own trylock would succeed on a
    // recursive mutex and prove nothing. A lock that was obtained is given back at once, and join
    // makes rc ready to read.
    auto heldByAnother = [] {
        int rc = -1;
        std::thread([&] {
            rc = uiMutex.trylock();
            if (rc == 0) uiMutex.unlock();
        }).join();
        return rc == EBUSY;
    };
    std::vector<bool> held;
    s.inShow = [&] { held.push_back(heldByAnother()); };
    s.show(true);
    // Free again as soon as show returns; otherwise other threads would stay locked out.
    EXPECT_FALSE(heldByAnother());
    s.show(false);
    EXPECT_FALSE(heldByAnother());
    EXPECT_EQ(held, (std::vector<bool>{true, true})) << "held in init and in releaseImages";
}

TEST_F(ScreenBase, WindowSets) {
    TestScreen s("s1", "s1.xml");
    MMSWindow* w1 = screenDialogManager.loadChildDialog("share/script/s2.xml");
    MMSWindow* w2 = screenDialogManager.loadChildDialog("share/script/s3.xml");
    // Five window slots are followed by five show flags in the same order: w1 has the first flag,
    // true, and w2 the third, false. Empty slots are left out of the set even though their flags
    // are true.
    s.pushWindows(w1, nullptr, w2, nullptr, nullptr, true, true, false, true, true);
    ASSERT_EQ(windowStack.size(), 1u);
    EXPECT_EQ(windowStack.back(), (WindowSet{w1, w2}));
    EXPECT_TRUE(w1->isShown());
    EXPECT_FALSE(w2->isShown()) << "in the set, not shown";
    // Shown by hand, so that the pop is seen to hide a window of the set that the push had left
    // hidden.
    w2->show();
    s.popWindows(false);
    EXPECT_FALSE(w1->isShown());
    EXPECT_FALSE(w2->isShown());
    EXPECT_EQ(windowStack.size(), 1u) << "hidden, still on the stack";
    s.popWindows(true);
    EXPECT_TRUE(windowStack.empty());
    s.popWindows(true);  // empty stack: only the refresh and the touch panel
    // Popping leaves the windows to the caller, and they are deleted only when the stack no longer
    // holds their pointers.
    delete w1;
    delete w2;
}

TEST_F(ScreenBase, AScreenWhoseDialogFailsShowsNothingAndClosesItsOwnSet) {
    TestScreen a("s1", "s1.xml"), broken("broken", "missing.xml");
    a.show(true);
    broken.show(true);
    EXPECT_EQ(broken.getWindow(), nullptr);
    // The failed open has still pushed a set of its own, 1 + 1 = 2, so closing it removes that one
    // and leaves the set of a alone.
    EXPECT_EQ(windowStack.size(), 2u);
    broken.show(false);
    EXPECT_EQ(windowStack.size(), 1u);
    EXPECT_TRUE(a.getWindow()->isShown());
}

TEST_F(ScreenBase, ButtonTable) {
    TestScreen s("s1", "s1.xml");
    s.show(true);
    MMSWindow* w = s.getWindow();
    // The result is the number of buttons registered, and no widget has this name.
    EXPECT_EQ(s.setButtonsConn(w, 0, "nothing", 2), 0);
    EXPECT_EQ(s.setButtonsConnItemPos("mode", 4), 2);
    EXPECT_EQ(s.getButtonsConnItemPos("mode"), 4);
    // Five states are numbered 0 to 4, so 5 is just past the end and -1 below the start; both fall
    // back to 0.
    for (int bad : {5, -1}) {
        s.setButtonsConnItemPos("mode", bad);
        EXPECT_EQ(s.getButtonsConnItemPos("mode"), 0) << bad;
    }
    // Two buttons under one name: positions set on both, read and removed from the first.
    ASSERT_EQ(s.setButtonsConn(w, 0, "save", 7), 1);
    // Position 6 is out of range for the first entry with its one state, which goes to 0, and is
    // the last valid one for the second entry with seven.
    EXPECT_EQ(s.setButtonsConnItemPos("save", 6), 3);
    EXPECT_EQ(s.getButtonsConnItemPos("save"), 0) << "the first has one state";
    s.setButtonsDisConn("save");
    EXPECT_EQ(s.getButtonsConnItemPos("save"), 6);
    EXPECT_EQ(s.getButtonsConnItemPos("unknown"), 0);

    MMSWidget* mode = w->findWidget("mode");
    // 101 states allow positions up to 100, needed for a three-digit image number. The new entry
    // stands behind the five-state one, so removing the first match leaves the new one.
    ASSERT_EQ(s.setButtonsConn(w, 0, "mode", 101), 1);
    s.setButtonsDisConn("mode");  // the five-state one
    const std::string base = "share/images/menu_cam/btn_setting_fps";
    for (int pos : {1, 10, 100}) {
        s.setButtonsConnItemPos("mode", pos);
        s.setItemPosButtonImages(mode, base);
        char n[16];
        // The width is a minimum: 1 gives _01, 10 gives _10 and 100 gives _100.
        snprintf(n, sizeof n, "_%02d", pos);
        EXPECT_EQ(mode->getImage(), base + n + "_n.png");
        EXPECT_EQ(mode->getSelImage(), base + n + "_n.png");
        EXPECT_EQ(mode->getImage_p(), base + n + "_p.png");
        EXPECT_EQ(mode->getSelImage_p(), base + n + "_p.png");
    }
    // The position is still 100 from the last round. With false the name gets no _n or _p, so both
    // looks share one image.
    s.setItemPosImages(mode, base, false);
    EXPECT_EQ(mode->getImage_p(), base + "_100.png");
    // These images take no number, whatever position the table holds.
    s.setButtonImages(mode, base, true);
    EXPECT_EQ(mode->getSelImage(), base + "_n.png");
    s.setButtonImages(mode, base, false);
    EXPECT_EQ(mode->getSelImage_p(), base + ".png");
    // The index comes from the argument and not from the button table, where the position is still
    // 100.
    s.setIndexedImage(mode, base, 3);
    EXPECT_EQ(mode->getImage(), base + "_03.png");
}
