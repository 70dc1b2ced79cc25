/*
 * Holds the offsets in seconds and the bounds-checked lookup over them. A row's position is its
 * key, and indexes are stored and sent between programs, so inserting or moving a row changes the
 * meaning of settings already saved. A row too many fails to compile, but a missing one leaves a
 * silent 0 at the end, which is why the index notes beside the rows must stay right.
 */
#include "utc_offset.h"

namespace {
// Seconds in an hour. Offsets that are not whole hours are written out in seconds: -4:30 is -(4 *
// 3600 + 1800) = -16200, and +5:45 is 5 * 3600 + 2700 = 20700.
constexpr int32_t H = 3600;
}

// Rows repeat an offset once per named zone of the clock page's list.
const int32_t utcOffsetTable[UTC_OFFSET_COUNT] = {
    -11 * H, -10 * H, -9 * H,                                                      // 0-2
    -8 * H,  -8 * H,                                                               // 3-4
    -7 * H,  -7 * H,  -7 * H,                                                      // 5-7
    -6 * H,  -6 * H,  -6 * H, -6 * H,                                              // 8-11
    -5 * H,  -5 * H,  -5 * H,                                                      // 12-14
    -16200,                                                                        // 15: -4:30
    -4 * H,  -4 * H,  -4 * H, -4 * H, -4 * H,                                      // 16-20
    -12600,                                                                        // 21: -3:30
    -3 * H,  -3 * H,  -3 * H, -3 * H, -3 * H, -3 * H,                              // 22-27
    -2 * H,                                                                        // 28
    -1 * H,  -1 * H,                                                               // 29-30
    0,       0,       0,      0,                                                   // 31-34
    1 * H,   1 * H,   1 * H,  1 * H,  1 * H,  1 * H,                               // 35-40
    2 * H,   2 * H,   2 * H,  2 * H,  2 * H,  2 * H,  2 * H, 2 * H, 2 * H, 2 * H,  // 41-50
    3 * H,   3 * H,   3 * H,  3 * H,  3 * H,                                       // 51-55
    12600,                                                                         // 56: +3:30
    4 * H,   4 * H,   4 * H,  4 * H,  4 * H,  4 * H,                               // 57-62
    16200,                                                                         // 63: +4:30
    5 * H,   5 * H,                                                                // 64-65
    19800,   19800,                                                                // 66-67: +5:30
    20700,                                                                         // 68: +5:45
    6 * H,   6 * H,   6 * H,                                                       // 69-71
    23400,                                                                         // 72: +6:30
    7 * H,   7 * H,                                                                // 73-74
    8 * H,   8 * H,   8 * H,  8 * H,  8 * H,  8 * H,                               // 75-80
    9 * H,   9 * H,   9 * H,                                                       // 81-83
    34200,   34200,                                                                // 84-85: +9:30
    10 * H,  10 * H,  10 * H, 10 * H, 10 * H,                                      // 86-90
    11 * H,  11 * H,                                                               // 91-92
    12 * H,  12 * H,  12 * H, 12 * H,                                              // 93-96
    0,                                                                             // 97
};

// The check comes before the read, so -1 or 98 never touches the table. A result of 0 does not
// prove a bad index, since rows 31-34 and 97 hold 0 too; utc_offset_index_valid tells them apart.
// The fallback here is UTC, whereas utc_zone_or_default turns the same bad index into row 83, +9
// hours.
int32_t utc_offset_seconds(int index) {
    return utc_offset_index_valid(index) ? utcOffsetTable[index] : 0;
}
