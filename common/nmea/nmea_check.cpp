/*
 * Takes one raw NMEA line from bytes to checked values. nmea_check_frame comes first: it drops the
 * line end, tests the characters and the checksum, and stores the length that nmea_split then
 * works within. The split fields are NUL-terminated strings, the form the number, coordinate and
 * time readers expect, and those readers share the digit helpers. No function keeps state between
 * calls.
 */
#include "nmea_check.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// On NMEA_FRAME_BAD_CHARACTER neither output is written; on the other results both are.
nmea_frame_result nmea_check_frame(const char* line, size_t len, size_t* text_len,
                                   const char** star) {
    // Only the line end may follow the text. A control byte inside it once cut the text short
    // of its "*hh", and the rest then passed as a sentence without a checksum.
    size_t n = len;
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    for (size_t i = 0; i < n; ++i)
        if ((unsigned char)line[i] < 0x20 || (unsigned char)line[i] > 0x7e)
            return NMEA_FRAME_BAD_CHARACTER;
    *text_len = n;
    const char* s = static_cast<const char*>(memchr(line, '*', n));
    *star = s;
    // A line without a '*' passes, with `star` left null so that the caller can tell it from a
    // line whose checksum matched.
    if (!s) return NMEA_FRAME_OK;
    // The '*' and exactly two hex digits must end the text, so "*4" and "*47x" both fail here,
    // before s[1] and s[2] are read.
    if (line + n - s != 3) return NMEA_FRAME_BAD_CHECKSUM;
    int hi = hex_value(s[1]), lo = hex_value(s[2]);
    if (hi < 0 || lo < 0) return NMEA_FRAME_BAD_CHECKSUM;
    unsigned sum = 0;
    // The sum is the XOR of the characters between '$' and '*', both left out: "$AB*03" passes
    // because 0x41 ^ 0x42 is 0x03.
    for (const char* p = line + 1; p < s; ++p) sum ^= (unsigned char)*p;
    return sum == (unsigned)(hi << 4 | lo) ? NMEA_FRAME_OK : NMEA_FRAME_BAD_CHECKSUM;
}

void nmea_split(const char* line, size_t text_len, nmea_fields* out) {
    size_t n = 0;
    for (size_t i = 1; i < text_len && n < NMEA_MAX_TEXT && line[i] != '*'; ++i)
        out->text[n++] = line[i];
    out->text[n] = '\0';
    // "$GPGGA,,5" gives three fields: "GPGGA", "" and "5". An empty text still gives field 0, as
    // an empty string.
    out->count = 0;
    out->f[out->count++] = out->text;
    for (char* p = out->text; *p; ++p) {
        if (*p == ',') {
            *p = '\0';
            out->f[out->count++] = p + 1;  // at most one field per character: within bounds
        }
    }
}

bool nmea_tag_matches(const char* name, const char* tag) {
    size_t nl = strlen(name), tl = strlen(tag);
    // The two talker letters are skipped, so "RMC" matches "GNRMC" but not a bare "RMC" tag.
    if (nl == 3) return tl == 5 && tag[0] != 'P' && memcmp(tag + 2, name, 3) == 0;
    return strcmp(tag, name) == 0;
}

// Plain decimals of up to 15 digits (all a receiver sends) are read here: their digits and the
// power of ten are exact doubles, so one division rounds as strtod does. Anything else goes to
// strtod.
bool nmea_field_number(const char* s, double* out) {
    static const double pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = s + (*s == '-' || *s == '+');
    uint64_t digits = 0;
    int count = 0, frac = -1;
    for (;; ++p) {
        if (is_digit(*p)) {
            // A long run of digits may wrap this unsigned value, but then `count` is above 15 and
            // the value is not used.
            digits = digits * 10 + (uint64_t)(*p - '0');
            ++count;
            if (frac >= 0) ++frac;
        } else if (*p == '.' && frac < 0) {
            frac = 0;
        } else {
            break;
        }
    }
    // "-12.5" arrives here with digits 125, count 3 and frac 1: 125 / 10 is 12.5, then negated.
    // Leading zeros count towards the 15.
    if (!*p && count > 0 && count <= 15) {
        double v = (double)digits / pow10[frac > 0 ? frac : 0];
        *out = *s == '-' ? -v : v;
        return true;
    }
    if (!*s) return false;
    char* end = nullptr;
    double v = strtod(s, &end);
    // strtod also reads "inf" and "nan", which the finite test refuses; "12abc" fails because
    // `end` stops at the 'a'.
    if (end == s || *end || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool nmea_coordinate(const char* value, const char* hemi, char pos, char neg, double max_deg,
                     double* out) {
    double v;
    if (!nmea_field_number(value, &v) || v < 0) return false;
    if (!(hemi[0] == pos || hemi[0] == neg) || hemi[1]) return false;
    // Degrees are the digits above the last two before the point: "4807.038" is 48 degrees and
    // 7.038 minutes, so 48.1173.
    double deg = std::floor(v / 100);
    double minutes = v - deg * 100;
    if (minutes >= 60) return false;
    double d = deg + minutes / 60;
    if (d > max_deg) return false;
    *out = hemi[0] == neg ? -d : d;
    return true;
}

bool nmea_two_digits(const char* s, int* out) {
    if (!is_digit(s[0]) || !is_digit(s[1])) return false;
    *out = (s[0] - '0') * 10 + (s[1] - '0');
    return true;
}

bool nmea_parse_time(const char* t, int* hh, int* mm, int* ss, double* frac) {
    // Each pair is read only if the one before it was two digits, which keeps a short string from
    // being read past its NUL. The three integers are stored before the range check, so they mean
    // nothing when the result is false.
    if (!nmea_two_digits(t, hh) || !nmea_two_digits(t + 2, mm) || !nmea_two_digits(t + 4, ss))
        return false;
    double f = 0;
    if (t[6]) {
        if (t[6] != '.') return false;
        double scale = 0.1;
        for (const char* p = t + 7; *p; ++p, scale /= 10) {
            if (!is_digit(*p)) return false;
            f += (*p - '0') * scale;
        }
    }
    if (*hh > 23 || *mm > 59 || *ss > 60) return false;
    *frac = f;
    return true;
}

bool nmea_valid_date(int day, int month1, int year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month1 < 1 || month1 > 12 || day < 1) return false;
    return day <= (month1 == 2 && leap_year(year) ? 29 : days[month1 - 1]);
}

// Counts in years that begin on 1 March, so a leap day falls at the year's end and the month
// lengths fit one formula. For 1970-01-01 the year becomes 1969: era 4, yoe 369, doy 306, doe
// 135080, and 4 * 146097 + 135080 - 719468 is 0.
long nmea_days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted by 399 to round down.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int nmea_build_year(void) {
    // __DATE__ has the form "Mmm dd yyyy", which puts the year at offset 7.
    return atoi(__DATE__ + 7);
}

bool nmea_year_plausible(int year) {
    return year >= nmea_build_year() && year <= nmea_build_year() + NMEA_YEARS_AFTER_BUILD;
}
