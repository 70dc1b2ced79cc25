// The browser and the player on the framework of the simulated board: touches injected into
// the input manager, the recorder's commands read back from the message queue, its notices
// handed to the screens as the dispatcher does, the GUI plane against reviewed pictures.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/base_ctrl.h"
#include "board_fixture.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screens/browser/browser_ctrl.h"
#include "screens/browser/browser_links.h"
#include "screens/browser/player_ctrl.h"
#include "screens/mode/mode_ctrl.h"
#include "screens/screen_services.h"
#include "ui_env.h"

using zr::testing::write_file;

namespace {

struct Sent {
    int code, value;
    std::string text;
    bool operator==(const Sent& o) const {
        return code == o.code && value == o.value && text == o.text;
    }
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    return os << "{" << s.code << ", " << s.value << (s.text.empty() ? "" : ", " + s.text) << "}";
}

// The commands sent since the last call, without the position queries (their timer runs on
// its own; positionTimerRunning() tells whether it does).
std::vector<Sent> drain() {
    std::vector<Sent> out;
    msgq_msg m{};
    while (msgq_recv(&m, MSG_TYPE_SYSTEM, 1) > 0)
        if (m.code != MSG_UI_PLAYER_POS)
            out.push_back({m.code, m.value, m.code == MSG_UI_PLAYER_START ? m.text : ""});
    return out;
}

void fastSleep(unsigned int ms) {
    usleep(ms > 10 ? 1000 : ms * 1000);
}

std::string name(int i, const char* kind = "normal", const char* cams = "c2") {
    char b[64];
    snprintf(b, sizeof b, "2014-01-02-03h-%02dm-%02ds_%s_%s.avi", i / 60, i % 60, cams, kind);
    return b;
}

// Whether a controller's button action still runs. Its busy flags clear at the action's last
// lines, its timer only once the callback has returned; a tap in between is dropped as one
// during the action, so a test taps again only after both.
struct InputTimer : BaseCtrl {
    static bool running(BaseCtrl& c) {
        MMSTimer* t = c.*(&InputTimer::inputTimer);
        return t && t->isRunning();
    }
};

MMSLabelWidget* label(MMSWidget* w, const char* child) {
    return w ? dynamic_cast<MMSLabelWidget*>(w->findChild(child)) : nullptr;
}

class Screens : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fwtest::startFramework();
        fwtest::ownScriptFolder();
        MMSWindow* root = screenDialogManager.loadDialog("share/script/main.xml");
        ASSERT_NE(root, nullptr);
        root->show();
        createTouchDefenceTimer();
        new PopupCtrl(&popupDialogManager, nullptr);
        static SystemMsgQ q;
        q.open();
        systemMsgQ = &q;
        static ui_env e = uiDefaultEnv();
        e.sleep_ms = fastSleep;
        uiSetEnv(&e);
        new ModeCtrl();  // sets modeCtrl: the player-active flag lives there
        browser = new BrowserCtrl();
        player = browser->getPlayer();
    }
    void SetUp() override {
        std::string card = uiPath("/mnt/SD0");
        ASSERT_EQ(system(("rm -rf " + card + " && mkdir -p " + card).c_str()), 0);
        for (const char* f : kRecordingFolders) mkdir(uiPath(f).c_str(), 0755);
        browserModeEventWaiting = false;
        silverTheme = 0;
        alphaCache = 0xFF;
        drain();
    }
    void TearDown() override {
        if (player->isShown()) player->stopPlayer();
        browser->show(false);
        popupCtrl->show(false);
        drain();
    }
    void fill(const char* folder, int n, const char* kind = "normal") {
        for (int i = 0; i < n; i++)
            write_file(uiPath(std::string(folder) + "/" + name(i, kind)), "x");
    }
    MMSWidget* widget(const char* n) {
        MMSWindow* w = browser->getWindow();
        return w ? w->findWidget(n) : nullptr;
    }
    void tapWidget(MMSWidget* w) {
        ASSERT_NE(w, nullptr);
        MMSFBRectangle r = w->getGeometry();
        fwtest::tap(r.x + r.w / 2, r.y + r.h / 2);
        ASSERT_TRUE(fwtest::waitFor([] {
            return !browser->isBusy() && !player->isActing() && !InputTimer::running(*browser) &&
                   !InputTimer::running(*player);
        }));
    }
    void tapButton(const char* n) { tapWidget(widget(n)); }
    // Presses inside one widget and releases inside another, as the input callback does;
    // returns the widget released over.
    MMSWidget* pressAndRelease(const char* pressed, const char* released) {
        MMSFBRectangle p = widget(pressed)->getGeometry(), r = widget(released)->getGeometry();
        browser->buttons_getPress(browser->getWindow(), p.x + 5, p.y + 5);
        EXPECT_TRUE(widget(pressed)->isPressed()) << pressed;
        return browser->buttons_getRelese(browser->getWindow(), r.x + 5, r.y + 5);
    }
    // Opens the browser on its dialog as `edit` changes it; later openings read the real one.
    void showWithDialog(const std::function<void(std::string&)>& edit) {
        std::string real = zr::testing::build_dir() + "/ui/assets/share/script/browser.xml";
        std::string xml = zr::testing::read_file(real);
        edit(xml);
        unlink("share/script/browser.xml");
        write_file("share/script/browser.xml", xml);
        browser->show(true);
        symlink(real.c_str(), "share/script/browser.xml.real");
        rename("share/script/browser.xml.real", "share/script/browser.xml");
    }
    void tapPlayer(const char* n) { tapWidget(player->getBottomWindow()->findWidget(n)); }
    std::string pageLabel() {
        auto* l = dynamic_cast<MMSLabelWidget*>(widget("files"));
        return l ? l->getText() : "";
    }
    // The times the page shows, top to bottom.
    std::vector<std::string> times() {
        std::vector<std::string> out;
        auto* list = dynamic_cast<MMSMenuWidget*>(widget("file_items"));
        for (unsigned i = 0; list && i < list->getSize(); i++)
            out.push_back(label(list->getItem(i), "surfix")->getText());
        return out;
    }
    // Opens item `i` of the page as a touch does, and lets the recorder answer.
    void play(unsigned item, int frames = 900, int fps = 30) {
        auto* list = dynamic_cast<MMSMenuWidget*>(widget("file_items"));
        ASSERT_TRUE(list && item < list->getSize());
        tapWidget(list->getItem(item));
        ASSERT_TRUE(player->isShown());
        notice("frames", frames);
        notice("fps", fps);
    }
    void notice(const char* status, int value) {
        browser->runRecordEvent(status, std::to_string(value));
        if (player->wantsPlayerEvents()) player->runRecordEvent(status, std::to_string(value));
    }
    std::string text(MMSWindow* w, const char* n) {
        auto* l = dynamic_cast<MMSLabelWidget*>(w->findWidget(n));
        return l ? l->getText() : "?";
    }

    static BrowserCtrl* browser;
    static PlayerCtrl* player;
};
BrowserCtrl* Screens::browser = nullptr;
PlayerCtrl* Screens::player = nullptr;

}  // namespace

TEST_F(Screens, FiveRecordingsOpenOnTheLastPageAndPageBothWays) {
    fill("/mnt/SD0/normal", 5);
    browser->show(true);
    EXPECT_EQ(browserInstance, browser);
    EXPECT_EQ(modeChangeBusy.load(), 1);
    EXPECT_EQ(drain(), (std::vector<Sent>{{MSG_UI_SET_DISPLAY_MODE, 2, ""},
                                          {MSG_UI_PLAYER_READY, 0, ""},
                                          {MSG_UI_SET_ZOOM, 0, ""}}));
    EXPECT_EQ(pageLabel(), "2/2");
    EXPECT_EQ(times(), (std::vector<std::string>{"03:00:04"}));
    EXPECT_TRUE(widget("play_list_a")->isPressed());
    tapButton("next_page");  // wraps to the first page, oldest at the top
    EXPECT_EQ(pageLabel(), "1/2");
    EXPECT_EQ(times(), (std::vector<std::string>{"03:00:00", "03:00:01", "03:00:02", "03:00:03"}));
    tapButton("front_page");
    EXPECT_EQ(pageLabel(), "2/2");
    auto* list = dynamic_cast<MMSMenuWidget*>(widget("file_items"));
    EXPECT_EQ(label(list->getItem(0), "prefix")->getText(), "2014/01/02");
    EXPECT_EQ(list->getItem(0)->findChild("type")->getImage(),
              "share/images/browser/text_frontrear_n.png");
    // A press on a paging button slid onto the shown tab: that tab is released, and the
    // paging button is drawn unpressed again.
    EXPECT_EQ(pressAndRelease("next_page", "play_list_a"), widget("play_list_a"));
    EXPECT_FALSE(widget("next_page")->isPressed());
    // A tab lists its folder and stays pressed; an empty one shows 0/0 and pages nothing.
    tapButton("play_list_e");
    EXPECT_TRUE(widget("play_list_e")->isPressed());
    EXPECT_FALSE(widget("play_list_a")->isPressed());
    EXPECT_EQ(pageLabel(), "0/0");
    tapButton("bottom_page");
    EXPECT_EQ(pageLabel(), "0/0");
    EXPECT_TRUE(times().empty());
    // Back closes: 2046, 2023 with 0 and 2046 again, and the ignition hold is gone.
    tapButton("back");
    EXPECT_EQ(browser->getWindow(), nullptr);
    EXPECT_EQ(modeChangeBusy.load(), 0);
    EXPECT_EQ(drain(), (std::vector<Sent>{{MSG_UI_PLAYER_QUIT, 0, ""},
                                          {MSG_UI_SET_DISPLAY_MODE, 0, ""},
                                          {MSG_UI_PLAYER_QUIT, 0, ""}}));
}

TEST_F(Screens, ThreePageStepsWrapAndDrawOnlyTheLast) {
    fill("/mnt/SD0/parking", 9, "parking");
    browser->show(true);
    tapButton("play_list_p");
    EXPECT_EQ(pageLabel(), "3/3");
    tapButton("next_page");
    EXPECT_EQ(pageLabel(), "1/3");
    tapButton("bottom_page");  // 1 -> 2 -> 3 -> 1
    EXPECT_EQ(pageLabel(), "1/3");
    EXPECT_EQ(times().size(), 4u);
    tapButton("front_page");
    EXPECT_EQ(pageLabel(), "3/3");
    tapButton("top_page");  // 3 -> 2 -> 1 -> 3
    EXPECT_EQ(pageLabel(), "3/3");
    EXPECT_EQ(times(), (std::vector<std::string>{"03:00:08"}));
}

// The bands of the hit tests, on a dialog whose tab, item and bottom button overlap them.
TEST_F(Screens, HitBandsAreTheRowsAt74And398) {
    fill("/mnt/SD0/normal", 1);
    showWithDialog([](std::string& xml) {
        auto move = [&](const std::string& what, const std::string& with) {
            size_t p = xml.find(what);
            ASSERT_NE(p, std::string::npos) << what;
            xml.replace(p, what.size(), with);
        };
        move("name=\"play_list_a\" x=\"0\" y=\"0\" w=\"133\" h=\"74\"",
             "name=\"play_list_a\" x=\"0\" y=\"0\" w=\"133\" h=\"120\"");
        move("name=\"file_items\" x=\"0\" y=\"75\"", "name=\"file_items\" x=\"0\" y=\"60\"");
        move("<template w=\"800\" h=\"80\"", "<template w=\"800\" h=\"360\"");
        move("name=\"back\" x=\"12\" y=\"404\" w=\"92\" h=\"70\"",
             "name=\"back\" x=\"12\" y=\"380\" w=\"92\" h=\"100\"");
    });
    auto* list = dynamic_cast<MMSMenuWidget*>(widget("file_items"));
    ASSERT_EQ(list->getSize(), 1u);
    MMSWidget* item = list->getItem(0);
    MMSWidget* tab = widget("play_list_a");
    MMSWidget* back = widget("back");
    struct Case {
        int y;
        bool tab, item, back;
    } cases[] = {{73, true, false, false},
                 {74, true, true, false},
                 {75, false, true, false},
                 {398, false, true, true},
                 {399, false, false, true}};
    for (const Case& c : cases) {
        tab->setPressed(false);
        item->setPressed(false);
        back->setPressed(false);
        browser->buttons_getPress(browser->getWindow(), 50, c.y);
        EXPECT_EQ(tab->isPressed(), c.tab) << c.y;
        EXPECT_EQ(item->isPressed(), c.item) << c.y;
        EXPECT_EQ(back->isPressed(), c.back) << c.y;
    }
    item->setPressed(false);
}

// A browser.xml without its last tab: init fails, and touches on the tabs it has still work
// without reaching for the missing one.
TEST_F(Screens, ATabMissingFromTheDialogIsLeftAlone) {
    fill("/mnt/SD0/normal", 1);
    showWithDialog([](std::string& xml) {
        size_t at = xml.find("name=\"play_list_k\"");
        ASSERT_NE(at, std::string::npos);
        xml.replace(at, 18, "name=\"play_list_x\"");
    });
    EXPECT_EQ(pressAndRelease("play_list_n", "play_list_n"), widget("play_list_n"));
    EXPECT_FALSE(widget("play_list_a")->isPressed());
}

TEST_F(Screens, AnItemPlaysWithItsPathAndTheClocksFollowTheNotices) {
    fill("/mnt/SD0/normal", 2);
    write_file(uiPath("/mnt/SD0/normal/" + name(7, "normal", "c1")), "x");
    browser->show(true);
    drain();
    play(0);
    EXPECT_EQ(drain(), (std::vector<Sent>{{MSG_UI_PLAYER_START, 0, "/mnt/SD0/normal/" + name(0)},
                                          {MSG_UI_SET_ALPHA, 1, ""}}));
    EXPECT_FALSE(popupCtrl->isOpened());  // "fps" closed the loading popup
    MMSWindow* bottom = player->getBottomWindow();
    EXPECT_EQ(text(bottom, "alltime"), "00:30");
    EXPECT_EQ(text(bottom, "currtime"), "00:00");
    EXPECT_TRUE(player->positionTimerRunning());
    // Position: the bar is max(2, p * 710 / 100) wide and the ball sits at its end.
    struct Pos {
        int p, width, ballX;
        const char* clock;
    } positions[] = {{50, 355, 397, "00:15"}, {0, 2, 44, "00:00"}, {1, 7, 49, "00:00"}};
    for (const Pos& c : positions) {
        notice("pos", c.p);
        EXPECT_EQ(player->getProgressWindow()->getGeometry().w, c.width) << c.p;
        MMSFBRectangle ball = player->getBallWindow()->getGeometry();
        EXPECT_EQ(ball.x, c.ballX) << c.p;
        EXPECT_EQ(ball.y, 357) << c.p;
        EXPECT_EQ(text(bottom, "currtime"), c.clock) << c.p;
    }
    notice("pos", 40);
    notice("pos", 100);  // the end stops the queries; the clocks keep their values
    EXPECT_FALSE(player->positionTimerRunning());
    EXPECT_EQ(text(bottom, "currtime"), "00:12");

    // Lengths: lround, minutes past 99, and an unknown rate that divides nothing.
    struct Len {
        int frames, fps;
        const char* shown;
    } lengths[] = {{1001, 30, "00:33"}, {225900, 30, "125:30"}, {226, 0, "--:--"}};
    for (const Len& c : lengths) {
        notice("frames", c.frames);
        notice("fps", c.fps);
        EXPECT_EQ(text(bottom, "alltime"), c.shown) << c.frames;
        notice("pos", 50);
    }
    EXPECT_EQ(text(bottom, "currtime"), "00:00");

    // A damaged file's answers: the largest frame count at 1 fps, a position below 0.
    notice("frames", INT_MAX);
    notice("fps", 1);
    notice("pos", 99);  // 99 % of 2147483647 s is 2126008810 s: 35433480:10, cut to 7
    EXPECT_EQ(text(bottom, "currtime"), "3543348");
    EXPECT_EQ(player->getCurrentSeconds(), 2126008810);
    notice("pos", -50);
    EXPECT_EQ(text(bottom, "currtime"), "00:00");
    EXPECT_EQ(player->getProgressWindow()->getGeometry().w, 2);
}

TEST_F(Screens, PlayPausesAtOnceAndToggleOnlyForTwoCameras) {
    write_file(uiPath("/mnt/SD0/normal/" + name(1, "normal", "c1")), "x");
    browser->show(true);
    play(0);
    drain();
    tapPlayer("btn_play");
    EXPECT_EQ(drain(), (std::vector<Sent>{{MSG_UI_PLAYER_PAUSE, 0, ""}}));
    EXPECT_FALSE(player->isPlaying());
    MMSWidget* b = player->getBottomWindow()->findWidget("btn_play");
    EXPECT_EQ(b->getImage(), "share/images/player/btn_player_play_n.png");
    // Resumed at the very start (an action there is skipped) the button still shows it.
    tapPlayer("btn_play");
    EXPECT_EQ(drain(), (std::vector<Sent>{{MSG_UI_PLAYER_PAUSE, 0, ""}}));
    EXPECT_EQ(b->getImage(), "share/images/player/btn_player_pause_n.png");
    notice("pos", 50);
    tapPlayer("btn_play");
    tapPlayer("btn_play");
    EXPECT_EQ(drain(),
              (std::vector<Sent>{{MSG_UI_PLAYER_PAUSE, 0, ""}, {MSG_UI_PLAYER_PAUSE, 0, ""}}));
    EXPECT_EQ(b->getImage(), "share/images/player/btn_player_pause_n.png");
    // A front-only recording: the camera toggle never presses and never acts.
    MMSWidget* t = player->getBottomWindow()->findWidget("btn_toggle");
    MMSFBRectangle r = t->getGeometry();
    fwtest::pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, r.x + 5, r.y + 5);
    EXPECT_FALSE(t->isPressed());
    fwtest::pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, r.x + 5, r.y + 5);
    ASSERT_TRUE(fwtest::waitFor([] { return !player->isActing(); }));
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(popupCtrl->isOpened());
    // A press slid off onto another button of the bar: nothing acts, none stays pressed.
    MMSFBRectangle play = b->getGeometry();
    MMSFBRectangle back = player->getBottomWindow()->findWidget("btn_back")->getGeometry();
    fwtest::pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, play.x + 5, play.y + 5);
    EXPECT_TRUE(b->isPressed());
    fwtest::pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, back.x + 5, back.y + 5);
    EXPECT_FALSE(b->isPressed());
    EXPECT_TRUE(drain().empty());
}

TEST_F(Screens, TheVideoTapTogglesTheBarsOnlyInsideTheRecording) {
    fill("/mnt/SD0/normal", 1);
    browser->show(true);
    play(0);
    MMSFBRectangle r = player->getBottomWindow()->getGeometry();
    auto tapVideo = [] { fwtest::tap(400, 200); };
    tapVideo();  // position 0: "skip"
    EXPECT_TRUE(player->barsShown());
    notice("pos", 97);  // 29 of 30 s: 1 s left, "skip"
    tapVideo();
    EXPECT_TRUE(player->barsShown());
    notice("pos", 50);
    tapVideo();
    EXPECT_FALSE(player->barsShown());
    EXPECT_FALSE(player->getBottomWindow()->isShown());
    tapVideo();
    EXPECT_TRUE(player->barsShown());
    EXPECT_TRUE(player->getBottomWindow()->isShown());
    EXPECT_EQ(player->getBottomWindow()->getGeometry().y, r.y);
}

TEST_F(Screens, TheEndPlaysTheNextAndTheLastEndsTheList) {
    fill("/mnt/SD0/normal", 3);
    browser->show(true);
    tapButton("play_list_n");
    play(1);
    drain();
    notice("stop", 0);  // the end of the second: the third starts without a touch
    std::vector<Sent> sent = drain();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], (Sent{MSG_UI_SET_ALPHA, 0, ""}));
    EXPECT_EQ(sent.back(), (Sent{MSG_UI_PLAYER_START, 0, "/mnt/SD0/normal/" + name(2)}));
    EXPECT_EQ(browser->getCurrentIndex(), 2);
    notice("frames", 900);
    notice("fps", 30);
    notice("stop", 0);  // the last: "Next End", the player closes, the list stays
    EXPECT_FALSE(player->isShown());
    EXPECT_NE(browser->getWindow(), nullptr);
    EXPECT_TRUE(browser->getWindow()->isShown());
    EXPECT_FALSE(browserPlayerActive());
    EXPECT_EQ(pageLabel(), "1/1");
    // Previous on the first recording plays it again.
    play(0);
    notice("pos", 50);
    drain();
    tapPlayer("btn_rewind");
    std::vector<Sent> again = drain();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), (Sent{MSG_UI_PLAYER_START, 0, "/mnt/SD0/normal/" + name(0)}));
    EXPECT_EQ(browser->getCurrentIndex(), 0);
}

TEST_F(Screens, BackLeavesTheRecordingPausedAndAWaitingModeChangeClosesBoth) {
    fill("/mnt/SD0/normal", 2);
    browser->show(true);
    play(0);
    notice("pos", 50);
    drain();
    tapPlayer("btn_back");  // playing: alpha off, one pause
    EXPECT_EQ(drain(),
              (std::vector<Sent>{{MSG_UI_SET_ALPHA, 0, ""}, {MSG_UI_PLAYER_PAUSE, 0, ""}}));
    EXPECT_FALSE(player->isShown());
    EXPECT_TRUE(browserPlayerActive());  // only the browser clears it
    play(1);
    notice("pos", 50);
    tapPlayer("btn_play");  // paused: pause, alpha off, pause again
    drain();
    tapPlayer("btn_back");
    EXPECT_EQ(drain(), (std::vector<Sent>{{MSG_UI_PLAYER_PAUSE, 0, ""},
                                          {MSG_UI_SET_ALPHA, 0, ""},
                                          {MSG_UI_PLAYER_PAUSE, 0, ""}}));
    // With a mode change waiting, the next step closes the player and the browser.
    play(0);
    notice("pos", 50);
    browserModeEventWaiting = true;
    tapPlayer("btn_wind");
    EXPECT_TRUE(
        fwtest::waitFor([] { return browser->getWindow() == nullptr && !browserPlayerActive(); }));
    EXPECT_FALSE(player->isShown());
}

TEST_F(Screens, ACapitalExtensionPlaysAndAPathTooLongForTheMessageDoesNot) {
    write_file(uiPath("/mnt/SD0/normal/2014-01-02-03h-04m-05s_c2_normal.AVI"), "x");
    // Listed (the digit groups repeat), but 64 characters: 2042 would carry another path.
    write_file(uiPath("/mnt/SD0/normal/20142014-0101-0202-0303h-0404m-0505s_c2_normal.avi"), "x");
    browser->show(true);
    tapButton("play_list_n");
    ASSERT_EQ(browser->getFileList().size(), 2u);
    drain();
    play(0);
    EXPECT_EQ(drain()[0], (Sent{MSG_UI_PLAYER_START, 0,
                                "/mnt/SD0/normal/2014-01-02-03h-04m-05s_c2_normal.AVI"}));
    player->stopPlayer();
    drain();
    auto* list = dynamic_cast<MMSMenuWidget*>(widget("file_items"));
    tapWidget(list->getItem(1));
    EXPECT_FALSE(player->isShown());
    for (auto& x : drain()) ADD_FAILURE() << x;
}

// The list and the player as they look, against reviewed pictures in tests/goldens/ (a set
// ZR_GOLDEN_DUMP rewrites them; look at each before committing it).
TEST_F(Screens, ListAndPlayerLookAsReviewed) {
    const std::string dir = zr::testing::source_dir() + "/ui/src/screens/browser/tests/goldens/";
    const bool dump = getenv("ZR_GOLDEN_DUMP") && *getenv("ZR_GOLDEN_DUMP");
    auto check = [&](const std::string& shot) {
        SCOPED_TRACE(shot);
        lcdRefresh();
        if (dump) {
            fwtest::saveLayerPng(dir + shot + ".png");
            return;
        }
        int w = 0, h = 0;
        std::vector<uint32_t> want = fwtest::readPng(dir + shot + ".png", w, h);
        ASSERT_EQ(w * h, 800 * 480) << "no reviewed picture " << shot;
        std::vector<uint32_t> got = fwtest::layerArgb();
        fwtest::ImageDifference d = fwtest::compareImages(got, want);
        EXPECT_LT(d.off, got.size() / 500);
        EXPECT_LT(d.mean, 1.0);
    };
    write_file(uiPath("/mnt/SD0/normal/2014-05-01-10h-00m-00s_c2_normal.avi"), "x");
    write_file(uiPath("/mnt/SD0/event/2014-05-01-10h-00m-41s_c1_event.avi"), "x");
    write_file(uiPath("/mnt/SD0/parking/2014-05-01-11h-12m-13s_c2_parking.avi"), "x");
    write_file(uiPath("/mnt/SD0/myfolder/2014-05-02-09h-30m-00s_c1_mynormal.avi"), "x");
    for (int theme = 0; theme < 2; theme++) {
        silverTheme = theme;
        browser->show(true);
        check(theme ? "silver_list_full" : "list_full");
        browser->show(false);
    }
    silverTheme = 0;
    browser->show(true);
    play(0);
    notice("pos", 40);
    check("player_bars");
    fwtest::tap(400, 200);
    ASSERT_FALSE(player->barsShown());
    check("player_nobars");
}

// Closed from outside while a recording plays (the mode controller's close of every screen):
// both window sets leave the stack.
TEST_F(Screens, ACloseFromOutsideWithThePlayerOnTopLeavesNoWindowStacked) {
    fill("/mnt/SD0/normal", 1);
    const size_t depth = windowStack.size();
    browser->show(true);
    play(0);
    ASSERT_EQ(windowStack.size(), depth + 2);
    browser->runTimeOutEvent();
    EXPECT_FALSE(player->isShown());
    EXPECT_EQ(browser->getWindow(), nullptr);
    EXPECT_EQ(windowStack.size(), depth);
}

TEST_F(Screens, KeepCopiesOnceAndAKeptRecordingsButtonIsInert) {
    const std::string rec = "/mnt/SD0/normal/" + name(3);
    write_file(uiPath(rec), std::string(100 * 1024, 'r'));
    write_file(uiPath("/mnt/SD0/myfolder/" + name(9, "mynormal")), "x");
    browser->show(true);
    tapButton("play_list_n");
    play(0);
    notice("pos", 50);
    drain();
    tapPlayer("btn_keep");  // paused for the copy, resumed after it
    EXPECT_EQ(drain(),
              (std::vector<Sent>{{MSG_UI_PLAYER_PAUSE, 0, ""}, {MSG_UI_PLAYER_PAUSE, 0, ""}}));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->positionTimerRunning());
    EXPECT_EQ(zr::testing::read_file(uiPath("/mnt/SD0/myfolder/" + name(3, "mynormal"))),
              std::string(100 * 1024, 'r'));
    EXPECT_FALSE(player->isKeepDisabled());
    tapPlayer("btn_keep");  // found kept: nothing copied, the button goes inert
    EXPECT_TRUE(player->isKeepDisabled());
    MMSWidget* keep = player->getBottomWindow()->findWidget("btn_keep");
    MMSFBRectangle r = keep->getGeometry();
    fwtest::pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, r.x + 5, r.y + 5);
    EXPECT_FALSE(keep->isPressed());
    fwtest::pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, r.x + 5, r.y + 5);
    EXPECT_FALSE(player->isActing());
    player->stopPlayer();
    // A recording of the keep folder: the button swallows the touch.
    tapButton("play_list_k");
    play(0);
    notice("pos", 50);
    drain();
    fwtest::pointer(MMSINPUTEVENTTYPE_BUTTONPRESS, r.x + 5, r.y + 5);
    EXPECT_FALSE(keep->isPressed());
    fwtest::pointer(MMSINPUTEVENTTYPE_BUTTONRELEASE, r.x + 5, r.y + 5);
    EXPECT_FALSE(player->isActing());
    EXPECT_TRUE(drain().empty());
}

TEST_F(Screens, TheCameraToggleAsksOnlyWhilePlaying) {
    fill("/mnt/SD0/normal", 1);  // two cameras
    browser->show(true);
    play(0);
    notice("pos", 50);
    drain();
    tapPlayer("btn_toggle");
    EXPECT_EQ(drain(), (std::vector<Sent>{{MSG_UI_PLAYER_SWITCH, 0, ""}}));
    EXPECT_TRUE(popupCtrl->isOpened());
    notice("switch", 1);  // the recorder shows the other camera: the popup closes
    EXPECT_FALSE(popupCtrl->isOpened());
    tapPlayer("btn_play");
    drain();
    tapPlayer("btn_toggle");  // paused: nothing asked, the queries go on
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(popupCtrl->isOpened());
    EXPECT_TRUE(player->positionTimerRunning());
}
