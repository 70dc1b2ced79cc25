// The popup layer on the framework with the UI's own dialog files: claims, answers, the
// event-count question, time-outs, and popups that must not count as shown.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "fw_fixture.h"
#include "ui_env.h"

using zr::testing::write_file;

namespace {

std::atomic<int> g_sleeps{0};
bool g_fastSleeps = false;

void countedSleep(unsigned int ms) {
    g_sleeps++;
    if (!g_fastSleeps) uiDefaultEnv().sleep_ms(ms);
}

struct Rect {
    int x = -1, y = 0, w = 0, h = 0;
};

// The shown windows and widgets as the framework publishes them.
std::string tree() {
    return zr::testing::read_file(std::string(getenv("BOARD_ROOT")) + "/run/ui_tree.txt");
}

bool shows(const std::string& window) {
    return tree().find("window " + window + " ") != std::string::npos;
}

Rect widget(const std::string& name) {
    std::istringstream in(tree());
    std::string line;
    Rect r;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind, n;
        Rect t;
        if (l >> kind >> n >> t.x >> t.y >> t.w >> t.h && kind == "widget" && n == name) r = t;
    }
    return r;
}

void tapWidget(const std::string& name) {
    Rect r = widget(name);
    ASSERT_GE(r.x, 0) << name << " is not shown:\n" << tree();
    fwtest::tap(r.x + r.w / 2, r.y + r.h / 2);
}

class Popups : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fwtest::startFramework();
        fwtest::ownScriptFolder();
        ui_env e = uiDefaultEnv();
        e.sleep_ms = countedSleep;
        uiSetEnv(&e);
        popups = new PopupCtrl(&popupDialogs, nullptr);
        popups->touchSignal.connect([](bool t) { (t ? touchesTrue : touchesFalse)++; });
        popups->eventCountSignal.connect([](bool yes) { (yes ? eventYes : eventNo)++; });
    }
    void SetUp() override { g_fastSleeps = false; }
    void TearDown() override {
        g_fastSleeps = false;
        popups->show(false);
        EXPECT_FALSE(popups->isOpened());
        EXPECT_FALSE(shows("popup_main"));
    }
    static MMSDialogManager popupDialogs;
    static PopupCtrl* popups;
    static std::atomic<int> touchesTrue, touchesFalse, eventYes, eventNo;
};
MMSDialogManager Popups::popupDialogs;
PopupCtrl* Popups::popups = nullptr;
std::atomic<int> Popups::touchesTrue{0}, Popups::touchesFalse{0}, Popups::eventYes{0},
    Popups::eventNo{0};

}  // namespace

TEST_F(Popups, ASecondMessageClosesTheFirstAndShowsItself) {
    ASSERT_EQ(1, popups->popup_booting(15));
    EXPECT_TRUE(shows("popup_booting"));
    ASSERT_EQ(1, popups->popup_in_mmc(3));
    EXPECT_FALSE(shows("popup_booting"));
    EXPECT_TRUE(shows("popup_in_mmc"));
    EXPECT_TRUE(popups->isOpened());
    EXPECT_TRUE(popups->isShown());
}

TEST_F(Popups, AQuestionAnsweredNoFreesTheCallerAtOnce) {
    ASSERT_EQ(1, popups->show_format_Window(30));
    tapWidget("popup_no");
    ASSERT_TRUE(fwtest::waitFor([] { return !popups->isOpened(); }));
    EXPECT_FALSE(popups->isYes());
    EXPECT_TRUE(popups->isNo());
}

// A question whose dialog is broken, or lacks its buttons, is "not shown", never "no", and
// leaves the layer free for the next popup at once.
TEST_F(Popups, AQuestionThatCannotBeAskedIsNotShownAndFreesTheLayer) {
    const char* bodies[] = {
        "<dialog><childwindow name=\"popup_mmc_format\"",  // not well-formed
        "<dialog><childwindow name=\"popup_mmc_format\" x=\"120\" y=\"90\" w=\"560\" "
        "h=\"300\"><label name=\"t\" x=\"0\" y=\"0\" w=\"100\" h=\"40\" text=\"x\"/>"
        "</childwindow></dialog>",  // no popup_yes, no popup_no
    };
    for (const char* body : bodies) {
        unlink("share/script/popup_mmc_format.xml");
        write_file("share/script/popup_mmc_format.xml", body);
        EXPECT_EQ(0, popups->show_format_Window(30)) << body;
        EXPECT_FALSE(popups->isOpened());
        EXPECT_FALSE(popups->isYes());
        EXPECT_FALSE(shows("popup_mmc_format"));
        g_sleeps = 0;
        ASSERT_EQ(1, popups->popup_booting(1));
        EXPECT_EQ(0, g_sleeps.load()) << "the claim waited";
        popups->show(false);
    }
    unlink("share/script/popup_mmc_format.xml");
    symlink((zr::testing::build_dir() + "/ui/assets/share/script/popup_mmc_format.xml").c_str(),
            "share/script/popup_mmc_format.xml");
}

TEST_F(Popups, AMessageGivesUpAfter501ChecksWhileTheLoadingPictureIsUp) {
    ASSERT_EQ(1, popups->showloadingWindow(100));
    EXPECT_TRUE(shows("popup_loading_window"));
    g_fastSleeps = true;
    g_sleeps = 0;
    EXPECT_EQ(0, popups->popup_booting(15));
    EXPECT_EQ(501, g_sleeps.load());
    EXPECT_FALSE(shows("popup_booting"));
    EXPECT_TRUE(popups->isOpened());  // still the loading picture's
}

TEST_F(Popups, TheEventCountQuestionAnswersYesThroughItsSignal) {
    int yes = eventYes, no = eventNo, touches = touchesTrue;
    ASSERT_EQ(1, popups->show_event_Window(15, 3));
    ASSERT_GE(widget("evt_cnt").x, 0);
    tapWidget("popup_yes");
    ASSERT_TRUE(fwtest::waitFor([&] { return eventYes == yes + 1; }));
    EXPECT_TRUE(popups->isYes());
    EXPECT_GT(touchesTrue.load(), touches);
    // The layer hides; its close reports the question gone.
    ASSERT_TRUE(fwtest::waitFor([&] { return eventNo == no + 1; }));
    EXPECT_FALSE(popups->isShown());
}

TEST_F(Popups, AWaitingMessageReturnsWhenItsTimeRanOut) {
    ASSERT_EQ(1, popups->popup_save_check(1, true));
    EXPECT_FALSE(popups->isOpened());
    EXPECT_FALSE(shows("popup_save_set"));
}

TEST_F(Popups, AnyTouchClosesTheLaneGuideAndTheRearPopupsMarkThemselves) {
    ASSERT_EQ(1, popups->popup_mycar_guide(10));
    fwtest::tap(400, 240);
    ASSERT_TRUE(fwtest::waitFor([] { return !popups->isOpened(); }));
    EXPECT_FALSE(shows("popup_mycar_guide_window"));

    ASSERT_EQ(1, popups->popup_rcam_in(20));
    EXPECT_TRUE(popups->isRcamPopup());
    popups->show(false);
    EXPECT_FALSE(popups->isRcamPopup());
}

// Before the recorder loads the multiplexer module (refresh node 0, no /dev/fbrefresh), the
// framebuffer's own refresh brings a popup to the LCD; a node of 1 or a closed gate pushes
// nothing.
TEST_F(Popups, APopupReachesTheLcdWithoutTheMultiplexer) {
    const std::string root = getenv("BOARD_ROOT");
    const std::string node = root + zr::board_contract::kLcdRefresh;
    // The image's sequence number (header bytes 12..15) counts its writes.
    auto lcd = [&] { return zr::testing::read_file(root + "/run/lcd"); };
    auto sequence = [&] {
        std::string img = lcd();
        uint32_t seq = 0;
        if (img.size() >= 16) memcpy(&seq, img.data() + 12, 4);
        return seq;
    };
    write_file(node, "1\n");
    uint32_t before = sequence();
    ASSERT_EQ(1, popups->popup_booting(15));
    lcdRefresh();
    EXPECT_EQ(sequence(), before) << "the LCD driver refreshes itself";
    setLcdRefreshEnable(false);
    write_file(node, "0\n");
    lcdRefresh();
    EXPECT_EQ(sequence(), before) << "the gate is closed";
    setLcdRefreshEnable(true);
    ASSERT_TRUE(fwtest::waitFor([&] { return sequence() != before && !(sequence() & 1); }));
    // The panel is portrait: the message panel's accent bar (landscape y 133) is column 479 - 133.
    // On a busy machine the first push may come before the popup is drawn: refresh until it
    // shows.
    auto accent = [&] {
        std::string img = lcd();
        if (img.size() != 16u + 480 * 800 * 3 || (sequence() & 1)) return false;
        const uint8_t* px =
            reinterpret_cast<const uint8_t*>(img.data()) + 16 + (400 * 480 + 346) * 3;
        return px[0] > 200 && px[2] < 60;
    };
    EXPECT_TRUE(fwtest::waitFor([&] {
        if (accent()) return true;
        lcdRefresh();
        return false;
    }));
}
