// The lane calibration's marks: the record on the screen, the arrows' limits, the lane record's
// marks and the store's substitutions.
#include "screens/ldws/calib_marks.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

// The compiled-in lane geometry: lines 136/206, tires 100/300, offsets 5.
SysInfo defaults() {
    SysInfo s = sysInfoDefaults();
    s.ldwsSpeed = 2;
    return s;
}

}  // namespace

TEST(CalibMarks, DefaultRecordStandsWhereTheScreenDrawsIt) {
    CalibMarks m = marksFromRecord(defaults());
    EXPECT_EQ(m.topY, 272);
    EXPECT_EQ(m.bottomY, 412);
    EXPECT_EQ(leftMarkX(m), 200);
    EXPECT_EQ(rightMarkX(m), 550);
    EXPECT_EQ(tireMarkY(m), 409);
    EXPECT_FALSE(marksDiffer(m, defaults()));
}

TEST(CalibMarks, LinesKeepTheirLimits) {
    CalibMarks m = marksFromRecord(defaults());
    m.topY = 120;
    moveVanishLine(m, true, true);
    EXPECT_EQ(m.topY, 110);
    moveVanishLine(m, true, true);
    EXPECT_EQ(m.topY, 110);
    for (int i = 0; i < 40; i++) moveVanishLine(m, false, true);
    EXPECT_EQ(m.topY, m.bottomY - 10);  // stops 10 px above the bonnet line

    m = marksFromRecord(defaults());
    for (int i = 0; i < 40; i++) moveBonnetLine(m, false, true);
    EXPECT_EQ(m.bottomY, 460);
    m.topY = 300;
    for (int i = 0; i < 40; i++) moveBonnetLine(m, true, true);
    EXPECT_EQ(m.bottomY, 310);  // never onto the vanishing line
    m.topY = 110;
    for (int i = 0; i < 40; i++) moveBonnetLine(m, true, true);
    EXPECT_EQ(m.bottomY, 240);
}

TEST(CalibMarks, PairedTiresStopAtTheEdgesAndAtTheNarrowestPair) {
    CalibMarks m = marksFromRecord(defaults());
    for (int i = 0; i < 40; i++) movePairedTires(m, true, false);  // narrower
    EXPECT_EQ(m.rTireX - m.lTireX, 70);                            // the first width of 80 or less
    for (int i = 0; i < 60; i++) movePairedTires(m, true, true);   // wider
    EXPECT_TRUE(m.lTireX <= 20 || m.rTireX > 729) << m.lTireX << " " << m.rTireX;
    const int width = m.rTireX - m.lTireX;
    m = marksFromRecord(defaults());
    for (int i = 0; i < 60; i++) movePairedTires(m, false, true);
    EXPECT_EQ(m.lTireX, 20);
    EXPECT_EQ(m.rTireX - m.lTireX, 350);  // position mode keeps the width
    for (int i = 0; i < 60; i++) movePairedTires(m, false, false);
    EXPECT_EQ(m.rTireX, 730);
    EXPECT_GT(width, 350);
}

TEST(CalibMarks, OffsetStepsMoveOneMarkTenPixelsWithinItsIndexes) {
    CalibMarks m = marksFromRecord(defaults());  // left mark at 200, index 5
    std::vector<int> xs;
    for (int i = 0; i < 7; i++) {
        stepLeftOffset(m, true);
        xs.push_back(leftMarkX(m));
    }
    EXPECT_EQ(xs, (std::vector<int>{190, 180, 170, 160, 150, 150, 150}));
    EXPECT_EQ(m.lOffset, 10);
    m.lTireX = 40;
    m.lOffset = 5;
    for (int i = 0; i < 5; i++) stepLeftOffset(m, true);
    EXPECT_EQ(leftMarkX(m), 20);
    EXPECT_EQ(m.lOffset, 7);
    for (int i = 0; i < 12; i++) stepLeftOffset(m, false);
    EXPECT_EQ(m.lOffset, 0);

    m = marksFromRecord(defaults());
    m.rTireX = 690;
    for (int i = 0; i < 5; i++) stepRightOffset(m, false);
    EXPECT_EQ(m.rOffset, 9);  // 690 + 40 = 730 is the last step outwards
    EXPECT_EQ(rightMarkX(m), 730);
    for (int i = 0; i < 12; i++) stepRightOffset(m, true);
    EXPECT_EQ(m.rOffset, 0);
}

TEST(CalibMarks, LaneRecordPlacesTheMarksAndTheStoreKeepsThem) {
    SysInfo s = defaults();
    CalibMarks m = marksFromRecord(s);
    tiresFromLanes(m, 80, 320);
    EXPECT_EQ(leftMarkX(m), 180);
    EXPECT_EQ(rightMarkX(m), 570);
    ASSERT_TRUE(marksDiffer(m, s));
    storeMarks(m, s);
    EXPECT_EQ(s.lTireXPoint, 90);
    EXPECT_EQ(s.rTireXPoint, 310);
    EXPECT_EQ(s.ldwsOnOff, 1);
    EXPECT_EQ(s.ldwsOnSwitch, 3);
    EXPECT_FALSE(marksDiffer(marksFromRecord(s), s));
    // A damaged lane record: x is held to the lane image (0..400), the doubling never wraps.
    tiresFromLanes(m, INT_MAX, INT_MIN);
    EXPECT_EQ(m.lTireX, 820);
    EXPECT_EQ(m.rTireX, -70);
}

TEST(CalibMarks, CrossedOrOutOfRangePairsAreStoredAsTheDefaults) {
    struct Case {
        int topY, bottomY, lTireX, rTireX;
        int top, bottom, left, right;
    } cases[] = {
        {200, 400, 100, 500, 100, 200, 50, 275},   // as they are
        {-4, 400, 100, 500, 136, 200, 50, 275},    // a negative vanishing line counts as 272
        {400, 300, 100, 500, 136, 206, 50, 275},   // crossed lines
        {200, 520, 100, 500, 100, 206, 50, 275},   // bonnet line off the screen: 412
        {450, 520, 100, 500, 136, 206, 50, 275},   // ... which crosses the vanishing line
        {200, 400, 500, 100, 100, 200, 100, 300},  // crossed tires
        {200, 400, -10, 500, 100, 200, 100, 275},  // left mark off the screen: 100
        {200, 400, -10, 100, 100, 200, 100, 300},  // ... which crosses the right mark
        {200, 400, 100, 760, 100, 200, 50, 300},   // right mark off the screen: 300
    };
    for (const Case& c : cases) {
        SysInfo s = defaults();
        CalibMarks m = marksFromRecord(s);
        m.topY = c.topY, m.bottomY = c.bottomY, m.lTireX = c.lTireX, m.rTireX = c.rTireX;
        storeMarks(m, s);
        EXPECT_EQ(
            std::vector<int>({s.TopHLineYPoint, s.BottomHLineYPoint, s.lTireXPoint, s.rTireXPoint}),
            std::vector<int>({c.top, c.bottom, c.left, c.right}))
            << c.topY << " " << c.bottomY << " " << c.lTireX << " " << c.rTireX;
    }
}

// sysenv.cfg is read whole without range checks: a damaged geometry must neither overflow the
// doubling nor put a mark off the screen, and its store is a geometry the recorder can use.
TEST(CalibMarks, ADamagedRecordStaysOnTheScreenAndIsStoredInRange) {
    for (int v : {INT_MAX, INT_MIN}) {
        SysInfo s = defaults();
        s.TopHLineYPoint = s.lTireXPoint = s.lOffset = v;
        s.BottomHLineYPoint = s.rTireXPoint = s.rOffset = v == INT_MAX ? INT_MIN : INT_MAX;
        s.ldwsSpeed = v;
        CalibMarks m = marksFromRecord(s);
        SCOPED_TRACE(v);
        for (int y : {m.topY, m.bottomY, tireMarkY(m)}) {
            EXPECT_GE(y, 0);
            EXPECT_LE(y, 480);
        }
        for (int x : {leftMarkX(m), rightMarkX(m)}) {
            EXPECT_GE(x, -100);
            EXPECT_LE(x, 850);
        }
        EXPECT_TRUE(marksDiffer(m, s));
        storeMarks(m, s);
        EXPECT_TRUE(0 <= s.TopHLineYPoint && s.TopHLineYPoint < s.BottomHLineYPoint &&
                    s.BottomHLineYPoint <= 240)
            << s.TopHLineYPoint << " " << s.BottomHLineYPoint;
        EXPECT_TRUE(0 <= s.lTireXPoint && s.lTireXPoint < s.rTireXPoint && s.rTireXPoint <= 400)
            << s.lTireXPoint << " " << s.rTireXPoint;
        EXPECT_TRUE(s.lOffset >= 0 && s.lOffset <= 10 && s.rOffset >= 0 && s.rOffset <= 10);
        EXPECT_EQ(s.ldwsOnSwitch, 1);  // the speed the settings page shows for it
    }
}
