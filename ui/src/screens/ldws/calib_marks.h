// The lane calibration's marks in screen pixels of the 800 x 480 display: the vanishing and
// bonnet lines, the two tire marks with their fine offsets; how the arrows move them; how the
// lane record places them; and how they are stored in the settings record, which keeps lane
// coordinates of the 400 x 240 detection frame.
#pragma once

#include "base/sysinfo.h"

struct CalibMarks {
    int topY = 0;     // vanishing line
    int bottomY = 0;  // bonnet line
    int lTireX = 0;   // the left mark's x
    int rTireX = 0;   // the right mark's left edge: 50 px left of the right edge the record keeps
    int lOffset = 5;  // 0..10, 5 = none; also the number of the mark's image
    int rOffset = 5;
    int calibrated = 0;
};

// The record's geometry on the screen.
CalibMarks marksFromRecord(const SysInfo& s);

// An arrow on a line (a step of 10 px; without `step` only the limits apply). The vanishing
// line stays at 110 or below it and above the bonnet line; the bonnet line stays within
// 240..460 and below the vanishing line.
void moveVanishLine(CalibMarks& m, bool up, bool step);
void moveBonnetLine(CalibMarks& m, bool up, bool step);

// An arrow with both marks shown: position mode moves both, width mode widens (left arrow)
// or narrows (right arrow) the pair; neither leaves 20..739 nor brings them within 80 px.
void movePairedTires(CalibMarks& m, bool widthMode, bool leftArrow);
// An arrow with one mark shown: its offset moves it 10 px outwards or inwards, 0..10.
void stepLeftOffset(CalibMarks& m, bool leftArrow);
void stepRightOffset(CalibMarks& m, bool leftArrow);
// Where the mark windows stand (top-left corners).
int leftMarkX(const CalibMarks& m);
int rightMarkX(const CalibMarks& m);
int tireMarkY(const CalibMarks& m);

// The recorder's calibration lines (x at the bonnet row, lane coordinates) as tire marks.
void tiresFromLanes(CalibMarks& m, int leftLaneX, int rightLaneX);

// Whether storing would change the record.
bool marksDiffer(const CalibMarks& m, const SysInfo& s);
// Stores the marks into the record: out-of-range or crossed lines become 136/206, tires
// 100/300; storing switches the warning on (ldwsOnOff 1, ldwsOnSwitch = ldwsSpeed + 1).
void storeMarks(const CalibMarks& m, SysInfo& s);
