/*
 * Checks the table against a second copy of the offsets in minutes, by direct read and through
 * utc_offset_seconds, then checks that indexes outside it give 0.
 */
#include "utc_offset.h"

#include <gtest/gtest.h>

// Every row, as ranges of indexes sharing one offset (minutes), in table order.
TEST(UtcOffset, EveryRowMatchesTheZoneList) {
    struct Range {
        int first, last, minutes;
    };
    const Range ranges[] = {
        {0, 0, -660},   {1, 1, -600},   {2, 2, -540},   {3, 4, -480},   {5, 7, -420},
        {8, 11, -360},  {12, 14, -300}, {15, 15, -270}, {16, 20, -240}, {21, 21, -210},
        {22, 27, -180}, {28, 28, -120}, {29, 30, -60},  {31, 34, 0},    {35, 40, 60},
        {41, 50, 120},  {51, 55, 180},  {56, 56, 210},  {57, 62, 240},  {63, 63, 270},
        {64, 65, 300},  {66, 67, 330},  {68, 68, 345},  {69, 71, 360},  {72, 72, 390},
        {73, 74, 420},  {75, 80, 480},  {81, 83, 540},  {84, 85, 570},  {86, 90, 600},
        {91, 92, 660},  {93, 96, 720},  {97, 97, 0},
    };
    int next = 0;
    for (const Range& r : ranges) {
        // Ranges must join without gap or overlap: after {3, 4} next is 5, so the following range
        // has to start at 5.
        ASSERT_EQ(r.first, next);
        for (int i = r.first; i <= r.last; ++i) {
            EXPECT_EQ(utcOffsetTable[i], r.minutes * 60) << "index " << i;
            EXPECT_EQ(utc_offset_seconds(i), r.minutes * 60) << "index " << i;
        }
        next = r.last + 1;
    }
    EXPECT_EQ(next, UTC_OFFSET_COUNT);
}

TEST(UtcOffset, IndexOutsideTableIsUtc) {
    // 98 is the first index past the table; the last value is INT_MIN, written as a subtraction
    // because 2147483648 does not fit an int.
    for (int i : {-1, 98, 1000, -2147483647 - 1}) {
        EXPECT_FALSE(utc_offset_index_valid(i));
        EXPECT_EQ(utc_offset_seconds(i), 0) << i;
    }
    EXPECT_EQ(utc_offset_seconds(83), 9 * 3600);  // the default zone
}
