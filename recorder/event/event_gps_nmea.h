// NMEA 0183 sentence parser of the GPS module: turns RMC and GSA sentences into a fix record.
// Pure functions on a caller's record, so the receiver thread, the tests and the benchmark
// share one parser.
#pragma once

#include <cstddef>
#include <ctime>

enum {
    NMEA_MAX_SENTENCE = 164,  // longer lines are not NMEA and are ignored
    GPS_MAX_SATELLITES = 20,
    GPS_TAG_SIZE = 8,
    GPS_MAX_SPEED_KMH = 500,  // no car goes faster: a higher speed is a damaged field
};

// Fix status: 0 no fix, 1 fix from the receiver, 2 the debug simulation's fix.
// Fix mode: 1 none, 2 two-dimensional, 3 three-dimensional.
struct gps_fix {
    struct tm utc;         // broken-down UTC time of the fix (month 0-11, years since 1900)
    double fix_time;       // seconds since 1970 with the fraction of the time field
    double prev_fix_time;  // the previous fix_time
    int mode;
    double latitude, longitude;  // degrees; south and west negative
    double track;                // degrees
    double speed;                // km/h
    int status;
    int satellites_used;
    int used[GPS_MAX_SATELLITES];
    double pdop, hdop, vdop;
    char tag[GPS_TAG_SIZE];  // tag of the last sentence handled
    int sentence_len;
    bool time_valid;  // utc holds a complete, checked date and time from a sentence
};

void gps_fix_clear(gps_fix* fix);

enum nmea_result {
    NMEA_HANDLED = 1,  // a handler ran on the sentence
    NMEA_IGNORED = 0,  // well-formed but not handled (unknown tag, no handler, too few fields)
    NMEA_BAD_CHECKSUM = -1,  // a "*hh" checksum that is malformed or does not match
    NMEA_TOO_LONG = -2,
    NMEA_NOT_SENTENCE = -3,   // does not start with '$'
    NMEA_BAD_CHARACTER = -4,  // a byte that is not printable ASCII before the line end
};

// Parses one sentence, `len` characters starting with '$' (a CR or LF line end may follow).
// A sentence without a checksum counts only with all the fields of its kind, so a line cut
// short is not taken. Updates `fix` only through the handlers.
nmea_result nmea_parse_sentence(gps_fix* fix, const char* line, size_t len);
