// The settings frame on the framework and the real message queue: touches injected into the
// input manager, the recorder's codes read back from queue 4753, sysenv.cfg read from the board
// root, the popups seen in the framework's published tree.
#include <dirent.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screen_fixture.h"
#include "screens/menu/settings_ctrl.h"

using namespace screentest;
using zr::testing::read_file;
using zr::testing::write_file;

namespace {

// Buttons of the test dialog, left to right at y 100, 100 x 100 each.
const char* const kButtons[] = {"save", "back", "motion", "park", "hide", "open"};
// The buttons stand 130 apart and are 100 wide: save at 10, back at 140, motion at 270, up to open
// at 660. The dialogs and the raw taps both take their x from here, so they agree. A name outside
// kButtons gives -1.
int buttonX(const std::string& name) {
    for (int i = 0; i < 6; i++)
        if (name == kButtons[i]) return 10 + 130 * i;
    return -1;
}

// Writes the two dialogs and their pictures once for each theme, under the same file names, so
// that only the root folder tells the themes apart. It writes below share/, so ownTree must have
// put the copy there first.
void writeDialogs() {
    for (bool silver : {false, true}) {
        const std::string img = silver ? "silver_images" : "images";
        const std::string dir = "share/" + img + "/frame_t";
        mkdir(dir.c_str(), 0755);
        // One plain colour for the normal look and one for the pressed look is enough, because the
        // tests compare picture paths and reference counts, not pixels.
        const uint32_t n = silver ? 0xFFC0C0C0 : 0xFF202020, p = 0xFFFFB000;
        auto png = [&](const std::string& file, uint32_t argb) {
            fwtest::writePng(dir + "/" + file, 16, 16, [=](int, int) { return argb; });
        };
        png("title.png", n);
        for (const char* b : {"save", "back", "open"}) {
            png(std::string(b) + "_n.png", n);
            png(std::string(b) + "_p.png", p);
        }
        // The counts must match the state counts in TestScreen's table. Each state has a normal
        // and a pressed picture, so motion runs from motion_00_n.png to motion_05_p.png.
        for (auto [prefix, count] :
             {std::pair<const char*, int>{"motion", 6}, {"park", 5}, {"hide", 2}})
            for (int i = 0; i < count; i++) {
                char f[32];
                snprintf(f, sizeof f, "%s_%02d", prefix, i);
                png(std::string(f) + "_n.png", n);
                png(std::string(f) + "_p.png", p);
            }
        // The selected look uses the same two files as the plain look, so one button holds each of
        // its pictures twice. The reference counts expected below depend on that.
        auto button = [&](const std::string& name, const std::string& look) {
            const std::string base = "share/" + img + "/frame_t/" + look;
            return "<button name=\"" + name + "\" x=\"" + std::to_string(buttonX(name)) +
                   "\" y=\"100\" w=\"100\" h=\"100\" image=\"" + base + "_n.png\" selimage=\"" +
                   base + "_n.png\" image_p=\"" + base + "_p.png\" selimage_p=\"" + base +
                   "_p.png\"/>";
        };
        auto window = [&](const std::string& file, const std::string& buttons) {
            write_file(
                "share/" + std::string(silver ? "silver_script/" : "script/") + file + ".xml",
                "<dialog><childwindow name=\"" + file +
                    "\" x=\"0\" y=\"0\" w=\"800\" h=\"480\" bgcolor=\"#101010\">"
                    "<image name=\"title\" x=\"0\" y=\"0\" w=\"800\" h=\"80\" "
                    "image=\"share/" +
                    img + "/frame_t/title.png\"/>" + buttons + "</childwindow></dialog>");
        };
        // Value buttons are written with their state 00 picture; the picture for the record's
        // value is put in by the screen when it opens.
        window("frame_t", button("save", "save") + button("back", "back") +
                              button("motion", "motion_00") + button("park", "park_00") +
                              button("hide", "hide_00") + button("open", "open"));
        // The second dialog reuses the frame_t pictures and the same button places, so both
        // screens share images while one is open over the other.
        window("frame_sub", button("save", "save") + button("back", "back"));
    }
}

// Every file of the test's image folders, both themes.
std::vector<std::string> testImages() {
    // Both folders must exist when this runs, so writeDialogs has to come first.
    std::vector<std::string> out;
    for (const char* img : {"share/images/frame_t", "share/silver_images/frame_t"}) {
        DIR* d = opendir(img);
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(std::string(img) + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

// The screen behind the "open" button. It has no value fields, so it only serves to be opened over
// another screen and closed again.
class Sub : public SettingsCtrl {
  public:
    Sub() : SettingsCtrl("FrameSub", "frame_sub.xml") { setTable({{"save"}, {"back"}}); }
};

// A screen on the frame: two coded fields (one with a mapped value), one stored only, one
// button that opens another screen. It notes what the save hook saw.
class TestScreen : public SettingsCtrl {
  public:
    explicit TestScreen(const std::string& dialog = "frame_t.xml", bool fromHub = false)
        : SettingsCtrl("FrameTest", dialog, fromHub) {
        // A value row gives the button, its number of states, the record's field, the picture
        // stem, the message code and a mapping from index to sent value. Sends follow the row
        // order. The park index 3 is stored as 3 but sent as 30; hide has no code and is only
        // stored.
        setTable({
            {"save"},
            {"back"},
            {"motion", 6, &SysInfo::motion, "frame_t/motion", MSG_UI_SET_MOTION_SENSITIVITY},
            {"park", 5, &SysInfo::park_sensitive, "frame_t/park", MSG_UI_PARK_GSENSOR_SENSITIVITY,
             [](int i) { return 10 * i; }},
            {"hide", 2, &SysInfo::menu_hide, "frame_t/hide"},
            {"open", &sub},
        });
    }
    Sub sub;
    std::atomic<int> applied{0};
    // Starts at -1 because 0 is a real result: saving only a stored field reaches the hook with
    // nothing queued.
    int queuedAtApply = -1;
    bool writtenAtApply = false;
    std::vector<int> changes;  // indexes valueChanged saw

  protected:
    // Takes a snapshot of the queue and the file at the moment the hook runs. The save test uses
    // it to prove the order: sends, then this hook, then the write.
    void applyToHardware(const SysInfo& before) override {
        applied++;
        queuedAtApply = queuedMessages();
        writtenAtApply = access(sysenvPath().c_str(), F_OK) == 0;
        EXPECT_EQ(before.motion, sysInfoDefaults().motion) << "the record before this save";
    }
    void valueChanged(const SettingsButton& b, int index) override {
        // The index is the new one, after the step. While the hook runs, pressedWidget must still
        // point to the button that was tapped.
        changes.push_back(index);
        EXPECT_EQ(b.name, pressedWidget.load()->getName());
    }
};

class Frame : public screentest::ScreenTest {
  protected:
    void SetUp() override {
        // The order matters: the base starts the framework, ownTree swaps in the private copy, and
        // only then are the dialogs written, so the generated tree is not touched.
        ScreenTest::SetUp();
        ownTree();
        writeDialogs();
    }
};

}  // namespace

// Each case starts from the default record and an empty queue, presses some buttons, closes the
// screen one way, and then compares everything a save can touch: the queue, the record, the file,
// the hook, the popup and the result.
TEST_F(Frame, SaveSendsChangedFieldsInTableOrderThenWritesOnceThenShowsThePopup) {
    const SysInfo defaults = sysInfoDefaults();  // motion 3, park_sensitive 2, menu_hide 1
    struct Case {
        const char* what;
        // Each press moves a value one state on and wraps at the row's count. Motion starts at 3
        // of 6 states, so four presses go through 4, 5 and 0 to 1.
        std::vector<std::string> presses;
        const char* close;  // "save", "back" or "timeout"
        bool failWrite;
        std::vector<std::pair<int, int>> sends;
        std::function<void(SysInfo&)> stored;  // null: the record stays as it was
        const char* popup;                     // null: none
    } cases[] = {
        {"two coded fields, pressed against table order",
         {"park", "motion", "motion"},
         "save",
         false,
         {{MSG_UI_SET_MOTION_SENSITIVITY, 5}, {MSG_UI_PARK_GSENSOR_SENSITIVITY, 30}},
         [](SysInfo& r) {
             // Two presses take motion from 3 to 5, and one takes park from 2 to 3, which is sent
             // as 10 * 3 = 30. Park was pressed first, yet motion is sent first.
             r.motion = 5;
             r.park_sensitive = 3;
         },
         "popup_save_set"},
        {"a value wraps past its last state",
         {"motion", "motion", "motion", "motion"},
         "save",
         false,
         {{MSG_UI_SET_MOTION_SENSITIVITY, 1}},
         [](SysInfo& r) { r.motion = 1; },
         "popup_save_set"},
        {"a stored-only field",
         {"hide"},
         "save",
         false,
         {},
         [](SysInfo& r) { r.menu_hide = 0; },
         "popup_save_set"},
        {"cycled back to the stored index", {"hide", "hide"}, "save", false, {}, nullptr, nullptr},
        {"back drops the changes", {"motion", "hide"}, "back", false, {}, nullptr, nullptr},
        {"a time-out drops the changes", {"motion"}, "timeout", false, {}, nullptr, nullptr},
        {"a failed write is not shown as saved",
         {"motion"},
         "save",
         true,
         {{MSG_UI_SET_MOTION_SENSITIVITY, 4}},
         [](SysInfo& r) { r.motion = 4; },
         "popup_save_error"},
    };
    const std::string configs = std::string(getenv("BOARD_ROOT")) + SYSINFO_DIR;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *getSysInfoRecord() = defaults;
        // The file goes first because rmdir removes only an empty folder.
        unlink(sysenvPath().c_str());
        rmdir(configs.c_str());
        if (c.failWrite)
            write_file(configs, "");  // a file where the folder should be
        else
            mkdir(configs.c_str(), 0755);
        // Anything left on the queue would be counted by the hook and would show up among this
        // case's sends.
        drainCommands();

        // A new screen for each case, so the hook's notes and the last save result do not carry
        // over.
        TestScreen s;
        s.show(true);
        ASSERT_NE(s.getWindow(), nullptr);
        for (const std::string& p : c.presses) tap(s, p);
        EXPECT_EQ(getSysInfoRecord()->motion, defaults.motion) << "nothing stored before save";
        std::set<std::string> seen = popupsDuring([&] {
            if (std::string(c.close) == "timeout") {
                // The time-out is called directly, so the case does not have to wait for a timer.
                s.runTimeOutEvent();
            } else {
                tap(s, c.close);
            }
            // The wait is inside the watched action, so a popup shown while the screen closes is
            // seen too. A failed assertion here leaves only the lambda; the checks below still
            // run.
            ASSERT_TRUE(fwtest::waitFor([&] { return s.getWindow() == nullptr; }));
        });

        EXPECT_EQ(drainCommands(), c.sends);
        SysInfo want = defaults;
        if (c.stored) c.stored(want);
        // The whole record is compared, so a change to another field is found as well. The record
        // in memory takes the new value even when the write fails, which is why that case still
        // wants motion 4.
        EXPECT_EQ(memcmp(getSysInfoRecord(), &want, sizeof want), 0);
        const bool written = c.stored && !c.failWrite;
        EXPECT_EQ(read_file(sysenvPath()), written ? recordBytes(want) : "");
        EXPECT_EQ(s.applied, c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(s.queuedAtApply, static_cast<int>(c.sends.size())) << "sends come first";
            EXPECT_FALSE(s.writtenAtApply) << "the write comes after the hook";
        }
        EXPECT_EQ(seen, c.popup ? std::set<std::string>{c.popup} : std::set<std::string>{});
        // Going back and timing out report UNCHANGED, as does a save whose values came round to
        // the stored ones.
        EXPECT_EQ(s.lastSaveResult(), !c.stored     ? SettingsCtrl::UNCHANGED
                                      : c.failWrite ? SettingsCtrl::WRITE_FAILED
                                                    : SettingsCtrl::SAVED);
        EXPECT_TRUE(windowStack.empty());
        EXPECT_FALSE(s.wantsModeEvents());
        // The plain file must go, or the next mkdir at this path would fail.
        if (c.failWrite) unlink(configs.c_str());
    }
}

TEST_F(Frame, ValueButtonsShowTheRecordAndAdvanceOnRelease) {
    getSysInfoRecord()->park_sensitive = 4;
    getSysInfoRecord()->motion = 17;  // out of range: the button holds 0
    TestScreen s;
    s.show(true);
    MMSWindow* w = s.getWindow();
    ASSERT_NE(w, nullptr);
    const std::string base = "share/images/frame_t/";
    EXPECT_EQ(w->findWidget("park")->getImage(), base + "park_04_n.png");
    EXPECT_EQ(w->findWidget("park")->getSelImage_p(), base + "park_04_p.png");
    EXPECT_EQ(w->findWidget("motion")->getImage(), base + "motion_00_n.png");
    tap(s, "park");
    EXPECT_EQ(w->findWidget("park")->getImage(), base + "park_00_n.png") << "4 wraps to 0";
    tap(s, "park");
    tap(s, "hide");
    // Park goes from 4 to 0 and then 1, and hide from 1 to 0. The hook sees each step, not just
    // the last value.
    EXPECT_EQ(s.changes, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(w->findWidget("hide")->getImage_p(), base + "hide_00_p.png");
    s.show(false);

    // The next opening shows the record again.
    s.show(true);
    // Closing without a save left 4 in the record, so the index 1 reached by the taps is
    // forgotten.
    EXPECT_EQ(s.getWindow()->findWidget("park")->getImage(), base + "park_04_n.png");
    s.show(false);
}

// Repeats opening and closing so that a reference kept by one opening adds up and is found at the
// end.
TEST_F(Frame, OpenAndCloseTwentyTimesInEachThemeLeavesNoImageReferenced) {
    MMSImageManager* images = mmsImageManager();
    for (int silver : {0, 1}) {
        silverTheme = silver;
        const std::string root = silver ? "share/silver_images/" : "share/images/";
        TestScreen s;
        for (int i = 0; i < 20; i++) {
            s.show(true);
            MMSWindow* w = s.getWindow();
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->findWidget("save")->getImage(), root + "frame_t/save_n.png");
            EXPECT_EQ(images->references(root + "frame_t/title.png"), 1) << "held while open";
            // The record holds motion 3, and the button uses this file for both its plain and its
            // selected look, which makes two references.
            EXPECT_EQ(images->references(root + "frame_t/motion_03_n.png"), 2);
            tap(s, "motion");
            tap(s, "park");
            // In rounds 0, 5, 10 and 15 the second screen opens too, so pictures used by both
            // screens must be given back by both.
            if (i % 5 == 0) {
                tap(s, "open");
                ASSERT_NE(s.sub.getWindow(), nullptr);
                s.sub.show(false);
            }
            // A second load would take references that the single close below does not return.
            if (i % 2 == 0) s.show(true);  // opened again while open: changes nothing
            s.show(false);
            ASSERT_EQ(s.getWindow(), nullptr);
        }
        // The screen object still exists here, so the pictures must have been released by closing
        // it, not by its destructor.
        for (const std::string& f : testImages()) EXPECT_EQ(images->references(f), 0) << f;
        EXPECT_TRUE(windowStack.empty());
    }
}

TEST_F(Frame, APushButtonOpensItsScreenOverThisOne) {
    TestScreen s;
    s.show(true);
    tap(s, "open");
    ASSERT_NE(s.sub.getWindow(), nullptr);
    EXPECT_TRUE(s.sub.getWindow()->isShown());
    // The lower window is only hidden. It stays open and is shown again when the screen above it
    // closes.
    EXPECT_FALSE(s.getWindow()->isShown());
    // The raw tap below does not wait for anything itself, so the upper screen has to be ready for
    // input first.
    ASSERT_TRUE(fwtest::waitFor([&] { return s.sub.getWindow() && idle(s.sub); }));
    // Aims at the middle of the button, x 140 + 50 and y 150. Both dialogs have "back" there, so
    // this also proves that the touch reaches the upper screen.
    fwtest::tap(buttonX("back") + 50, 150);
    ASSERT_TRUE(fwtest::waitFor([&] { return s.sub.getWindow() == nullptr; }));
    EXPECT_TRUE(s.getWindow()->isShown());
    EXPECT_EQ(windowStack.size(), 1u);
    s.show(false);
}

TEST_F(Frame, ADialogThatDoesNotLoadLeavesTheScreenClosedAndTheHubFree) {
    TestScreen below;
    below.show(true);
    TestScreen broken("missing.xml", true);
    // Stands for a hub action still in progress. A screen opened from the hub has to clear it even
    // when no window comes up.
    hubActionPending = 1;
    broken.show(true);
    EXPECT_EQ(broken.getWindow(), nullptr);
    EXPECT_EQ(hubActionPending.load(), 0);
    EXPECT_FALSE(broken.wantsModeEvents());
    EXPECT_EQ(windowStack.size(), 1u);
    EXPECT_TRUE(below.getWindow()->isShown());
    broken.show(false);  // not open: the set below stays
    EXPECT_EQ(windowStack.size(), 1u);
    below.show(false);
}
