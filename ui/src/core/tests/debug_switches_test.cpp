// debug.xml: which entries count, how values are read and bounded.
#include <string>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "core/debug_switches.h"
#include "core/debug_timers.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "msgq.h"
#include "wait_until.h"

namespace {

// Writes the text into a fresh directory and loads it over a default DebugConfig. The counter
// callback returns 7, so a 7 in debugDumpCount proves that it was asked. Callers that expect a
// failure pass ok to see the result.
DebugConfig load(const std::string& xml, bool* ok = nullptr) {
    std::string p = zr::testing::make_temp_dir("debugxml") + "/debug.xml";
    zr::testing::write_file(p, xml);
    DebugConfig c;
    bool r = loadDebugConfigFile(p, c, [] { return 7; });
    if (ok) *ok = r;
    return c;
}

TEST(DebugSwitches, FirstActiveFunctionOnlyAndExactTrue) {
    // Each entry is off for its own reason: a capital T, a trailing blank, no enable attribute.
    // The unknown key must be passed over without ending the list, since debugDumpCount comes
    // after it and still has to count.
    DebugConfig c = load(R"(<debug>
  <function name="idle"><func name="debugGps" enable="true"/></function>
  <function name="active">
    <func name="debugGensor" enable="true"/>
    <func name="resetTouch" enable="True"/>
    <func name="debugFocus" enable="true "/>
    <func name="debugWatchDog"/>
    <func name="unknownKey" enable="true"/>
    <func name="debugDumpCount" enable="true"/>
  </function>
  <function name="active"><func name="debugLDWS" enable="true"/></function>
</debug>)");
    EXPECT_EQ(c.debugGensor, 1);
    EXPECT_EQ(c.debugGps, 0);  // not in the active function
    EXPECT_EQ(c.resetTouch, 0);
    EXPECT_EQ(c.debugFocus, 0);
    EXPECT_EQ(c.debugWatchDog, 0);
    EXPECT_EQ(c.debugLDWS, 0);  // a second "active" is never read
    EXPECT_EQ(c.debugDumpCount, 7);
}

TEST(DebugSwitches, NumbersAreBounded) {
    struct Case {
        const char *key, *value;
        // A pointer to member lets each row name the field in which its result is read.
        int32_t DebugConfig::*word;
        int32_t want;
    };
    // The temperature interval is held between 250 and 5000, so 100 becomes 250 and 99999 becomes
    // 5000. The change times start at 1. 99999999999 does not fit into 32 bits and must still end
    // at the upper limit of 86400 instead of wrapping.
    const Case cases[] = {
        {"tempCheckTimeSet", "100", &DebugConfig::tempCheckTimeSet, 250},
        {"tempCheckTimeSet", "1000", &DebugConfig::tempCheckTimeSet, 1000},
        {"tempCheckTimeSet", "99999", &DebugConfig::tempCheckTimeSet, 5000},
        {"debugChangeModeTime", "0", &DebugConfig::debugChangeModeTime, 1},
        {"debugChangeRecTime", "-3", &DebugConfig::debugChangeRecTime, 1},
        {"debugChangeRecTime", "30", &DebugConfig::debugChangeRecTime, 30},
        {"debugChangeModeTime", "99999999999", &DebugConfig::debugChangeModeTime, 86400},
    };
    for (const Case& k : cases) {
        DebugConfig c;
        setDebugFunc(c, k.key, k.value, nullptr);
        EXPECT_EQ(c.*k.word, k.want) << k.key << "=" << k.value;
    }
}

TEST(DebugSwitches, IntegrateSetsItsCompanions) {
    DebugConfig c;
    setDebugFunc(c, "debugIntegrate", "true", nullptr);
    // One sum covers the switch itself and the four it brings along, each expected to be 1.
    EXPECT_EQ(c.debugIntegrate + c.debugTemperature + c.debugGps + c.debugChangeRec + c.nodelete,
              5);
    // Any text but "true" leaves the count at 0, and the 3 offered by the callback is not used.
    setDebugFunc(c, "debugDumpCount", "yes", [] { return 3; });
    EXPECT_EQ(c.debugDumpCount, 0);
}

TEST(DebugSwitches, MissingBrokenAndMisnamedFiles) {
    DebugConfig c;
    EXPECT_FALSE(loadDebugConfigFile("/nonexistent/debug.xml", c, nullptr));
    // Starts as true so that the false expected below must come from the load.
    bool ok = true;
    DebugConfig broken = load("<debug><function name=\"active\">", &ok);
    EXPECT_FALSE(ok);
    // After a failed parse the default interval is still in place.
    EXPECT_EQ(broken.tempCheckTimeSet, 250);
    // A wrong root name is logged, the file still counts.
    DebugConfig other = load(
        R"(<cfg><function name="active"><func name="debugGps" enable="true"/></function></cfg>)",
        &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(other.debugGps, 1);
}

// The simulated ignition runs against the ignition state on its period; the manual event goes
// out only while recording.
TEST(DebugTimers, SimulatedIgnitionFlipsAndManualEventsOnlyWhileRecording) {
    // Both start at 1, so a simulated value that runs against the ignition must turn to 0.
    accState = 1;
    debugAcc = 1;
    debugSwitches.debugChangeMode = 1;
    debugSwitches.debugChangeModeTime = 1;
    startDebugTimers();
    EXPECT_TRUE(zr::testing::wait_until([] { return debugAcc == 0; }));
    accState = 0;
    // Called directly, so the opposite direction needs no second timer period.
    changeModeTimeOut();
    EXPECT_EQ(debugAcc, 1);

    SystemMsgQ q;
    q.open();
    // The global points at a local queue, so it has to be cleared before this test returns.
    systemMsgQ = &q;
    recordingActive = 0;
    manualEventToggle = 0;
    // With recording off nothing may be queued, which the failing receive confirms.
    onManualEventTimer();
    msgq_msg m{};
    EXPECT_LT(msgq_recv(&m, MSG_TYPE_SYSTEM, 1), 0);
    recordingActive = 1;
    onManualEventTimer();
    // The toggle has already moved from 0 to 1 while the message carries 0, so the value sent is
    // the one from before the flip.
    EXPECT_EQ(manualEventToggle, 1);
    ASSERT_GT(msgq_recv(&m, MSG_TYPE_SYSTEM, 1), 0);
    EXPECT_EQ(m.code, MSG_UI_MANUAL_EVENT);
    EXPECT_EQ(m.value, 0);
    systemMsgQ = nullptr;
    recordingActive = 0;
}

}  // namespace
