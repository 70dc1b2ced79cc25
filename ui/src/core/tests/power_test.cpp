#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sysinfo.h"
#include "core/power_ctrl.h"
#include "core/power_rules.h"
#include "core/ui_state.h"
#include "ui_env.h"

TEST(PowerRules, IgnitionConfirmsAfterThreeSpacedSamplesOnly) {
    struct Case {
        const char* what;
        std::vector<std::pair<unsigned int, bool>> samples;  // (ms stamp, ignition)
        int changeAt;  // index of the confirming sample, -1 none
    } cases[] = {
        {"three differing samples a second apart", {{1000, 0}, {2000, 0}, {3000, 0}}, 2},
        {"two off, then on again: the count resets",
         {{1000, 0}, {2000, 0}, {3000, 1}, {4000, 0}, {5000, 0}},
         -1},
        {"samples 950 ms apart or closer do not count",
         {{1000, 0}, {1950, 0}, {2901, 0}, {3400, 0}, {3852, 0}},
         4},
        {"the wrapping clock", {{998500, 0}, {999600, 0}, {600, 0}}, 2},
    };
    for (const Case& c : cases) {
        AccDebounce d;
        int changed = -1;
        for (size_t i = 0; i < c.samples.size(); i++)
            if (d.sample(c.samples[i].second, true, c.samples[i].first, 3) && changed < 0)
                changed = int(i);
        EXPECT_EQ(changed, c.changeAt) << c.what;
    }
}

TEST(PowerRules, SingleFloatThresholdsAndTables) {
    // 11.6 counts as below 11.6, 12.2 as above 12.2: the thresholds are single precision.
    EXPECT_LT(11.6, double(voltCutThreshold(false, 0)));
    EXPECT_GT(12.2, double(voltCutThreshold(false, 3)));
    EXPECT_FLOAT_EQ(voltCutThreshold(false, 4), 13.5f);
    EXPECT_FLOAT_EQ(voltCutThreshold(true, 4), 28.0f);
    EXPECT_FLOAT_EQ(voltCutThreshold(true, 0), 23.2f);
    EXPECT_FLOAT_EQ(voltCutThreshold(false, 9), 13.5f);  // a damaged level: the top row
    EXPECT_FALSE(is24VoltSystem(19.0));
    EXPECT_TRUE(is24VoltSystem(19.01));
    EXPECT_EQ(parkingLimitMs(0), 21600000);
    EXPECT_EQ(parkingLimitMs(3), 216000000);
    EXPECT_EQ(parkingLimitMs(4), 0);
    EXPECT_EQ(parkingLimitMs(-1), 0);
    EXPECT_EQ(accSamplesNeeded(true, 250), 20);
    EXPECT_EQ(voltChecksNeeded(false, 250), 60);
    EXPECT_EQ(powerOffTemperature(3), 90);  // never a 0 degree limit
}

TEST(PowerRules, LowVoltageTripsOnThe61stCheckNotClearlyAbove) {
    const float t = voltCutThreshold(false, 0);
    auto firstTrip = [&](const std::vector<double>& readings) {
        VoltCut v;
        for (size_t i = 0; i < readings.size(); i++)
            if (v.check(readings[i], t, 60)) return int(i) + 1;
        return -1;
    };
    EXPECT_EQ(firstTrip(std::vector<double>(70, 11.5)), 61);
    EXPECT_EQ(firstTrip(std::vector<double>(70, 11.6)), 61);  // exactly 11.6 is below
    // One reading above in between counts on: the two before it were below.
    std::vector<double> blip(70, 11.5);
    blip[30] = 12.0;
    EXPECT_EQ(firstTrip(blip), 61);
    // Three above in a row: the third resets the count.
    std::vector<double> rest(100, 11.5);
    rest[30] = rest[31] = rest[32] = 12.0;
    EXPECT_EQ(firstTrip(rest), 33 + 61);
    EXPECT_EQ(firstTrip(std::vector<double>(100, 12.5)), -1);
}

TEST(PowerRules, TemperatureSteps) {
    struct Case {
        double t;
        int lcd, power;
        bool heatOff, recording;
        TempStep step;
    } cases[] = {
        {76, 75, 95, false, true, TempStep::LcdOff},
        {76, 75, 95, false, false, TempStep::None},  // not recording: the display stays
        {76, 75, 95, true, true, TempStep::None},
        {72, 75, 95, true, true, TempStep::None},  // back only below 70
        {69.9, 75, 95, true, true, TempStep::LcdOn},
        {95, 75, 95, false, true, TempStep::PowerOff},
        {127, 80, 1000, true, true, TempStep::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(temperatureStep(c.t, c.lcd, c.power, c.heatOff, c.recording), c.step) << c.t;
}

namespace {

unsigned int g_nowMs = 0;

// The policy on a driven clock: the checks run here, not on the timer's thread.
struct PowerPolicyTest : ::testing::Test {
    ui_env env = uiDefaultEnv();
    SysInfo saved{};
    void SetUp() override {
        env.ms_stamp = [] { return g_nowMs; };
        env.sleep_ms = [](unsigned int ms) { g_nowMs += ms; };
        env.run_argv = [](const std::vector<std::string>&) { return 0; };
        env.path = [](const std::string& p) { return p; };
        env.run_shell = [](const std::string&) { return 0; };
        uiSetEnv(&env);
        g_nowMs = 500;
        saved = *getSysInfoRecord();
        resetWords(0);
    }
    void TearDown() override {
        *getSysInfoRecord() = saved;
        resetWords(1);
        uiSetEnv(nullptr);
    }
    // The words as at start-up, with the live screen's first mode entered or not.
    static void resetWords(int livePending) {
        resetPowerPolicy();
        accState = 1;
        accHigh = 1;
        accChangePending = 0;
        modeChangeBusy = 0;
        jackTimerRunning = 0;
        liveStartPending = livePending;
    }
    // One check a second with the ignition at `acc`.
    void checks(int n, int acc) {
        for (int i = 0; i < n; i++) {
            g_nowMs += 1000;
            checkAccChange(acc);
        }
    }
};

}  // namespace

TEST_F(PowerPolicyTest, IgnitionOffParksOnceAndStartsTheBatteryLimit) {
    getSysInfoRecord()->voltage = 0;
    getSysInfoRecord()->time = 0;
    checks(2, 0);
    EXPECT_EQ(accState, 1);
    checks(1, 0);
    EXPECT_EQ(accState, 0);
    EXPECT_EQ(accHigh, 0);
    EXPECT_EQ(accChangePending, 1);
    EXPECT_EQ(batteryTimerMs(), 21600000);
    // Until the mode controller has taken the change, no other one counts.
    checks(5, 1);
    EXPECT_EQ(accState, 0);
    accChangePending = 0;
    checks(3, 1);
    EXPECT_EQ(accState, 1);
    EXPECT_EQ(batteryTimerMs(), 0);
}

TEST_F(PowerPolicyTest, NoLimitStopsTheBatteryTimerAndLevel4HoldsTheIgnition) {
    getSysInfoRecord()->voltage = 0;
    getSysInfoRecord()->time = 4;
    checks(3, 0);
    EXPECT_EQ(accState, 0);
    EXPECT_EQ(batteryTimerMs(), 0);
    accChangePending = 0;
    accState = 0;
    getSysInfoRecord()->voltage = 4;
    checks(5, 0);
    EXPECT_EQ(accState, 1);
}

TEST_F(PowerPolicyTest, SupplyGoneRestartsTheIgnitionCountAndShortLossStopsTheTimer) {
    getSysInfoRecord()->voltage = 0;
    getSysInfoRecord()->time = 4;
    checks(2, 0);
    m3JackCallback(false);
    EXPECT_EQ(jackTimerRunning, 1);
    m3JackCallback(false);  // a second frame without the supply does not restart the timer
    m3JackCallback(true);
    EXPECT_EQ(jackTimerRunning, 0);
    checks(2, 0);
    EXPECT_EQ(accState, 1);  // the two samples before the loss no longer count
    checks(1, 0);
    EXPECT_EQ(accState, 0);
}
