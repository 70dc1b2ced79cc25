// The settings hub on the framework with the generated dialogs: its tiles, the gate on the
// recorder's stop, one action at a time, the return to the live view, and its images.
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "screen_fixture.h"
#include "screens/menu/menu_main_ctrl.h"
#include "ui_env.h"

namespace {

std::atomic<int> g_sleeps{0};
std::atomic<bool> g_realSleeps{false};
void countedSleep(unsigned int ms) {
    g_sleeps++;
    if (g_realSleeps) uiDefaultEnv().sleep_ms(ms);
}

MMSFBRectangle rectOf(ScreenCtrl& s, const char* widget) {
    MMSWidget* wg = s.getWindow() ? s.getWindow()->findWidget(widget) : nullptr;
    return wg ? wg->getGeometry() : MMSFBRectangle{-1, -1, 0, 0};
}

class Hub : public screentest::ScreenTest {
  protected:
    void tap(const char* tile) { screentest::tap(hub, tile); }

    // Screens are never destroyed (the registry keeps them): the browser's player lives on.
    MenuMainCtrl& hub = *new MenuMainCtrl();
};

}  // namespace

TEST_F(Hub, OpensTwentyTimesInEachThemeWithItsSevenTilesAndReleasesItsImages) {
    MMSImageManager* images = mmsImageManager();
    for (int silver : {0, 1}) {
        silverTheme = silver;
        const std::string root = silver ? "share/silver_images/" : "share/images/";
        for (int i = 0; i < 20; i++) {
            hubActionPending = 1;
            hub.show(true);
            ASSERT_NE(hub.getWindow(), nullptr);
            EXPECT_EQ(hubActionPending.load(), 0) << "the hub shown takes touches again";
            EXPECT_EQ(hub.buttonNames(),
                      (std::vector<std::string>{"live", "front", "rear", "memory", "system",
                                                "playback", "info"}));
            EXPECT_EQ(hub.getWindow()->findWidget("info")->getImage(),
                      root + "menu_main/btn_setting_information_normal.png");
            EXPECT_EQ(images->references(root + "menu_main/btn_setting_rear_press.png"), 2);
            EXPECT_EQ(windowStack.size(), 1u);
            EXPECT_TRUE(hub.wantsModeEvents());
            if (i % 3 == 0)
                hub.runTimeOutEvent();  // a time-out or mode close
            else
                hub.show(false);
            ASSERT_EQ(hub.getWindow(), nullptr);
            EXPECT_TRUE(windowStack.empty());
        }
        for (const std::string& f : screentest::filesIn(root + "menu_main"))
            EXPECT_EQ(images->references(f), 0) << f;
        EXPECT_EQ(images->references(root + "common/img_setting_title_settings.png"), 0);
    }
}

TEST_F(Hub, TilesAreInertUntilTheRecorderStoppedAndActOneAtATime) {
    hub.show(true);
    recordingActive = 1;  // "stopcfm" not seen yet
    tap("system");
    EXPECT_EQ(hubActionPending.load(), 0);
    EXPECT_EQ(hub.getPressedIndex(), MenuMainCtrl::NONE);
    EXPECT_EQ(hub.getButtonsConnItemPos("system"), 0);

    recordingActive = 0;
    tap("system");
    ScreenCtrl* system = static_cast<ScreenCtrl*>(hub.screenOf(MenuMainCtrl::SYSTEM));
    ASSERT_NE(system->getWindow(), nullptr) << "the system page opened";
    EXPECT_EQ(hubActionPending.load(), 0) << "cleared by the page's opening";
    EXPECT_FALSE(hub.getWindow()->isShown()) << "covered by the page";
    system->show(false);
    EXPECT_TRUE(hub.getWindow()->isShown());

    // While an action is pending, touches are passed on: the hub does not take them.
    hubActionPending = 1;
    MMSFBRectangle r = rectOf(hub, "rear");
    MMSInputEvent down = {MMSINPUTEVENTTYPE_BUTTONPRESS, int16_t(r.x + 10), int16_t(r.y + 10), 0};
    EXPECT_FALSE(hub.getWindow()->onBeforeHandleInput.emit(hub.getWindow(), &down));
    hubActionPending = 0;
    accChangePending = 1;  // an ignition change is on its way
    tap("rear");
    EXPECT_EQ(hubActionPending.load(), 0) << "no action during an ignition change";
    accChangePending = 0;
    hub.show(false);
}

TEST_F(Hub, LiveAsksTheLiveScreenToReturnAndWaitsAtMostFiftySeconds) {
    ui_env e = uiDefaultEnv();
    e.sleep_ms = countedSleep;
    uiSetEnv(&e);
    std::mutex mu;
    int timeouts = 0;
    bool answer = false;
    MMSEventSignup signup;
    signup.add("KERUINPUTEVENT.TIMEOUT");
    signup.getSignal().connect([&](MMSEvent*) {
        std::lock_guard<std::mutex> lk(mu);
        timeouts++;
        if (answer) timeoutStage = 1;  // the live screen's stage 0 ends
    });
    signup.executeSignup();
    hub.show(true);

    // Nobody answers: the wait gives up after 5000 steps of 10 ms.
    g_sleeps = 0;
    tap("live");
    EXPECT_EQ(g_sleeps.load(), 5000);
    EXPECT_EQ(hubReturnPending.load(), 1);
    EXPECT_EQ(modeChangeBusy.load(), 1) << "the ignition is held meanwhile";
    EXPECT_EQ(timeoutStage.load(), 0);
    ASSERT_TRUE(fwtest::waitFor([&] {
        std::lock_guard<std::mutex> lk(mu);
        return timeouts == 1;
    }));
    // Until the mode controller ends its next event, the hub takes no touch.
    tap("front");
    EXPECT_EQ(hubActionPending.load(), 1);

    // The live screen answers: the action ends with its stage change.
    hubReturnPending = 0;
    hubActionPending = 0;
    timeoutStage = 1;
    {
        std::lock_guard<std::mutex> lk(mu);
        answer = true;
    }
    g_sleeps = 0;
    g_realSleeps = true;
    tap("live");
    EXPECT_LT(g_sleeps.load(), 5000);
    EXPECT_EQ(timeoutStage.load(), 1);
    hub.show(false);
    modeChangeBusy = 0;
    hubReturnPending = 0;
}

// The live screen's event browser opens over the hub: the hub's set is on the stack once,
// whether the hub was closed or already open, so closing both leaves no set behind.
TEST_F(Hub, TheEventBrowserOpensOverTheHubWithOneHubSet) {
    BrowserCtrl* browser = static_cast<BrowserCtrl*>(hub.screenOf(MenuMainCtrl::PLAYBACK));
    for (bool hubOpen : {false, true}) {
        SCOPED_TRACE(hubOpen ? "hub open" : "hub closed");
        if (hubOpen) hub.show(true);
        hub.openEvtBrowser(0, 0);
        ASSERT_NE(browser->getWindow(), nullptr);
        EXPECT_EQ(windowStack.size(), 2u);
        browser->show(false);
        EXPECT_TRUE(hub.getWindow()->isShown());
        hub.show(false);
        EXPECT_TRUE(windowStack.empty());
    }
}
