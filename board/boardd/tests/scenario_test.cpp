/*
 * Scenario text is parsed into a list of timed actions, and these tests look at both the result
 * and the errors. The large test puts many kinds of action in one text and finds each parsed
 * action again by its source line, since the list is ordered by time. The error test puts each bad
 * line behind good ones and checks the line number and the wording of the message. The others
 * cover durations, a file that can't be opened and the example scenarios of the source tree.
 */
#include "scenario.h"

#include <gtest/gtest.h>

#include "board_fixture.h"

using namespace zr::board;

TEST(Scenario, ParsesEveryActionAndSortsByTime) {
    const char* text = R"(
# a drive
at 90s impact 2.5g          # a G-sensor shock
at 120s ignition off
at 60s speed 80
at 10s gps nofix
at 150s manual-event
at 130s motion on
at 200s voltage 11.2
at 300s rear-camera out
at 30s touch 400 240
at 310s card remove
at 0s scene lane-drift-left
at 5s ldws on
at 1500ms impact -0.8g z
at 1m route 37.5,127.0 37.6,127.1
at 2s report 0x80
at 3s gps disconnect
at 4s supply off
at 4s power-key
at 4s temperature -20.5
at 7s navi in
at 8s tap popup-l-x
at 9s press popup_no
at 10s release
at 11s clock-step -90s
at 12s front-trigger 255
at 12s gsensor probing unreadable
at 13s touch-panel 1.25 0 40 0 0.9 -12.5
at 14s wait menu_system
at 14s wait-gone popup_stop
)";
    Scenario sc;
    std::string err;
    ASSERT_TRUE(parse_scenario(text, &sc, &err)) << err;
    ASSERT_EQ(sc.actions.size(), 29u);
    for (size_t i = 1; i < sc.actions.size(); ++i)
        EXPECT_LE(sc.actions[i - 1].at_ms, sc.actions[i].at_ms);

    auto find = [&](int line) -> const Action& {
        for (const auto& a : sc.actions)
            if (a.line == line) return a;
        // Static, so the reference returned for a missing line stays valid. ADD_FAILURE doesn't
        // end the test, and the checks that follow then compare against a default action.
        static Action none;
        ADD_FAILURE() << "no action of line " << line;
        return none;
    };
    EXPECT_EQ(find(3).kind, ActionKind::Impact);
    EXPECT_DOUBLE_EQ(find(3).value, 2.5);
    EXPECT_EQ(find(3).at_ms, 90000);
    EXPECT_FALSE(find(4).on);
    EXPECT_DOUBLE_EQ(find(5).value, 80);
    EXPECT_EQ(find(6).kind, ActionKind::GpsFix);
    // A manual event and the ldws switch count as UI actions, but a tap on a widget does not, as
    // checked further down.
    EXPECT_TRUE(is_ui_action(find(7).kind));
    EXPECT_EQ(find(23).kind, ActionKind::Tap);
    EXPECT_EQ(find(23).word, "popup-l-x");
    EXPECT_EQ(find(24).kind, ActionKind::Press);
    EXPECT_EQ(find(27).kind, ActionKind::Trigger);
    // The number is kept in `value`, and for 255 `on` is set as well.
    EXPECT_TRUE(find(27).on);
    EXPECT_DOUBLE_EQ(find(27).value, 255);
    EXPECT_EQ(find(28).kind, ActionKind::Probing);
    // The word "unreadable" ends up as a cleared `on`.
    EXPECT_FALSE(find(28).on);
    EXPECT_EQ(find(29).kind, ActionKind::TouchPanel);
    EXPECT_EQ(find(29).numbers, (std::vector<double>{1.25, 0, 40, 0, 0.9, -12.5}));
    EXPECT_EQ(find(24).word, "popup_no");
    EXPECT_EQ(find(25).kind, ActionKind::Release);
    EXPECT_EQ(find(26).kind, ActionKind::ClockStep);
    EXPECT_DOUBLE_EQ(find(26).value, -90);
    EXPECT_FALSE(is_ui_action(find(23).kind));
    EXPECT_EQ(find(11).x, 400);
    EXPECT_EQ(find(11).y, 240);
    EXPECT_EQ(find(13).word, "lane-drift-left");
    EXPECT_TRUE(is_ui_action(find(14).kind));
    EXPECT_EQ(find(15).at_ms, 1500);
    EXPECT_EQ(find(15).axis, 2);
    EXPECT_DOUBLE_EQ(find(15).value, -0.8);
    EXPECT_EQ(find(16).at_ms, 60000);
    ASSERT_EQ(find(16).points.size(), 2u);
    EXPECT_DOUBLE_EQ(find(16).points[1].second, 127.1);
    EXPECT_EQ(find(17).bits, 0x80u);
    EXPECT_EQ(find(18).kind, ActionKind::GpsLink);
    EXPECT_FALSE(find(19).on);
    EXPECT_DOUBLE_EQ(find(21).value, -20.5);
    EXPECT_EQ(find(30).kind, ActionKind::Wait);
    EXPECT_TRUE(find(30).on);
    EXPECT_EQ(find(30).word, "menu_system");
    EXPECT_FALSE(find(31).on);
}

TEST(Scenario, RejectsBadLinesWithTheirNumber) {
    // Each message is a fragment to be found in the error, not the whole text. Several lines sit
    // just past a limit: X 800 where 799 is the last, a route of one point, a latitude of 95, five
    // touch-panel coefficients instead of six.
    const struct {
        const char* line;
        const char* message;
    } cases[] = {
        {"impact 2g", "expects 'at TIME ACTION"},
        {"at soon impact 2g", "bad time"},
        {"at -1s impact 2g", "bad time"},
        {"at 1s impact", "wrong number"},
        {"at 1s impact 40g", "bad impact"},
        {"at 1s impact 2g w", "axis"},
        {"at 1s ignition maybe", "expects 'on' or 'off'"},
        {"at 1s speed -5", "bad speed"},
        {"at 1s gps lost", "expects 'connect'"},
        {"at 1s gps sentence $GP RMC", "gps sentence TEXT"},
        {"at 1s scene moon", "unknown scene"},
        {"at 1s touch 800 10", "X 0-799"},
        {"at 1s tap", "tap needs a widget's name"},
        {"at 1s press a b", "press needs a widget's name"},
        {"at 1s release now", "wrong number"},
        {"at 1s wait", "wait needs a widget's or window's name"},
        {"at 1s wait-gone a b", "wait-gone needs"},
        {"at 1s route 37,127", "at least two"},
        {"at 1s route 37,127 95,0", "bad route point"},
        {"at 1s report 0", "bad report bits"},
        {"at 1s card insert", "card remove"},
        {"at 1s clock-step soon", "bad clock step"},
        {"at 1s front-trigger high", "bad node value"},
        {"at 1s gsensor probing", "wrong number"},
        {"at 1s touch-panel 1 0 0 0 1", "wrong number"},
        {"at 1s touch-panel 1 0 0 0 1 nan", "bad touch-panel coefficient"},
        {"at 1s fly", "unknown action 'fly'"},
        {"at 1s voltage 12V extra", "wrong number"},
        {"at 1s micom-frame", "expects 'micom-frame"},
        {"at 1s micom-frame 43 C", "bad byte 'C'"},
        {"at 1s micom-frame 43 0x1", "bad byte"},
        {"at 1s micom-noise 0", "bad noise count"},
        {"at 1s micom quiet", "expects 'silent' or 'answer'"},
    };
    for (const auto& c : cases) {
        Scenario sc;
        std::string err;
        // The bad line is the third, after a valid line and a blank one, so the expected "3: "
        // also proves that blank lines are counted.
        std::string text = std::string("at 0s ignition on\n\n") + c.line + "\n";
        EXPECT_FALSE(parse_scenario(text, &sc, &err)) << c.line;
        // rfind with position 0 can only match at the very start, so the number must lead the
        // message.
        EXPECT_EQ(err.rfind("3: ", 0), 0u) << c.line << " -> " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.line << " -> " << err;
    }
}

TEST(Scenario, Durations) {
    // 0.0005 s is half a millisecond and must round up to 1; cutting it off would give 0.
    const struct {
        const char* text;
        int64_t ms;
    } ok[] = {{"0s", 0},      {"90s", 90000}, {"1.5s", 1500},
              {"250ms", 250}, {"3m", 180000}, {"0.0005s", 1}};
    for (const auto& c : ok) {
        // Starts at a value no duration has, so that the 0 expected for "0s" must really have been
        // written.
        int64_t ms = -1;
        EXPECT_TRUE(parse_duration_ms(c.text, &ms)) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
    // A unit is required and nothing may follow it. "1e400s" is beyond the range of a double, and
    // "nans" would read as not-a-number followed by a unit if the number were taken by strtod, so
    // both need a check of their own.
    for (const char* bad : {"", "s", "10", "10h", "1e400s", "-3s", "nans", "1s2"}) {
        int64_t ms;
        EXPECT_FALSE(parse_duration_ms(bad, &ms)) << bad;
    }
}

TEST(Scenario, LoadNamesTheFile) {
    Scenario sc;
    std::string err;
    // The caller shows only this error, so it has to say which file could not be read.
    EXPECT_FALSE(load_scenario("/nonexistent/drive.scn", &sc, &err));
    EXPECT_NE(err.find("/nonexistent/drive.scn"), std::string::npos);
}

TEST(Scenario, ShippedExamplesParse) {
    for (const char* name : {"drive.scn", "park.scn"}) {
        Scenario sc;
        std::string err;
        EXPECT_TRUE(
            load_scenario(zr::testing::source_dir() + "/board/scenarios/" + name, &sc, &err))
            << err;
        // Guards against a file that parses without error but yields hardly any actions.
        EXPECT_GT(sc.actions.size(), 5u) << name;
    }
}
