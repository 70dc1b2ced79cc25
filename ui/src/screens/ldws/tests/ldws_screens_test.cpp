// The lane-departure screens on the framework with the real dialogs and message queue, the
// lane record played by the test as the recorder's lane thread publishes it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/sysinfo.h"
#include "board_fixture.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "lane_record.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screen_fixture.h"
#include "screens/ldws/calib_ldws_ctrl.h"
#include "screens/ldws/menu_ldws_ctrl.h"

namespace {

using Sends = std::vector<std::pair<int, int>>;
using screentest::drainCommands;

bool has(const Sends& s, std::pair<int, int> m) {
    return std::find(s.begin(), s.end(), m) != s.end();
}

// The codes of `want` appear in `got` in this order (others may come between).
bool inOrder(const Sends& got, const Sends& want) {
    size_t i = 0;
    for (const auto& m : got)
        if (i < want.size() && m == want[i]) i++;
    return i == want.size();
}

class Ldws : public screentest::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        lane = lanefind_shm{};
        laneRecordShm = &lane;
        drainCommands();
    }
    void TearDown() override {
        laneRecordShm = nullptr;
        ScreenTest::TearDown();
    }
    void publish(int calibState, int status, int leftX, int rightX) {
        lanefind_shm r{};
        r.calib_state = calibState;
        r.status = status;
        r.calib_left.bottom_x = leftX;
        r.calib_right.bottom_x = rightX;
        lane_record_publish(&lane, r);
    }
    // Collects what is sent until `done` holds (or 10 s).
    Sends sendsUntil(const std::function<bool(const Sends&)>& done) {
        Sends all;
        fwtest::waitFor([&] {
            Sends more = drainCommands();
            all.insert(all.end(), more.begin(), more.end());
            return done(all);
        });
        return all;
    }

    lanefind_shm lane{};
};

}  // namespace

TEST_F(Ldws, AutomaticCalibrationFollowsTheLaneRecordAndStoresTheMarksOnCompletion) {
    getSysInfoRecord()->ldwsCalibrated = 1;
    getSysInfoRecord()->ldwsSpeed = 2;
    CalibLdwsCtrl calib;
    std::atomic<int> finished{0};
    calib.calibFinished.connect([&] { finished++; });
    calib.setCalibMode(1);
    calib.show(true);
    ASSERT_NE(calib.getWindow(), nullptr);
    Sends opened = drainCommands();
    EXPECT_TRUE(has(opened, {MSG_LDWS_SET_CALIB_MODE, 1}));
    EXPECT_TRUE(has(opened, {MSG_UI_SET_COLORKEY, 0}));
    EXPECT_TRUE(calib.isCalibrating());

    publish(LANE_CALIB_MEASURING, LANE_STATUS_BOTH, 80, 320);
    ASSERT_TRUE(fwtest::waitFor([&] { return calib.currentMarks().lTireX == 180; }, 5000));
    EXPECT_EQ(calib.currentMarks().rTireX, 570);

    publish(LANE_CALIB_COMPLETE, LANE_STATUS_BOTH, 80, 320);
    Sends done = sendsUntil([](const Sends& s) { return has(s, {MSG_UI_SET_COLORKEY, 1}); });
    EXPECT_TRUE(has(done, {MSG_LDWS_SET_CALIB_MODE, 0}));
    EXPECT_TRUE(inOrder(done, {{MSG_LDWS_SET_ENABLE, 3},
                               {MSG_LDWS_SET_LEFT_OFFSET, 5},
                               {MSG_LDWS_SET_RIGHT_OFFSET, 5},
                               {MSG_LDWS_SET_TOP_LINE, 136},
                               {MSG_LDWS_SET_BOTTOM_LINE, 206},
                               {MSG_LDWS_SET_LEFT_TIRE, 90},
                               {MSG_LDWS_SET_RIGHT_TIRE, 310},
                               {MSG_LDWS_CALIB_START, 0},
                               {MSG_UI_SET_COLORKEY, 1}}));
    const SysInfo* r = getSysInfoRecord();
    EXPECT_EQ(r->lTireXPoint, 90);
    EXPECT_EQ(r->rTireXPoint, 310);
    EXPECT_EQ(r->ldwsOnOff, 1);
    EXPECT_EQ(r->ldwsOnSwitch, 3);
    EXPECT_TRUE(calib.calibSaved());
    ASSERT_TRUE(fwtest::waitFor([&] { return finished == 1 && calib.getWindow() == nullptr; }));
    EXPECT_FALSE(calib.isCalibrating());
}

// The marks stay in the record and go to the recorder, but a sysenv.cfg that could not be
// written is not shown as saved.
TEST_F(Ldws, ACompletedCalibrationWhoseWriteFailsShowsTheErrorPopup) {
    getSysInfoRecord()->ldwsCalibrated = 1;
    const std::string configs = std::string(getenv("BOARD_ROOT")) + SYSINFO_DIR;
    rmdir(configs.c_str());
    zr::testing::write_file(configs, "");  // a file where the folder should be
    CalibLdwsCtrl calib;
    calib.setCalibMode(1);
    calib.show(true);
    ASSERT_NE(calib.getWindow(), nullptr);
    std::set<std::string> seen = screentest::popupsDuring([&] {
        publish(LANE_CALIB_COMPLETE, LANE_STATUS_BOTH, 80, 320);
        ASSERT_TRUE(fwtest::waitFor([&] { return calib.getWindow() == nullptr && !calib.isBusy(); },
                                    10000));
    });
    unlink(configs.c_str());
    mkdir(configs.c_str(), 0755);
    EXPECT_EQ(getSysInfoRecord()->lTireXPoint, 90);
    EXPECT_EQ(seen, std::set<std::string>{"popup_save_error"});
}

// A mode close (the rear camera plugged in) and a calibration that never completes (the lane
// thread sleeps while parked) both end the recorder's calibration, once.
TEST_F(Ldws, EveryWayOutOfAnAutomaticCalibrationEndsItInTheRecorder) {
    getSysInfoRecord()->ldwsCalibrated = 1;
    CalibLdwsCtrl calib;
    calib.setCalibMode(1);
    calib.show(true);
    ASSERT_TRUE(has(drainCommands(), {MSG_LDWS_SET_CALIB_MODE, 1}));
    calib.runTimeOutEvent();
    Sends closed = drainCommands();
    EXPECT_EQ(std::count(closed.begin(), closed.end(), std::make_pair(+MSG_LDWS_SET_CALIB_MODE, 0)),
              1);
    EXPECT_EQ(calib.getWindow(), nullptr);

    calib.setAutoLimitPolls(2);
    calib.setCalibMode(1);
    calib.show(true);
    publish(LANE_CALIB_MEASURING, LANE_STATUS_LEFT, 80, 0);  // lanes never both found
    Sends gaveUp = sendsUntil([](const Sends& s) { return has(s, {MSG_LDWS_SET_CALIB_MODE, 0}); });
    EXPECT_TRUE(has(gaveUp, {MSG_LDWS_SET_CALIB_MODE, 0}));
    EXPECT_FALSE(calib.isCalibrating());
    EXPECT_NE(calib.getWindow(), nullptr) << "the screen stays for the user to leave";
    calib.show(false);
    EXPECT_FALSE(has(drainCommands(), {MSG_LDWS_SET_CALIB_MODE, 0})) << "ended once";
}

TEST_F(Ldws, SettingsSaveSendsTheSoundThenTheSwitchWhateverChanged) {
    MenuLdwsCtrl page;
    struct Case {
        const char* what;
        int onOff, speed;
        Sends sends;
    } cases[] = {
        {"on, 80 km/h", 1, 2, {{MSG_LDWS_SET_BEEP, 0}, {MSG_LDWS_SET_ENABLE, 3}}},
        {"off", 0, 2, {{MSG_LDWS_SET_BEEP, 0}, {MSG_LDWS_SET_ENABLE, 0}}},
        {"unchanged", 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *getSysInfoRecord() = sysInfoDefaults();  // off, 70 km/h
        page.show(true);
        ASSERT_NE(page.getWindow(), nullptr);
        EXPECT_EQ(modeChangeBusy.load(), 1);
        page.setButtonsConnItemPos("on_off", c.onOff);
        page.setButtonsConnItemPos("speed", c.speed);
        page.setSysInfo();
        page.show(false);
        EXPECT_EQ(modeChangeBusy.load(), 0);
        EXPECT_EQ(drainCommands(), c.sends);
        EXPECT_EQ(getSysInfoRecord()->ldwsOnSwitch, c.sends.empty() ? 0 : c.onOff ? 3 : 0);
    }
}

// Manual calibration by taps: the vanishing line two steps down, the bonnet line up to its
// limit; "back" at the bar stores both and sends the geometry.
TEST_F(Ldws, ManualCalibrationByTapsStoresTheMovedLines) {
    getSysInfoRecord()->ldwsCalibrated = 1;
    CalibLdwsCtrl calib;
    calib.setCalibMode(0);
    calib.show(true);
    ASSERT_NE(calib.getWindow(), nullptr);
    auto tap = [&](int x, int y) {
        ASSERT_TRUE(fwtest::waitFor([&] { return !calib.isBusy(); }));
        fwtest::tap(x, y);
        usleep(20000);
        ASSERT_TRUE(fwtest::waitFor([&] { return !calib.isBusy(); }));
    };
    const int barY = 390 + 45, vanishX = 8 + 158 + 74, bonnetX = 8 + 74;
    const int upX = 684 + 48, upY = 130 + 48, downY = 280 + 48, backX = 672 + 60, backY = 55;
    tap(vanishX, barY);
    tap(upX, downY);
    tap(upX, downY);
    EXPECT_EQ(calib.currentMarks().topY, 292);
    tap(backX, backY);  // back to the bar
    tap(bonnetX, barY);
    for (int i = 0; i < 20; i++) tap(upX, upY);
    EXPECT_EQ(calib.currentMarks().bottomY, 302) << "stops 10 px below the vanishing line";
    tap(backX, backY);
    drainCommands();
    tap(backX, backY);  // leaves: the marks are stored
    Sends sent = sendsUntil([](const Sends& s) { return has(s, {MSG_UI_SET_COLORKEY, 1}); });
    EXPECT_TRUE(inOrder(sent, {{MSG_LDWS_SET_TOP_LINE, 146},
                               {MSG_LDWS_SET_BOTTOM_LINE, 151},
                               {MSG_LDWS_CALIB_START, 0}}));
    EXPECT_EQ(getSysInfoRecord()->TopHLineYPoint, 146);
    EXPECT_EQ(getSysInfoRecord()->BottomHLineYPoint, 151);
    EXPECT_FALSE(has(sent, {MSG_LDWS_SET_CALIB_MODE, 0})) << "no automatic calibration ran";
}

// With the warning off the speed button is inert; switched on, it takes the touch.
TEST_F(Ldws, SpeedAnswersOnlyWhileTheWarningIsOn) {
    MenuLdwsCtrl page;
    page.show(true);
    ASSERT_NE(page.getWindow(), nullptr);
    auto tap = [&](int x, int y) {
        ASSERT_TRUE(fwtest::waitFor([&] { return !page.isBusy(); }));
        fwtest::tap(x, y);
        usleep(20000);
        ASSERT_TRUE(fwtest::waitFor([&] { return !page.isBusy(); }));
    };
    const int onOffX = 204, onOffY = 144, speedX = 204, speedY = 236;
    tap(speedX, speedY);
    EXPECT_EQ(page.getButtonsConnItemPos("speed"), 1) << "inert while off";
    tap(onOffX, onOffY);
    EXPECT_EQ(page.getButtonsConnItemPos("on_off"), 1);
    tap(speedX, speedY);
    EXPECT_EQ(page.getButtonsConnItemPos("speed"), 2);
    page.show(false);
    EXPECT_TRUE(drainCommands().empty()) << "nothing sent before a save";
}

// "auto" takes the recorder's notices over and readies the recorder (2023 with 2), opens the
// automatic calibration over the picture (2030 with 0, alpha 1, 7008 with 1) and answers the
// recorder's "drive"; a time-out closes both screens, ends the calibration and hands what the
// recorder said back to the UI's own queue: 2056, then 2040.
TEST_F(Ldws, AutoOpensTheCalibrationAndATimeOutHandsTheRecorderBack) {
    SysInfo* r = getSysInfoRecord();
    r->ldwsCalibrated = 1;
    r->ldwsOnOff = 1;
    recordingActive = 1;  // recording restarted already: no wait
    alphaCache = 0;
    MenuLdwsCtrl page;
    page.show(true);
    ASSERT_NE(page.getWindow(), nullptr);
    ASSERT_TRUE(fwtest::waitFor([&] { return !page.isBusy(); }));
    fwtest::tap(204, 328);  // "auto", cell 4
    ASSERT_TRUE(fwtest::waitFor([&] { return page.calibration()->isCalibrating(); }));
    ASSERT_TRUE(fwtest::waitFor([&] { return !page.isBusy(); }));
    Sends opened = drainCommands();
    EXPECT_TRUE(inOrder(opened, {{MSG_UI_SET_DISPLAY_MODE, 2},
                                 {MSG_LDWS_SET_CALIB_MODE, 1},
                                 {MSG_UI_SET_COLORKEY, 0},
                                 {MSG_UI_SET_ALPHA, 1}}));

    page.runRecordEvent("drive", "");
    EXPECT_EQ(drainCommands(), (Sends{{MSG_UI_SWITCH_NOR_CFM, 0}}));
    page.calibration()->runTimeOutEvent();
    page.runTimeOutEvent();
    EXPECT_EQ(page.getWindow(), nullptr);
    EXPECT_EQ(page.calibration()->getWindow(), nullptr);
    EXPECT_TRUE(has(drainCommands(), {MSG_LDWS_SET_CALIB_MODE, 0}));
    Sends toUi;
    msgq_msg m{};
    while (msgq_recv(&m, MSG_TYPE_UI, 1) > 0) toUi.push_back({m.code, m.value});
    EXPECT_TRUE(inOrder(toUi, {{MSG_UI_REC_READY, 0}, {MSG_UI_SWITCH_NOR_CFM, 0}}));
    recordingActive = 0;
}

TEST_F(Ldws, BothScreensReleaseEveryPictureTheyHeld) {
    MMSImageManager* images = mmsImageManager();
    MenuLdwsCtrl& page = *new MenuLdwsCtrl();  // never destroyed, as on the board
    CalibLdwsCtrl& calib = *page.calibration();
    getSysInfoRecord()->ldwsCalibrated = 1;
    for (int i = 0; i < 3; i++) {
        page.show(true);
        ASSERT_NE(page.getWindow(), nullptr);
        screentest::tap(page, "on_off");  // the other buttons change their pictures
        page.runTimeOutEvent();
        // Manual: the tire choice, the width mode's arrows, an offset step, then a time-out.
        calib.setCalibMode(0);
        calib.show(true);
        ASSERT_NE(calib.getWindow(), nullptr);
        for (auto [x, y] : {std::pair{8 + 316 + 74, 390 + 45}, {20 + 48, 130 + 48}, {68, 328}}) {
            ASSERT_TRUE(fwtest::waitFor([&] { return !calib.isBusy(); }));
            fwtest::tap(x, y);
            usleep(20000);
        }
        ASSERT_TRUE(fwtest::waitFor([&] { return !calib.isBusy(); }));
        calib.runTimeOutEvent();
        // Automatic, closed by a time-out.
        calib.setCalibMode(1);
        calib.show(true);
        ASSERT_NE(calib.getWindow(), nullptr);
        calib.runTimeOutEvent();
        ASSERT_EQ(calib.getWindow(), nullptr);
    }
    for (const char* d : {"menu_ldws", "calibration", "common"})
        for (const std::string& f : screentest::filesIn(std::string("share/images/") + d))
            EXPECT_EQ(images->references(f), 0) << f;
}

// A dialog that lacks a widget the screen uses (here the arrows' mode button): the screen
// stays unopened rather than touching the missing widget later.
TEST_F(Ldws, ACalibrationDialogWithoutAWidgetLeavesTheScreenUnopened) {
    ownTree();
    const std::string body = "share/script/ldws_body.xml";
    std::string xml = zr::testing::read_file(body);
    const size_t at = xml.find("<button name=\"function\"");
    ASSERT_NE(at, std::string::npos);
    xml.erase(at, xml.find("/>", at) + 2 - at);
    unlink(body.c_str());
    zr::testing::write_file(body, xml);
    getSysInfoRecord()->ldwsCalibrated = 1;
    CalibLdwsCtrl calib;
    calib.setCalibMode(0);
    calib.show(true);
    EXPECT_EQ(calib.getWindow(), nullptr);
    EXPECT_TRUE(windowStack.empty());
    EXPECT_FALSE(calib.wantsModeEvents());
}
