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

enum {
    NMEA_YEARS_AFTER_BUILD = 20,          // the latest year taken, after the build year
    NMEA_MAX_TEXT = 164,                  // longer lines are not NMEA
    NMEA_MAX_FIELDS = NMEA_MAX_TEXT + 1,  // every character a comma
};

// The fields of a sentence's text; they point into `text`, so the record is not copied.
struct nmea_fields {
    int count;  // the tag counts as field 0
    const char* f[NMEA_MAX_FIELDS];
    char text[NMEA_MAX_TEXT + 1];
};  // the latest year taken, after the build year

// Checks `len` bytes of a line starting with '$' (a CR or LF line end may follow). Stores the
// length without the line end in `text_len` and the '*' (or nullptr) in `star`.
nmea_frame_result nmea_check_frame(const char* line, size_t len, size_t* text_len,
                                   const char** star);

// Splits the text after the '$' and before the '*' (or the end) of a checked line of at most
// NMEA_MAX_TEXT characters at its commas; an empty field stays an empty string.
void nmea_split(const char* line, size_t text_len, nmea_fields* out);

// A 3-letter name matches a standard sentence of any talker ("GPRMC", "GNRMC"); proprietary
// sentences ('P' first, such as "PGRMC") match only their whole name.
bool nmea_tag_matches(const char* name, const char* tag);

// A whole field as a number; false for an empty or partly numeric field.
bool nmea_field_number(const char* s, double* out);

// "ddmm.mmmm" / "dddmm.mmmm" with its hemisphere letter, checked for range: degrees, south
// and west negative.
bool nmea_coordinate(const char* value, const char* hemi, char pos, char neg, double max_deg,
                     double* out);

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
