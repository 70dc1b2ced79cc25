// The clock page's date steps and the touch calibration's solver, as tables of cases.
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "screens/clock/clock_fields.h"
#include "screens/clock/touch_cal.h"
#include "utc_offset.h"

TEST(ClockFields, StepsFollowTheMonthLengthsAndTheYearRange) {
    const struct {
        ClockFields from;
        int field;
        bool up;
        ClockFields to;
    } cases[] = {
        {{2016, 1, 31, 10, 0}, FIELD_MONTH, true, {2016, 2, 1, 10, 0}},    // 31 January up
        {{2015, 3, 31, 10, 0}, FIELD_MONTH, false, {2015, 2, 1, 10, 0}},   // 31 March down
        {{2015, 5, 31, 10, 0}, FIELD_MONTH, true, {2015, 6, 1, 10, 0}},    // 31 May up
        {{2015, 12, 31, 10, 0}, FIELD_MONTH, true, {2015, 1, 31, 10, 0}},  // no day fix
        {{2015, 1, 15, 10, 0}, FIELD_MONTH, false, {2015, 12, 15, 10, 0}},
        {{2016, 2, 29, 0, 0}, FIELD_YEAR, true, {2017, 2, 1, 0, 0}},  // the February fix
        {{2016, 2, 29, 0, 0}, FIELD_YEAR, false, {2015, 2, 1, 0, 0}},
        {{2015, 2, 28, 0, 0}, FIELD_DAY, true, {2015, 2, 1, 0, 0}},
        {{2016, 2, 28, 0, 0}, FIELD_DAY, true, {2016, 2, 29, 0, 0}},
        {{2016, 3, 1, 0, 0}, FIELD_DAY, false, {2016, 3, 31, 0, 0}},  // the month stays
        {{2016, 4, 30, 0, 0}, FIELD_DAY, true, {2016, 4, 1, 0, 0}},
        {{2016, 4, 1, 0, 0}, FIELD_DAY, false, {2016, 4, 30, 0, 0}},
        {{2016, 2, 1, 0, 0}, FIELD_DAY, false, {2016, 2, 29, 0, 0}},
        {{2016, 7, 31, 0, 0}, FIELD_DAY, true, {2016, 7, 1, 0, 0}},
        {{2037, 6, 1, 0, 0}, FIELD_YEAR, true, {2037, 6, 1, 0, 0}},  // the range's ends
        {{2013, 6, 1, 0, 0}, FIELD_YEAR, false, {2013, 6, 1, 0, 0}},
        {{2010, 6, 1, 0, 0}, FIELD_YEAR, false, {2013, 6, 1, 0, 0}},
        {{2040, 6, 1, 0, 0}, FIELD_YEAR, false, {2039, 6, 1, 0, 0}},  // walks back one year
        {{2016, 6, 1, 23, 0}, FIELD_HOUR, true, {2016, 6, 1, 0, 0}},
        {{2016, 6, 1, 0, 0}, FIELD_HOUR, false, {2016, 6, 1, 23, 0}},
        {{2016, 6, 1, 0, 59}, FIELD_MINUTE, true, {2016, 6, 1, 0, 0}},
        {{2016, 6, 1, 0, 0}, FIELD_MINUTE, false, {2016, 6, 1, 0, 59}},
    };
    for (const auto& c : cases) {
        ClockFields f = c.from;
        SCOPED_TRACE(testing::Message()
                     << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.minute
                     << " field " << c.field << (c.up ? " up" : " down"));
        EXPECT_TRUE(clockStep(f, c.field, c.up));
        EXPECT_TRUE(f == c.to) << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":"
                               << f.minute;
    }
    // Beyond 2037 only "down" on the year acts; "afternoon" and the zone are no date steps.
    ClockFields late{2040, 6, 1, 0, 0};
    for (int field : {FIELD_MONTH, FIELD_DAY, FIELD_HOUR}) {
        EXPECT_FALSE(clockStep(late, field, true));
        EXPECT_FALSE(clockStep(late, field, false));
    }
    EXPECT_FALSE(clockStep(late, FIELD_YEAR, true));
    ClockFields f{2016, 6, 1, 0, 0};
    EXPECT_FALSE(clockStep(f, FIELD_AFTERNOON, true));
    EXPECT_FALSE(clockStep(f, FIELD_UTC, true));
    EXPECT_TRUE(f == (ClockFields{2016, 6, 1, 0, 0}));
}

TEST(ClockFields, ComposeKeepsTheSecondsAndZonesMoveByTheirOffsets) {
    struct tm now {};
    now.tm_year = 2026 - 1900;
    now.tm_mon = 11;
    now.tm_mday = 27;
    now.tm_hour = 10;
    now.tm_min = 15;
    now.tm_sec = 42;
    time_t t = clockCompose({2026, 12, 27, 11, 15}, now);
    struct tm back {};
    localtime_r(&t, &back);
    EXPECT_EQ(back.tm_hour, 11);
    EXPECT_EQ(back.tm_sec, 42);
    EXPECT_EQ(t - mktime(&now), 3600);
    EXPECT_EQ(clockFieldsOf(back), (ClockFields{2026, 12, 27, 11, 15}));

    EXPECT_EQ(clockZoneMove(1000000, 83, 75), 1000000 - 3600);   // +09:00 to +08:00
    EXPECT_EQ(clockZoneMove(1000000, 96, 97), 1000000 - 43200);  // +12:00 to the last row, 0
    EXPECT_EQ(clockZoneMove(1000000, 250, 83), 1000000);         // a damaged index counts as 83
    EXPECT_EQ(clockZoneStep(0, true), 97);                       // "up" goes toward 0
    EXPECT_EQ(clockZoneStep(97, false), 0);
    EXPECT_EQ(clockZoneStep(83, true), 82);
    EXPECT_EQ(utc_zone_or_default(-1), 83);
}

namespace {

// Raw panel values from screen points through a skew, as the simulated panel makes them.
TouchPoint skewed(TouchPoint s) {
    return {int32_t(std::lround(1.3 * s.x + 0.1 * s.y + 200)),
            int32_t(std::lround(-0.05 * s.x + 1.6 * s.y + 90))};
}

}  // namespace

TEST(TouchCal, SolvesTheInverseOfThePanelAndChecksWithin20Pixels) {
    TouchPoint cal[3], check[3];
    touchCalTargets(800, 480, cal, check);
    EXPECT_EQ(cal[0].x, 100);
    EXPECT_EQ(cal[0].y, 240);
    EXPECT_EQ(cal[2].x, 700);
    EXPECT_EQ(cal[2].y, 420);
    EXPECT_EQ(check[0].y, 60);
    EXPECT_EQ(check[2].x, 100);

    // Identity panel: a = e = 1, the rest 0.
    double coef[6] = {};
    ASSERT_TRUE(touchCalSolve(cal, cal, coef));
    const double identity[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(coef[i], identity[i], 1e-4) << i;
    EXPECT_TRUE(touchCalCheck(coef, check, check));

    // A skewed panel: the solution maps its raw points back onto the screen.
    TouchPoint raw[3], rawCheck[3];
    for (int k = 0; k < 3; k++) {
        raw[k] = skewed(cal[k]);
        rawCheck[k] = skewed(check[k]);
    }
    ASSERT_TRUE(touchCalSolve(raw, cal, coef));
    EXPECT_TRUE(touchCalCheck(coef, rawCheck, check));
    TouchPoint s;
    ASSERT_TRUE(touchCalApply(coef, skewed({400, 240}), &s));
    EXPECT_LE(std::abs(s.x - 400), 1);
    EXPECT_LE(std::abs(s.y - 240), 1);

    // The check's bound: 20 px off in both axes passes, 21 in either fails.
    const struct {
        int dx, dy;
        bool pass;
    } offsets[] = {{20, 20, true}, {-20, -20, true}, {21, 0, false}, {0, -21, false}};
    for (const auto& o : offsets) {
        TouchPoint off[3] = {check[0], check[1], check[2]};
        off[1] = {check[1].x + o.dx, check[1].y + o.dy};
        EXPECT_EQ(touchCalCheck(identity, off, check), o.pass) << o.dx << "," << o.dy;
    }
}

TEST(TouchCal, RefusesPointsOnALineAndPivotsAroundAZeroRawX) {
    TouchPoint cal[3], check[3];
    touchCalTargets(800, 480, cal, check);
    double coef[6] = {7, 7, 7, 7, 7, 7};
    TouchPoint same[3] = {{300, 300}, {300, 300}, {300, 300}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(touchCalSolve(same, cal, coef));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error D==0\n");
    for (double c : coef) EXPECT_EQ(c, 7);  // unchanged
    // Zero coefficients (the first pass after opening) fail the check instead of passing.
    const double zero[6] = {};
    EXPECT_FALSE(touchCalCheck(zero, check, check));
    // Coefficients that cannot be applied fail the check, never convert out of range.
    const double huge[6] = {1e300, 0, 0, 0, NAN, 0};
    EXPECT_FALSE(touchCalCheck(huge, check, check));

    // A first raw x of 0: a zero pivot without row exchanges.
    TouchPoint raw[3] = {{0, 240}, {700, 60}, {700, 420}};
    ASSERT_TRUE(touchCalSolve(raw, cal, coef));
    for (double c : coef) EXPECT_TRUE(std::isfinite(c));
    TouchPoint s;
    ASSERT_TRUE(touchCalApply(coef, raw[0], &s));
    EXPECT_LE(std::abs(s.x - cal[0].x), 1);
    EXPECT_LE(std::abs(s.y - cal[0].y), 1);
}
