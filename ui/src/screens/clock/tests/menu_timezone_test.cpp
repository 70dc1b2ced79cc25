// The clock page on the framework: touches select a field and step it, the board's clock (the
// simulated board's offset) follows every step, a zone change moves it at once and is stored.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sysinfo.h"
#include "board_fixture.h"
#include "clock.h"
#include "core/popup_ctrl.h"
#include "fw_fixture.h"
#include "screen_fixture.h"
#include "screens/clock/menu_timezone_ctrl.h"
#include "tiny_storage.h"
#include "ui_env.h"

namespace {

std::mutex g_mu;
std::vector<std::string> g_commands;

int recordShell(const std::string& cmd) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_commands.push_back(cmd);
    return 0;
}

bool ran(const std::string& want) {
    std::lock_guard<std::mutex> lock(g_mu);
    for (const std::string& c : g_commands)
        if (c.find(want) != std::string::npos) return true;
    return false;
}

long long boardAhead() {
    return (long long)platform_wall_clock().tv_sec - (long long)time(nullptr);
}

class TimeZonePage : public screentest::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        env = uiDefaultEnv();
        env.run_shell = recordShell;
        uiSetEnv(&env);
        getTinyStorageRecord()->utcOffset = 83;
        page = new MenuTimeZoneCtrl();
        page->show(true);
        ASSERT_NE(page->getWindow(), nullptr);
    }
    void TearDown() override {
        if (page->getWindow()) page->show(false);
        delete page;
        ScreenTest::TearDown();
    }
    void tap(const char* name) { screentest::tap(*page, name); }
    std::string label(const char* name) {
        auto* l = dynamic_cast<MMSLabelWidget*>(page->getWindow()->findWidget(name));
        return l ? l->getText() : "";
    }

    ui_env env;
    MenuTimeZoneCtrl* page = nullptr;
};

}  // namespace

TEST_F(TimeZonePage, HourStepsMoveTheBoardsClockAndTheLabelsFollow) {
    EXPECT_EQ(page->selectedFieldIndex(), FIELD_YEAR);  // every opening
    EXPECT_EQ(label("utc_label"), "UTC_TIMEZONE_083_STR");
    const long long start = boardAhead();
    tap("afternoon");  // selects nothing
    EXPECT_EQ(page->selectedFieldIndex(), FIELD_YEAR);
    tap("hour");
    EXPECT_EQ(page->selectedFieldIndex(), FIELD_HOUR);
    const std::string hour = label("hour_label");
    tap("up");
    // The step keeps the seconds, also when the minute turns between the labels' refresh and
    // the step.
    EXPECT_NEAR(double(boardAhead() - start), 3600, 2);
    tap("up");
    EXPECT_NEAR(double(boardAhead() - start), 7200, 2);
    char want[8];
    snprintf(want, sizeof want, "%02d", (atoi(hour.c_str()) + 2) % 24);
    EXPECT_EQ(label("hour_label"), want);
    EXPECT_FALSE(ran("hwclock"));  // only a zone change or back writes the hardware clock
}

static time_t g_fakeNow = 0;
static time_t fakeNow() {
    return g_fakeNow;
}

// The labels show 12:34 at 12:34:59 and the step comes at 12:35:00, before their next refresh:
// the hour goes up from the clock's reading (a minute-old label set the clock 60 s back).
TEST_F(TimeZonePage, AStepJustAfterTheMinuteTurnedKeepsTheMinute) {
    page->show(false);
    g_fakeNow = time(nullptr);
    struct tm local;
    localtime_r(&g_fakeNow, &local);
    g_fakeNow += 59 - local.tm_sec;
    env.wall_clock = fakeNow;
    uiSetEnv(&env);
    page->show(true);
    tap("hour");
    g_fakeNow += 1;
    tap("up");
    EXPECT_NEAR(double(platform_wall_clock().tv_sec), double(g_fakeNow + 3600), 2);
}

TEST_F(TimeZonePage, ZoneChangeMovesTheClockAtOnceAndBackWritesTheHardwareClock) {
    const long long start = boardAhead();
    page->setTimeZone(75);  // +09:00 to +08:00
    EXPECT_NEAR(double(boardAhead() - start), -3600, 2);
    EXPECT_TRUE(ran("hwclock -wu"));
    EXPECT_EQ(getTinyStorageRecord()->utcOffset, 75);
    EXPECT_EQ(label("utc_label"), "UTC_TIMEZONE_075_STR");
    // "up" goes toward index 0, from the stored zone.
    tap("utc");
    tap("up");
    EXPECT_EQ(getTinyStorageRecord()->utcOffset, 74);
    EXPECT_NEAR(double(boardAhead() - start), -3600 - 3600, 2);  // +08:00 to +07:00
    tap("back");
    EXPECT_TRUE(ran("/sbin/hwclock -wu"));
    EXPECT_EQ(page->getWindow(), nullptr);
}

TEST_F(TimeZonePage, ADamagedStoredZoneBecomesTheDefaultWithoutAClockMove) {
    page->show(false);
    getTinyStorageRecord()->utcOffset = 250;
    const long long start = boardAhead();
    page->show(true);
    EXPECT_EQ(getTinyStorageRecord()->utcOffset, 83);
    EXPECT_EQ(label("utc_label"), "UTC_TIMEZONE_083_STR");
    EXPECT_NEAR(double(boardAhead() - start), 0, 2);
}
