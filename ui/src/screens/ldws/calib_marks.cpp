#include "screens/ldws/calib_marks.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kRightMarkWidth = 50;  // the right mark stands this far left of its stored edge
constexpr int kTireYMax = 409;       // the marks stay on the screen below the bonnet line
constexpr int kLaneWidth = 400;      // the lane finder's frame, in its own pixels
constexpr int kLaneHeight = 240;

bool within(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

}  // namespace

CalibMarks marksFromRecord(const SysInfo& s) {
    // sysenv.cfg is taken without range checks: a damaged value is held to the detection
    // frame (the doubling cannot overflow, no mark leaves the screen); its store repairs it.
    CalibMarks m;
    m.topY = std::clamp(s.TopHLineYPoint, 0, kLaneHeight) * 2;
    m.bottomY = std::clamp(s.BottomHLineYPoint, 0, kLaneHeight) * 2;
    m.lTireX = std::clamp(s.lTireXPoint, 0, kLaneWidth) * 2;
    m.rTireX = std::clamp(s.rTireXPoint, 0, kLaneWidth) * 2 - kRightMarkWidth;
    m.lOffset = std::clamp(s.lOffset, 0, 10);
    m.rOffset = std::clamp(s.rOffset, 0, 10);
    m.calibrated = s.ldwsCalibrated;
    return m;
}

void moveVanishLine(CalibMarks& m, bool up, bool step) {
    if (step) m.topY += up ? -10 : 10;
    if (m.topY <= 109)
        m.topY = 110;
    else if (m.topY >= m.bottomY)
        m.topY = m.bottomY - 10;
}

void moveBonnetLine(CalibMarks& m, bool up, bool step) {
    if (step) m.bottomY += up ? -10 : 10;
    if (m.bottomY <= 239)
        m.bottomY = 240;
    else if (m.bottomY > 460)
        m.bottomY = 460;
    else if (m.topY >= m.bottomY)
        m.bottomY = m.topY + 10;
}

void movePairedTires(CalibMarks& m, bool widthMode, bool leftArrow) {
    if (widthMode && leftArrow) {
        if (m.lTireX > 20 && m.rTireX <= 729) m.lTireX -= 10, m.rTireX += 10;
    } else if (widthMode) {
        if (m.lTireX < m.rTireX - 80) m.lTireX += 10, m.rTireX -= 10;
    } else if (leftArrow) {
        if (m.lTireX > 20) m.lTireX -= 10, m.rTireX -= 10;
    } else {
        if (m.rTireX <= 729) m.lTireX += 10, m.rTireX += 10;
    }
}

void stepLeftOffset(CalibMarks& m, bool leftArrow) {
    if (leftArrow) {
        if (m.lTireX + (4 - m.lOffset) * 10 > 19) m.lOffset++;
    } else {
        m.lOffset--;
    }
    m.lOffset = std::clamp(m.lOffset, 0, 10);
}

void stepRightOffset(CalibMarks& m, bool leftArrow) {
    if (!leftArrow) {
        if (m.rTireX + (m.rOffset - 4) * 10 <= 730) m.rOffset++;
    } else {
        m.rOffset--;
    }
    m.rOffset = std::clamp(m.rOffset, 0, 10);
}

int leftMarkX(const CalibMarks& m) {
    return m.lTireX + (5 - m.lOffset) * 10;
}

int rightMarkX(const CalibMarks& m) {
    return m.rTireX + (m.rOffset - 5) * 10;
}

int tireMarkY(const CalibMarks& m) {
    return std::min(m.bottomY, kTireYMax);
}

void tiresFromLanes(CalibMarks& m, int leftLaneX, int rightLaneX) {
    // The lane finder's record is outside input: x stays within its 400-pixel-wide image, so a
    // wild value neither overflows the doubling nor sends a mark far off the screen.
    m.lTireX = std::clamp(leftLaneX, 0, 400) * 2 + 20;
    m.rTireX = std::clamp(rightLaneX, 0, 400) * 2 - kRightMarkWidth - 20;
}

bool marksDiffer(const CalibMarks& m, const SysInfo& s) {
    auto twice = [](int32_t v) { return int64_t(v) * 2; };  // a damaged value does not overflow
    return twice(s.BottomHLineYPoint) != m.bottomY || twice(s.TopHLineYPoint) != m.topY ||
           twice(s.lTireXPoint) != m.lTireX ||
           twice(s.rTireXPoint) != int64_t(m.rTireX) + kRightMarkWidth || s.lOffset != m.lOffset ||
           s.rOffset != m.rOffset || s.ldwsCalibrated != m.calibrated;
}

void storeMarks(const CalibMarks& m, SysInfo& s) {
    s.lOffset = m.lOffset;
    s.rOffset = m.rOffset;
    int top = m.topY < 0 ? 272 : m.topY, bottom = m.bottomY;
    if (top < bottom) {
        if (!within(top, 0, 480)) top = 272;
        if (!within(bottom, 0, 480)) bottom = 412;
    }
    // A pair that is still crossed after the substitutions (a vanishing line below 412 with
    // the bonnet line off the screen) would give the recorder an empty road: the defaults.
    if (top < bottom) {
        s.TopHLineYPoint = top >> 1;
        s.BottomHLineYPoint = bottom >> 1;
    } else {
        s.TopHLineYPoint = 136;
        s.BottomHLineYPoint = 206;
    }
    int left = 100, right = 300;
    if (m.lTireX < m.rTireX) {
        if (within(m.lTireX, 0, 740)) left = m.lTireX >> 1;
        if (within(m.rTireX, 0, 740)) right = (m.rTireX + kRightMarkWidth) >> 1;
    }
    if (left >= right) left = 100, right = 300;  // crossed after the substitutions, as above
    s.lTireXPoint = left;
    s.rTireXPoint = right;
    s.ldwsCalibrated = m.calibrated;
    // A damaged speed is the first one, as the settings page's speed button shows it.
    if (!within(s.ldwsSpeed, 0, 2)) s.ldwsSpeed = 0;
    s.ldwsOnSwitch = s.ldwsSpeed + 1;
    s.ldwsOnOff = 1;
}
