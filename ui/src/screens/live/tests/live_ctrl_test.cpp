#include "screens/live/live_ctrl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/sysinfo.h"
#include "board_fixture.h"
#include "core/debug_switches.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "lane_record.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screens/mode/tests/driving_state.h"
#include "ui_env.h"

namespace {

using Commands = std::vector<std::pair<int, int>>;

Commands drain(int code = 0) {
    Commands out;
    msgq_msg m{};
    while (msgq_recv(&m, MSG_TYPE_SYSTEM, 1) > 0)
        if (code == 0 || m.code == code) out.push_back({m.code, m.value});
    return out;
}

// While the worker handles a code, a touch's codes and the periodic refresh are dropped,
// everything else waits its turn; nothing queued is lost.
TEST(LiveQueue, DropsTouchCodesWhileBusyAndKeepsTheRestInOrder) {
    QueueingLiveThread q(60);
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::vector<int> seen;
    q.signal.connect([&](int code) {
        std::unique_lock<std::mutex> lock(mu);
        seen.push_back(code);
        if (code == 17) cv.wait(lock, [&] { return release; });
    });
    q.start();
    q.pushEvent(17);
    ASSERT_TRUE(fwtest::waitFor([&] { return q.isBusy(); }));
    int dropped = 0;
    for (int code : {2, 2, 2, 1, 3, 4, 7, 8, 19, 10, 2}) dropped += q.pushEvent(code) ? 0 : 1;
    EXPECT_EQ(dropped, 8);
    {
        std::lock_guard<std::mutex> lock(mu);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(fwtest::waitFor([&] {
        std::lock_guard<std::mutex> lock(mu);
        return seen.size() == 4;
    }));
    EXPECT_EQ(seen, (std::vector<int>{17, 8, 19, 10}));
    ASSERT_TRUE(fwtest::waitFor([&] { return !q.isBusy(); }));
    EXPECT_TRUE(q.pushEvent(2));  // idle again: a touch counts
    ASSERT_TRUE(fwtest::waitFor([&] { return q.isIdle(); }));
    q.stop();
}

time_t g_now = 1800000000;

struct LiveFixture : ::testing::Test {
    SystemMsgQ q;
    ui_env env = uiDefaultEnv();
    std::unique_ptr<LiveCtrl> live;

    void SetUp() override {
        fwtest::startFramework();
        ASSERT_NO_FATAL_FAILURE(beforeScreen());
        MMSWindow* main = screenDialogManager.loadDialog("share/script/main.xml");
        ASSERT_TRUE(main);
        main->show();
        q.open();
        systemMsgQ = &q;
        env.wall_clock = [] { return g_now; };
        env.run_shell = [](const std::string&) { return 0; };
        uiSetEnv(&env);
        setDrivingState();
        live = std::make_unique<LiveCtrl>();
        ASSERT_TRUE(live->getWindow());
        live->show(true);
    }
    void TearDown() override {
        live.reset();
        uiSetEnv(nullptr);
        systemMsgQ = nullptr;
        for (auto* w :
             {&debugSwitches.debugLDWS, &debugSwitches.debugParkingSet, &debugSwitches.debugVoltage,
              &debugSwitches.debugTemperature, &debugSwitches.debugDumpCount})
            *w = 0;
    }
    // Runs after the framework has started, before the screen is built.
    virtual void beforeScreen() {}
    // Posts codes and waits until the worker has handled them.
    void run(std::initializer_list<int> codes) {
        for (int c : codes) live->postCode(c);
        ASSERT_TRUE(fwtest::waitFor([&] { return live->isWorkerIdle(); }));
    }
};

TEST_F(LiveFixture, DisplayModesCycleWithTheRearCameraAndSendTheirLayouts) {
    struct Case {
        int rear, from;
        std::vector<int> modes, layouts;
    } cases[] = {
        {1, 0, {1, 2, 3, 0}, {3, 0, 2, 2}},
        {0, 0, {3, 0, 3}, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        rearLedActive = c.rear;
        getSysInfoRecord()->lcd_boot = c.from;
        live->getSysInfo();
        drain();
        for (size_t i = 0; i < c.modes.size(); i++) {
            run({11});
            EXPECT_EQ(live->getDisplayMode(), c.modes[i]) << "rear " << c.rear << " step " << i;
            Commands layout = drain(MSG_UI_SET_DISPLAY_MODE);
            ASSERT_EQ(layout.size(), 1u);
            EXPECT_EQ(layout[0].second, c.layouts[i]) << "rear " << c.rear << " step " << i;
        }
    }
    // Nothing goes to the recorder before it is ready.
    recordingActive = 0;
    drain();
    run({11});
    EXPECT_TRUE(drain(MSG_UI_SET_DISPLAY_MODE).empty());
}

TEST_F(LiveFixture, ManualEventIsSentOnceUntilTheEventEnds) {
    drain();
    run({1, 1});
    EXPECT_EQ(drain(MSG_UI_MANUAL_EVENT), (Commands{{MSG_UI_MANUAL_EVENT, 0}}));
    EXPECT_EQ(recButtonState.load(), 1);
    live->runRecordEvent("rec", "evt");
    live->runRecordEvent("rec", "evtend");
    run({});
    ASSERT_TRUE(fwtest::waitFor([&] { return recButtonState == 0; }));
    run({1});
    EXPECT_EQ(drain(MSG_UI_MANUAL_EVENT).size(), 1u);
}

TEST_F(LiveFixture, TouchesWakeTheScreenOrOnlyAskInParking) {
    drain();
    // Backlight off: the touch on "rec" only wakes the screen.
    backlightOn = 0;
    fwtest::tap(112, 416);
    run({});
    EXPECT_TRUE(drain(MSG_UI_MANUAL_EVENT).empty());
    EXPECT_EQ(backlightOn.load(), 1);
    // Parking: a touch never reaches the buttons.
    accState = 0;
    fwtest::tap(112, 416);
    run({});
    EXPECT_TRUE(drain(MSG_UI_MANUAL_EVENT).empty());
    accState = 1;
    fwtest::tap(112, 416);
    ASSERT_TRUE(fwtest::waitFor([&] { return recButtonState == 1; }));
    EXPECT_EQ(drain(MSG_UI_MANUAL_EVENT).size(), 1u);
}

// Events of the first two minutes of parking are the car settling; the browser opens 10 s
// before the first that counts.
TEST_F(LiveFixture, ParkingEventsAfterTheGuardAreOfferedAtTheNextDrive) {
    accState = 0;
    live->runRecordEvent("parking", "");
    const time_t parked = g_now;
    g_now = parked + 60;
    live->runRecordEvent("rec", "evt");
    g_now = parked + 200;
    live->runRecordEvent("rec", "evt");
    EXPECT_EQ(live->parkingEventCount(), 1u);
    g_now = parked + 400;
    accHigh = 1;
    accState = 1;
    live->runRecordEvent("drive", "");
    live->onEventPopupResult(true);
    EXPECT_EQ(live->getBrowseFrom(), parked + 190);
    EXPECT_EQ(live->getBrowseTo(), parked + 200);
    EXPECT_EQ(live->parkingEventCount(), 0u);
}

// A display time-out on the live screen (stage 2) applies the display-off setting.
TEST_F(LiveFixture, DisplayTimeOutFollowsTheLcdOffSetting) {
    const struct {
        int lcdOff, backlight, mode;
    } cases[] = {{0, 0, 2}, {1, 0, 2}, {2, 1, 3}, {3, 1, 2}};
    for (const auto& c : cases) {
        getSysInfoRecord()->lcd_boot = 2;
        live->getSysInfo();
        getSysInfoRecord()->lcd_off = c.lcdOff;
        backlightOn = 1 - c.backlight;
        timeoutStage = 2;
        live->runTimeOutEvent();
        run({});
        EXPECT_EQ(backlightOn.load(), c.backlight) << "lcd_off " << c.lcdOff;
        EXPECT_EQ(live->getDisplayMode(), c.mode) << "lcd_off " << c.lcdOff;
    }
}

// While the LCD is off for heat only the heat codes and the return are handled.
TEST_F(LiveFixture, WhileOffForHeatOtherCodesAreDropped) {
    drain();
    lcdHeatOff = 1;
    run({1, 11});
    EXPECT_TRUE(drain(MSG_UI_MANUAL_EVENT).empty());
    EXPECT_EQ(live->getDisplayMode(), 2);
    lcdHeatOff = 0;
    run({16});
    EXPECT_EQ(drain(MSG_UI_SET_DISPLAY_MODE), (Commands{{MSG_UI_SET_DISPLAY_MODE, 0}}));
}

uint16_t pixel(const std::vector<uint16_t>& fb, int x, int y) {
    return fb[size_t(y) * 800 + x];
}

TEST_F(LiveFixture, LaneOverlayWithoutLanesDrawsTheRowsAndTireMarksOnly) {
    static lanefind_shm shm{};
    lanefind_shm rec{};
    rec.status = LANE_STATUS_NONE;
    rec.left = {150, 100, 100, 200};
    rec.top_line = 100;
    rec.bottom_line = 150;
    rec.left_boundary = 100;
    rec.right_boundary = 300;
    lane_record_publish(&shm, rec);
    laneRecordShm = &shm;
    debugSwitches.debugLDWS = 1;
    run({7});
    std::vector<uint16_t> fb = fwtest::fbLayer();
    const uint16_t green = fwtest::rgb565(0, 255, 0), white = fwtest::rgb565(255, 255, 255),
                   red = fwtest::rgb565(255, 0, 0), key = fwtest::rgb565(86, 87, 87);
    EXPECT_EQ(pixel(fb, 400, 200), green);  // top row at 2 x 100
    EXPECT_EQ(pixel(fb, 400, 300), green);  // bottom row at 2 x 150
    EXPECT_EQ(pixel(fb, 220, 320), white);  // left mark from 2 x 100
    EXPECT_EQ(pixel(fb, 570, 320), white);  // right mark ends at 2 x 300
    EXPECT_EQ(pixel(fb, 260, 280), key);    // no lane line without lanes
    rec.status = LANE_STATUS_BOTH;
    lane_record_publish(&shm, rec);
    run({7});
    fb = fwtest::fbLayer();
    EXPECT_EQ(pixel(fb, 260, 280), red);  // the left line from (300, 200) to (200, 400)
    // A damaged record: coordinates at the ends of the word draw off the screen, nothing
    // overflows (the sanitizers of the sim build stop the program on a signed overflow).
    rec.left = {INT_MAX, INT_MIN, INT_MAX, INT_MAX};
    rec.right = {INT_MIN, INT_MAX, INT_MIN, INT_MIN};
    rec.top_line = INT_MAX;
    rec.bottom_line = INT_MAX;
    rec.left_boundary = INT_MIN;
    rec.right_boundary = INT_MAX;
    lane_record_publish(&shm, rec);
    run({7});
    EXPECT_NE(pixel(fwtest::fbLayer(), 260, 280), red);  // the lines lie off the screen
    laneRecordShm = nullptr;
}

}  // namespace

// A live.xml that lacks a widget: init fails, and the widgets it did find keep working
// without touching the missing one (here the clock view without its time label).
struct LiveWithoutTime : LiveFixture {
    void beforeScreen() override {
        fwtest::ownScriptFolder();
        const std::string real = zr::testing::build_dir() + "/ui/assets/share/script/live.xml";
        std::string xml = zr::testing::read_file(real);
        const size_t at = xml.find("name=\"live_time\"");
        ASSERT_NE(at, std::string::npos);
        xml.replace(at, 16, "name=\"live_tim_\"");
        unlink("share/script/live.xml");
        zr::testing::write_file("share/script/live.xml", xml);
    }
};

TEST_F(LiveWithoutTime, TheClockViewGoesOnWithoutIt) {
    run({12, 7});
    EXPECT_EQ(live->getDisplayMode(), 3);
}
