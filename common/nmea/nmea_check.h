// Checks of NMEA 0183 text shared by every parser on the board: the line's characters and its
// "*hh" checksum, digits of time and date fields, and the years a receiver may plausibly give.
// A damaged line must never reach the system clock, whichever program reads it.
#pragma once

#include <cstddef>

enum nmea_frame_result {
    NMEA_FRAME_OK = 0,
    NMEA_FRAME_BAD_CHARACTER = -1,  // a byte that is not printable ASCII before the line end
    NMEA_FRAME_BAD_CHECKSUM = -2,   // a "*hh" that is malformed or does not match
};

enum { NMEA_YEARS_AFTER_BUILD = 20 };  // the latest year taken, after the build year

// Checks `len` bytes of a line starting with '$' (a CR or LF line end may follow). Stores the
// length without the line end in `text_len` and the '*' (or nullptr) in `star`.
nmea_frame_result nmea_check_frame(const char* line, size_t len, size_t* text_len,
                                   const char** star);

// Two decimal digits at `s`; false when either is not a digit.
bool nmea_two_digits(const char* s, int* out);

// "hhmmss" with an optional ".s..." fraction, checked for digits and ranges (second 60: a
// leap second).
bool nmea_parse_time(const char* t, int* hh, int* mm, int* ss, double* frac);

// A day of a month (1-12) of a Gregorian year.
bool nmea_valid_date(int day, int month1, int year);

// Days from 1970-01-01 to a Gregorian date, with no time-zone lookups.
long nmea_days_from_civil(int year, int month1, int day);

int nmea_build_year(void);

// From the build year to NMEA_YEARS_AFTER_BUILD years after it: a receiver without an
// almanac, or a week-number rollover, gives dates outside this span.
bool nmea_year_plausible(int year);
