#include "event/event_gps_nmea.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "nmea_check.h"

namespace {

constexpr double KNOTS_TO_KMH = 1.852;

using fields = nmea_fields;

using handler_fn = void (*)(gps_fix*, const fields&);

struct sentence_entry {
    const char* name;
    int min_fields;  // counting the tag as field 0
    handler_fn handler;
    // Fields of the whole sentence, which one without a checksum must have: nothing else
    // tells a line cut off in a field from a complete one.
    int complete_fields;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "hhmmss" with an optional ".s..." fraction, and "ddmmyy"; both checked for digits and ranges.
bool parse_time_date(const char* t, const char* d, struct tm* tm, double* seconds) {
    int hh, mm, ss, day, mon, yy;
    double frac;
    if (!nmea_parse_time(t, &hh, &mm, &ss, &frac)) return false;
    if (!nmea_two_digits(d, &day) || !nmea_two_digits(d + 2, &mon) ||
        !nmea_two_digits(d + 4, &yy) || d[6])
        return false;
    const int year = 2000 + yy;
    if (!nmea_valid_date(day, mon, year)) return false;
    long days = nmea_days_from_civil(year, mon, day);
    memset(tm, 0, sizeof *tm);
    tm->tm_sec = ss;
    tm->tm_min = mm;
    tm->tm_hour = hh;
    tm->tm_mday = day;
    tm->tm_mon = mon - 1;
    tm->tm_year = year - 1900;
    tm->tm_wday = (int)((days + 4) % 7);  // 1970-01-01 was a Thursday
    tm->tm_yday = (int)(days - nmea_days_from_civil(year, 1, 1));
    *seconds = (double)days * 86400 + hh * 3600 + mm * 60 + ss + frac;
    return true;
}

// Fields: 1 time, 2 status, 3-4 latitude, 5-6 longitude, 7 speed (knots), 8 track, 9 date.
void handle_rmc(gps_fix* fix, const fields& fl) {
    const char* status = fl.f[2];
    if (strcmp(status, "V") == 0) {
        fix->status = 0;
        if (fix->mode >= 2) fix->mode = 1;
        return;
    }
    if (strcmp(status, "A") != 0) return;

    if (fl.count >= 10) {
        // The date and the year always come from the sentence: a fix that runs across
        // midnight or New Year carries the receiver's own date, never a guessed one.
        struct tm tm;
        double seconds;
        if (parse_time_date(fl.f[1], fl.f[9], &tm, &seconds)) {
            fix->utc = tm;
            fix->prev_fix_time = fix->fix_time;
            fix->fix_time = seconds;
            fix->time_valid = true;
        }
    }
    double v;
    if (nmea_coordinate(fl.f[3], fl.f[4], 'N', 'S', 90, &v)) fix->latitude = v;
    if (nmea_coordinate(fl.f[5], fl.f[6], 'E', 'W', 180, &v)) fix->longitude = v;
    if (nmea_field_number(fl.f[7], &v) && v >= 0 && v * KNOTS_TO_KMH <= GPS_MAX_SPEED_KMH)
        fix->speed = v * KNOTS_TO_KMH;
    if (fl.count > 8 && nmea_field_number(fl.f[8], &v)) fix->track = v;
    if (fix->status == 0) fix->status = 1;
    if (fix->mode < 2) fix->mode = 2;
}

// Fields by position: 1 selection mode, 2 fix mode, 3-14 the 12 satellite slots, 15-17
// PDOP, HDOP, VDOP; NMEA 4.1 adds the system id as field 18, and nothing after it is read. A
// sentence of 17 fields has one slot less: its DOPs are its last three fields.
void handle_gsa(gps_fix* fix, const fields& fl) {
    if (fl.count <= 16) return;
    const int pdop = (fl.count < 18 ? fl.count : 18) - 3;

    const char* m = fl.f[2];
    if (m[0] >= '1' && m[0] <= '3' && !m[1]) fix->mode = m[0] - '0';
    double v;
    if (nmea_field_number(fl.f[pdop], &v)) fix->pdop = v;
    if (nmea_field_number(fl.f[pdop + 1], &v)) fix->hdop = v;
    if (nmea_field_number(fl.f[pdop + 2], &v)) fix->vdop = v;
    int used = 0;
    for (int i = 3; i < pdop && used < GPS_MAX_SATELLITES; ++i) {
        int prn = atoi(fl.f[i]);
        if (prn > 0) fix->used[used++] = prn;
    }
    fix->satellites_used = used;
}

// RMC: time to date, magnetic variation and its side (NMEA 2.3 adds a mode, 4.1 a status).
// GSA: modes, 12 slots and three DOPs (4.1 adds the system id).
const sentence_entry sentence_table[] = {
    {"RMC", 8, handle_rmc, 12},  {"GGA", 0, nullptr, 0},   {"GLL", 0, nullptr, 0},
    {"GSA", 17, handle_gsa, 18}, {"GSV", 0, nullptr, 0},   {"VTG", 0, nullptr, 0},
    {"ZDA", 0, nullptr, 0},      {"PGRMC", 0, nullptr, 0}, {"PGRME", 0, nullptr, 0},
    {"PGRMI", 0, nullptr, 0},    {"PGRMO", 0, nullptr, 0},
};

// "*hh" after the text: checks it against the text's sum when present. `end` is the end of
// the text.
bool checksum_ok(const char* end, const char* star, unsigned sum) {
    if (!star) return true;
    if (end - star != 3) return false;
    int hi = hex_value(star[1]), lo = hex_value(star[2]);
    if (hi < 0 || lo < 0) return false;
    return sum == (unsigned)(hi << 4 | lo);
}

}  // namespace

void gps_fix_clear(gps_fix* fix) {
    *fix = gps_fix{};
}

nmea_result nmea_parse_sentence(gps_fix* fix, const char* line, size_t len) {
    if (len > NMEA_MAX_SENTENCE) return NMEA_TOO_LONG;
    if (len == 0 || line[0] != '$') return NMEA_NOT_SENTENCE;

    // Only the line end may follow the text. A control byte inside it once cut the text short
    // of its "*hh", and the rest then passed as a sentence without a checksum.
    size_t text_len = len;
    while (text_len > 0 && (line[text_len - 1] == '\r' || line[text_len - 1] == '\n')) --text_len;

    // One pass: characters checked, the checksum summed and the fields split up to the '*'.
    char copy[NMEA_MAX_SENTENCE + 1];
    fields fl;
    fl.count = 0;
    fl.f[fl.count++] = copy;
    const char* star = nullptr;
    unsigned sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < text_len; ++i) {
        const unsigned char c = (unsigned char)line[i];
        if (c < 0x20 || c > 0x7e) return NMEA_BAD_CHARACTER;
        if (star || i == 0) continue;
        if (c == '*') {
            star = line + i;
            continue;
        }
        sum ^= c;
        if (c == ',') {
            copy[n++] = '\0';
            fl.f[fl.count++] = copy + n;  // at most one field per character: within MAX_FIELDS
        } else {
            copy[n++] = (char)c;
        }
    }
    copy[n] = '\0';
    if (!checksum_ok(line + text_len, star, sum)) return NMEA_BAD_CHECKSUM;

    for (const sentence_entry& e : sentence_table) {
        if (!nmea_tag_matches(e.name, fl.f[0])) continue;
        if (!e.handler || fl.count < e.min_fields) return NMEA_IGNORED;
        if (!star && fl.count < e.complete_fields) return NMEA_IGNORED;
        e.handler(fix, fl);
        strncpy(fix->tag, fl.f[0], GPS_TAG_SIZE - 1);
        fix->tag[GPS_TAG_SIZE - 1] = '\0';
        fix->sentence_len = (int)len;
        return NMEA_HANDLED;
    }
    return NMEA_IGNORED;
}
