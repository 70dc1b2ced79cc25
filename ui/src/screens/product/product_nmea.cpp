/*
 * Turns one NMEA sentence into changes to a fix record. parseNmeaSentence checks the length and
 * the frame, splits the fields, finds the tag in kSentences and calls that row's decoder, which
 * returns a mask of what it updated. The record carries state from one sentence to the next: GGA
 * and GLL have no date, so they give a fix time only after RMC or ZDA has supplied the year, and a
 * GSV satellite list builds up over several sentences. The record must therefore start zeroed and
 * be passed again for each sentence.
 */
#include "screens/product/product_nmea.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nmea_check.h"

namespace {

constexpr double KNOTS_TO_MPS = 0.51444444;
// 500 km/h is about 138.9 m/s, or some 270 knots in the RMC field.
constexpr double MAX_SPEED_MPS = 500 / 3.6;  // no car goes faster: a damaged field

using Fields = nmea_fields;

// Whole metres; rows from -90 to +90 degrees of latitude, columns from -180 to +180 degrees of
// longitude, 10 degrees apart. The poles and the equator are surveyed values; the rows between
// follow them linearly.
const signed char kGeoid[19][37] = {
    {-30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30,
     -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30, -30},
    {-24, -25, -25, -25, -27, -28, -29, -29, -28, -27, -25, -26, -28, -30, -29, -26, -25, -24, -25,
     -25, -28, -28, -30, -32, -34, -37, -38, -34, -28, -23, -20, -19, -18, -20, -21, -23, -24},
    {-18, -20, -20, -20, -23, -26, -28, -28, -26, -24, -20, -21, -27, -29, -27, -23, -21, -19, -19,
     -21, -26, -25, -30, -34, -37, -43, -46, -37, -25, -16, -10, -7,  -7,  -9,  -12, -16, -18},
    {-13, -15, -14, -16, -20, -24, -28, -27, -25, -21, -15, -17, -25, -29, -26, -19, -16, -13, -14,
     -16, -24, -23, -29, -36, -41, -50, -54, -41, -23, -9,  -1,  4,   5,   1,   -3,  -9,  -13},
    {-7,  -10, -9,  -11, -16, -22, -27, -26, -23, -18, -10, -12, -23, -29, -25, -15, -11, -8, -9,
     -11, -22, -21, -29, -38, -44, -56, -62, -45, -21, -2,  9,   16,  16,  11,  6,   -2,  -7},
    {-1, -4,  -4,  -6,  -13, -20, -26, -24, -21, -15, -6, -8, -22, -28, -23, -12, -7, -2, -3,
     -7, -21, -18, -29, -41, -48, -63, -70, -48, -18, 5,  19, 27,  28,  22,  14,  4,  -1},
    {5,  1,   1,   -1,  -9,  -18, -25, -23, -19, -12, -1, -3, -20, -28, -22, -8, -2, 3, 2,
     -2, -19, -16, -29, -43, -51, -69, -78, -52, -16, 12, 29, 39,  39,  32,  23, 11, 5},
    {10, 6,   7,   3,   -6,  -16, -25, -22, -18, -9,  4,  1,  -18, -28, -21, -4, 3,  9, 7,
     3,  -17, -14, -28, -45, -55, -76, -86, -56, -14, 19, 38, 50,  51,  42,  32, 18, 10},
    {16, 11,  12,  8,   -2,  -14, -24, -21, -16, -6,  9,  6,  -17, -27, -19, -1, 7,  14, 13,
     7,  -15, -11, -28, -47, -58, -82, -94, -59, -11, 26, 48, 62,  62,  53,  41, 25, 16},
    {22, 16,  17, 13,  1,   -12, -23, -20,  -14, -3, 14, 10, -15, -27, -18, 3,  12, 20, 18,
     12, -13, -9, -28, -49, -62, -89, -102, -63, -9, 33, 58, 73,  74,  63,  50, 32, 22},
    {21, 16,  17, 13,  2,   -9,  -19, -16, -11, -1, 14, 10, -12, -23, -15, 4,  12, 19, 17,
     12, -10, -7, -23, -42, -54, -78, -89, -55, -7, 31, 53, 66,  67,  57,  46, 30, 21},
    {20, 15, 16, 13,  4,   -6,  -15, -13, -8,  1,  14, 11, -9, -18, -11, 5,  12, 18, 17,
     12, -7, -4, -19, -35, -45, -66, -76, -46, -4, 29, 48, 60, 60,  52,  42, 28, 20},
    {19, 15, 16, 13,  5,   -4,  -11, -9,  -5,  2,  14, 11, -6, -14, -8, 6,  12, 18, 16,
     12, -4, -2, -14, -28, -37, -55, -64, -38, -2, 26, 43, 53, 54,  46, 38, 26, 19},
    {18, 15, 15, 13,  6,   -1,  -7,  -5,  -2,  4, 14, 11, -3, -9, -4, 7,  12, 17, 16,
     12, -1, 1,  -10, -21, -29, -44, -51, -29, 1, 24, 38, 46, 47, 41, 34, 24, 18},
    {17, 14, 15, 13, 8,   2,   -3,  -2,  1,   6, 13, 12, 1,  -5, -1, 9,  13, 16, 15,
     13, 1,  3,  -5, -15, -20, -32, -38, -21, 3, 22, 33, 40, 40, 35, 29, 21, 17},
    {16, 14, 14, 13, 9,  5,   1,   2,   4,   8, 13, 12, 4,  0,  3,  10, 13, 15, 15,
     13, 4,  6,  -1, -8, -12, -21, -25, -12, 6, 20, 28, 33, 33, 30, 25, 19, 16},
    {15, 14, 14, 13, 10, 7,  5,   6,   7,  9, 13, 12, 7,  4,  6,  11, 13, 15, 14,
     13, 7,  8,  4,  -1, -4, -10, -13, -4, 8, 17, 23, 26, 27, 24, 21, 17, 15},
    {14, 13, 13, 13, 12, 10, 9, 9, 10, 11, 13, 13, 10, 9,  10, 12, 13, 14, 14,
     13, 10, 11, 8,  6,  5,  2, 0, 5,  11, 15, 18, 20, 20, 19, 17, 15, 14},
    {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,
     13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13},
};

// A value such as 1.5 fails the floor test, and the limit of a million keeps the cast inside int.
// On failure *out is left alone, so callers preset a default or test the result.
bool fieldInt(const char* s, int* out) {
    double v;
    if (!nmea_field_number(s, &v) || v != std::floor(v) || std::fabs(v) > 1e6) return false;
    *out = (int)v;
    return true;
}

// Both coordinates or neither: half a position is a damaged sentence.
int parseLatLon(GpsFixRecord* rec, const Fields& fl, int first) {
    // The four fields from `first` are latitude, its hemisphere, longitude and its hemisphere; RMC
    // starts them at 3, GGA at 2 and GLL at 1. The locals keep the record untouched until both
    // have passed.
    double lat, lon;
    if (!nmea_coordinate(fl.f[first], fl.f[first + 1], 'N', 'S', 90, &lat) ||
        !nmea_coordinate(fl.f[first + 2], fl.f[first + 3], 'E', 'W', 180, &lon))
        return 0;
    rec->fix.latitude = lat;
    rec->fix.longitude = lon;
    return NMEA_LATLON;
}

struct UtcTime {
    int hh, mm, ss;
    double frac;
};

bool readUtcTime(const char* t, UtcTime* u) {
    return nmea_parse_time(t, &u->hh, &u->mm, &u->ss, &u->frac);
}

// Writes to the record, so callers validate the time first. An hour lower than the stored one
// means a new day: 23 followed by 0 adds one to tm_mday. The day may run past the end of the
// month, which utcToEpochSeconds carries over; RMC and ZDA overwrite it with their own date
// straight afterwards.
void mergeUtcTime(GpsFixRecord* rec, const UtcTime& u) {
    if (u.hh < rec->date.tm_hour) ++rec->date.tm_mday;  // past midnight
    rec->date.tm_hour = u.hh;
    rec->date.tm_min = u.mm;
    rec->date.tm_sec = u.ss;
    rec->subseconds = u.frac;
}

// Expects the date and time of day to be merged already. When RMC and GGA carry the same second,
// the first to arrive reports NMEA_CYCLE and the other does not, as both compute the same value.
int setFixTime(GpsFixRecord* rec) {
    int mask = NMEA_TIME;
    rec->fix.time = utcToEpochSeconds(rec->date) + rec->subseconds;
    if (rec->fix.time != rec->sentenceTime) mask |= NMEA_CYCLE;
    rec->sentenceTime = rec->fix.time;
    return mask;
}

bool yearKnown(const GpsFixRecord* rec) {
    return rec->date.tm_year != 0;
}

// Fields: 1 time, 2 status, 3-6 position, 7 speed (knots), 8 track, 9 date (ddmmyy).
int decodeRmc(GpsFixRecord* rec, const Fields& fl) {
    const char* status = fl.f[2];
    // Status V means no valid fix. Position and time stay as they were, and the mask names the
    // status or mode only if it really dropped, so a repeated V gives NMEA_TAKEN alone.
    if (strcmp(status, "V") == 0) {
        int mask = NMEA_TAKEN;
        if (rec->status != 0) {
            rec->status = 0;
            mask |= NMEA_STATUS;
        }
        if (rec->fix.mode >= 2) {
            rec->fix.mode = 1;
            mask |= NMEA_MODE;
        }
        return mask;
    }
    if (strcmp(status, "A") != 0) return 0;

    int mask = 0;
    // A checksummed sentence may end before the date. It still gives position and speed, but
    // without NMEA_TIME.
    if (fl.count > 9) {
        UtcTime u;
        int day, mon, yy;
        const char* d = fl.f[9];
        // The checks run left to right and stop at the first failure, so d + 2 and d + 4 are read
        // only once the digits before them exist, and d[6] must be the end of the field. All of
        // them come before mergeUtcTime, so a damaged date or time leaves the record as it was.
        if (!readUtcTime(fl.f[1], &u) || !nmea_two_digits(d, &day) ||
            !nmea_two_digits(d + 2, &mon) || !nmea_two_digits(d + 4, &yy) || d[6] ||
            !nmea_valid_date(day, mon, 2000 + yy) || !nmea_year_plausible(2000 + yy))
            return NMEA_INVALID;
        mergeUtcTime(rec, u);
        rec->date.tm_mday = day;
        rec->date.tm_mon = mon - 1;
        if (!yearKnown(rec)) rec->date.tm_year = 100 + yy;
        mask |= setFixTime(rec);
    }
    mask |= parseLatLon(rec, fl, 3);
    double v;
    // 22.4 knots becomes about 11.52 m/s. A negative or too large value keeps the previous speed
    // and leaves its bit out of the mask.
    if (nmea_field_number(fl.f[7], &v) && v >= 0 && v * KNOTS_TO_MPS <= MAX_SPEED_MPS) {
        rec->fix.speed = v * KNOTS_TO_MPS;
        mask |= NMEA_SPEED;
    }
    if (fl.count > 8 && nmea_field_number(fl.f[8], &v) && v >= 0 && v <= 360) {
        rec->fix.track = v;
        mask |= NMEA_TRACK;
    }
    // Status and mode are only raised from "no fix", so a differential status or a
    // three-dimensional mode set by GGA survives the next RMC.
    if (rec->status == 0) {
        rec->status = 1;
        mask |= NMEA_STATUS;
    }
    if (rec->fix.mode < 2) {
        rec->fix.mode = 2;
        mask |= NMEA_MODE;
    }
    return mask;
}

// Fields: 1 time, 2-5 position, 6 quality, 7 satellites, 9 altitude, 11 geoid separation.
int decodeGga(GpsFixRecord* rec, const Fields& fl) {
    int quality;
    // An unreadable quality counts as 0, no fix, and the function then returns without reading
    // time or position.
    if (!fieldInt(fl.f[6], &quality)) quality = 0;
    rec->status = quality;
    int mask = NMEA_STATUS;
    if (quality <= 0) return mask;
    UtcTime u;
    if (!readUtcTime(fl.f[1], &u)) return NMEA_INVALID;
    // Kept before setFixTime replaces it, because the climb below needs the time between the two
    // fixes.
    const double prevTime = rec->fix.time;
    mergeUtcTime(rec, u);
    // Until the year is known the time of day is stored but no fix time is computed, since tm_year
    // 0 would place it in 1900.
    if (yearKnown(rec)) mask |= setFixTime(rec);
    mask |= parseLatLon(rec, fl, 2);
    int used;
    if (fieldInt(fl.f[7], &used)) rec->satellitesUsed = used;
    double alt;
    // Without an altitude the fix is no longer three-dimensional. The quality is above 0 by now,
    // so the mode falls from 3 to 2.
    if (!fl.f[9][0]) {
        if (rec->fix.mode == 3) {
            rec->fix.mode = rec->status != 0 ? 2 : 1;
            mask |= NMEA_MODE;
        }
    } else if (nmea_field_number(fl.f[9], &alt)) {
        const double prevAlt = rec->fix.altitude;
        rec->fix.altitude = alt;
        mask |= NMEA_ALTITUDE;
        if (rec->fix.mode < 3) {
            rec->fix.mode = 3;
            mask |= NMEA_MODE;
        }
        const double dt = rec->fix.time - prevTime;
        // Rise in metres over seconds since the previous fix time: from 0 to 545.4 m in 2 s gives
        // 272.7 m/s. dt is 0 when the time did not change or the year is still unknown, and the
        // test avoids dividing by it.
        rec->fix.climb = std::isnan(prevAlt) || dt == 0 ? 0 : (alt - prevAlt) / dt;
        mask |= NMEA_CLIMB;
    }
    double sep;
    // If the receiver leaves the separation out, the grid supplies it for the record's position,
    // which is an earlier one when this sentence had none.
    if (nmea_field_number(fl.f[11], &sep))
        rec->separation = sep;
    else
        rec->separation = geoidSeparation(rec->fix.latitude, rec->fix.longitude);
    return mask;
}

// Fields: 1-4 position, 5 time, 6 status, 7 mode indicator (NMEA 2.3).
int decodeGll(GpsFixRecord* rec, const Fields& fl) {
    // Field 7 is read only when present, as sentences without the mode indicator are accepted too.
    // An N there refuses the sentence even though the status says A.
    if (strcmp(fl.f[6], "A") != 0 || (fl.count > 7 && fl.f[7][0] == 'N')) return NMEA_INVALID;
    UtcTime u;
    if (!readUtcTime(fl.f[5], &u)) return NMEA_INVALID;
    int mask = 0;
    mergeUtcTime(rec, u);
    if (yearKnown(rec)) mask |= setFixTime(rec);
    mask |= parseLatLon(rec, fl, 1);
    rec->status = fl.count > 7 && fl.f[7][0] == 'D' ? 2 : 1;
    mask |= NMEA_STATUS;
    if (rec->fix.mode < 2) {
        rec->fix.mode = 2;
        mask |= NMEA_MODE;
    }
    return mask;
}

// Fields: 1 selection, 2 fix mode, 3.. used PRNs, then PDOP, HDOP, VDOP as the last three.
int decodeGsa(GpsFixRecord* rec, const Fields& fl) {
    if (fl.count < 17) return NMEA_TAKEN;
    int mask = 0;
    int mode;
    if (fieldInt(fl.f[2], &mode) && mode >= 1 && mode <= 3) {
        rec->fix.mode = mode;
        mask |= NMEA_MODE;
    } else if (!(rec->fix.mode == 0 && fl.f[2][0] == 'E')) {
        mask |= NMEA_MODE;
    }
    double v;
    // The three precisions are counted from the end, so the PRN list may have any length: with 30
    // PRNs the sentence has 36 fields, PDOP is field 33 and the PRNs are fields 3 to 32.
    if (nmea_field_number(fl.f[fl.count - 3], &v)) rec->pdop = v;
    if (nmea_field_number(fl.f[fl.count - 2], &v)) rec->hdop = v;
    if (nmea_field_number(fl.f[fl.count - 1], &v)) rec->vdop = v;
    // Cleared first, so a shorter list leaves no PRNs from the last one behind. The loop skips
    // empty fields and packs the rest: 04,05,,09 is stored as 4, 5, 9.
    memset(rec->usedPrn, 0, sizeof rec->usedPrn);
    int used = 0;
    for (int i = 3; i <= fl.count - 4 && used < GPS_PRODUCT_MAX_SATELLITES; ++i) {
        int prn;
        if (fieldInt(fl.f[i], &prn) && prn > 0) rec->usedPrn[used++] = prn;
    }
    rec->satellitesUsed = used;
    return mask | NMEA_USED | NMEA_HDOP | NMEA_VDOP | NMEA_PDOP;
}

void clearSatellites(GpsFixRecord* rec) {
    memset(rec->prn, 0, sizeof rec->prn);
    memset(rec->elevation, 0, sizeof rec->elevation);
    memset(rec->azimuth, 0, sizeof rec->azimuth);
    memset(rec->snr, 0, sizeof rec->snr);
    rec->satellitesInView = 0;
}

// Fields: 1 sentences in the set, 2 this sentence, 3 satellites in view, then groups of four:
// PRN, elevation, azimuth, SNR. A group cut off by the end of the sentence is skipped.
int decodeGsv(GpsFixRecord* rec, const Fields& fl) {
    // The GSV row sets no minimum, so the length is checked here before fields 1 to 3 are relied
    // on.
    if (fl.count <= 3) {
        clearSatellites(rec);
        return NMEA_INVALID;
    }
    int count, part;
    if (!fieldInt(fl.f[1], &count)) count = 0;
    if (!fieldInt(fl.f[2], &part)) {
        clearSatellites(rec);
        return NMEA_INVALID;
    }
    rec->gsvCount = count;
    rec->gsvPart = part;
    // Part 1 starts a new list; later parts add to what is stored, so the sentences of a set must
    // arrive in order on the same record.
    if (part == 1) clearSatellites(rec);
    // Slots in use, counted or not (a PRN 0 group is stored but not counted).
    int stored = 0;
    for (int i = 0; i < GPS_PRODUCT_MAX_SATELLITES; ++i)
        if (rec->prn[i] || rec->azimuth[i] || rec->elevation[i] || rec->snr[i]) stored = i + 1;
    // With four groups of which one has PRN 0, satellitesInView is 3 but four slots are taken; the
    // next sentence has to go on at slot 4 so as not to overwrite the last group.
    stored = stored > rec->satellitesInView ? stored : rec->satellitesInView;
    for (int g = 4; g + 3 < fl.count && stored < GPS_PRODUCT_MAX_SATELLITES; g += 4) {
        // The zeros stand for fields that cannot be read, such as an empty SNR.
        int prn = 0, el = 0, az = 0, snr = 0;
        fieldInt(fl.f[g], &prn);
        fieldInt(fl.f[g + 1], &el);
        fieldInt(fl.f[g + 2], &az);
        fieldInt(fl.f[g + 3], &snr);
        rec->prn[stored] = prn;
        rec->elevation[stored] = el;
        rec->azimuth[stored] = az;
        rec->snr[stored] = snr;
        ++stored;
        if (prn != 0) ++rec->satellitesInView;
    }
    // Until the last sentence of the set the list is kept but reported as NMEA_INVALID, so
    // NMEA_SATELLITES is raised only for a finished list.
    if (rec->gsvPart < rec->gsvCount) return NMEA_INVALID;
    // One satellite with both a PRN and a nonzero azimuth is enough to accept the list; without
    // one it is emptied.
    for (int i = 0; i < stored; ++i)
        if (rec->prn[i] != 0 && rec->azimuth[i] != 0) return NMEA_SATELLITES;
    clearSatellites(rec);
    return NMEA_INVALID;
}

// Fields: 1 time, 2 day, 3 month, 4 year (four digits).
int decodeZda(GpsFixRecord* rec, const Fields& fl) {
    UtcTime u;
    int day, mon, hi, lo;
    // Each two-digit field must end right after its digits, and the year after four. The
    // left-to-right order stops at a short field before a later index is read. A year of 2027
    // arrives as hi 20 and lo 27.
    if (!readUtcTime(fl.f[1], &u) || !nmea_two_digits(fl.f[2], &day) || fl.f[2][2] ||
        !nmea_two_digits(fl.f[3], &mon) || fl.f[3][2] || !nmea_two_digits(fl.f[4], &hi) ||
        !nmea_two_digits(fl.f[4] + 2, &lo) || fl.f[4][4])
        return NMEA_INVALID;
    const int year = hi * 100 + lo;
    if (!nmea_valid_date(day, mon, year) || !nmea_year_plausible(year)) return NMEA_INVALID;
    mergeUtcTime(rec, u);
    rec->date.tm_year = year - 1900;
    rec->date.tm_mon = mon - 1;
    rec->date.tm_mday = day;
    return setFixTime(rec);
}

// The sentence is recognised and its tag and length are recorded, but nothing in the fix changes.
int decodePgrme(GpsFixRecord*, const Fields&) {
    return 0;
}

using Decoder = int (*)(GpsFixRecord*, const Fields&);

// A null decoder marks a tag that is known but not used; it is answered with NMEA_TAKEN. minFields
// covers the fixed indexes a decoder reads without checking: GGA goes up to field 11, within its
// minimum of 13.
struct SentenceEntry {
    const char* name;
    int minFields;  // the tag counts as one
    Decoder decoder;
    // Fields a sentence without a checksum must have: nothing else tells a line cut off in a
    // field from a complete one (the recorder's rule).
    int completeFields;
};

const SentenceEntry kSentences[] = {
    {"RMC", 8, decodeRmc, 12},  {"GGA", 13, decodeGga, 15}, {"GLL", 7, decodeGll, 8},
    {"GSA", 17, decodeGsa, 18}, {"GSV", 0, decodeGsv, 4},   {"VTG", 0, nullptr, 0},
    {"ZDA", 7, decodeZda, 7},   {"PGRMC", 0, nullptr, 0},   {"PGRME", 7, decodePgrme, 7},
    {"PGRMI", 0, nullptr, 0},   {"PGRMO", 0, nullptr, 0},
};

}  // namespace

double utcToEpochSeconds(const struct tm& d) {
    // Months outside 0 to 11 move the year: tm_mon 14 in 2027 becomes March 2028. C's remainder is
    // negative for negative months, so -1 is turned into 11 of the year before.
    long year = 1900L + d.tm_year + d.tm_mon / 12;
    int mon = d.tm_mon % 12;
    if (mon < 0) {
        mon += 12;
        --year;
    }
    // The days are added to the first of the month, so 32 January comes out as 1 February.
    long days = nmea_days_from_civil((int)year, mon + 1, 1) + d.tm_mday - 1;
    return (double)days * 86400 + d.tm_hour * 3600.0 + d.tm_min * 60.0 + d.tm_sec;
}

double geoidSeparation(double latitude, double longitude) {
    // fmax and fmin drop a NaN in favour of the other argument, so without this test an unknown
    // position would be taken for the south pole or the western edge.
    if (std::isnan(latitude) || std::isnan(longitude)) return 0;
    const double lat = std::fmin(90, std::fmax(-90, latitude));
    const double lon = std::fmin(180, std::fmax(-180, longitude));
    const int r0 = std::min(18, (int)std::floor((90 + lat) / 10));
    const int c0 = std::min(36, (int)std::floor((180 + lon) / 10));
    // The last row and column pair with themselves at fraction 0, so latitude 90 or longitude 180
    // reads nothing beyond the grid.
    const int r1 = r0 < 18 ? r0 + 1 : r0, c1 = c0 < 36 ? c0 + 1 : c0;
    const double fr = r1 == r0 ? 0 : (90 + lat) / 10 - r0;
    const double fc = c1 == c0 ? 0 : (180 + lon) / 10 - c0;
    // Interpolates along the two rows first and then between them. At latitude 0, longitude 85, r0
    // is 9, c0 is 26 and fc is 0.5: halfway between -102 and -63 is -82.5.
    const double top = kGeoid[r0][c0] + (kGeoid[r0][c1] - kGeoid[r0][c0]) * fc;
    const double bottom = kGeoid[r1][c0] + (kGeoid[r1][c1] - kGeoid[r1][c0]) * fc;
    return top + (bottom - top) * fr;
}

// Returns NMEA_TAKEN for a sentence passed over, NMEA_INVALID for a broken frame and 0 for an
// unknown tag. In those cases the record, its tag included, stays unchanged; once a decoder has
// run, tag and length are stored whatever its mask says.
int parseNmeaSentence(const char* sentence, GpsFixRecord* rec) {
    const size_t len = strlen(sentence);
    if (len > NMEA_PRODUCT_MAX_SENTENCE) return NMEA_TAKEN;
    size_t textLen;
    const char* star;
    if (len == 0 || sentence[0] != '$' ||
        nmea_check_frame(sentence, len, &textLen, &star) != NMEA_FRAME_OK)
        return NMEA_INVALID;

    Fields fl;
    nmea_split(sentence, textLen, &fl);

    for (const SentenceEntry& e : kSentences) {
        if (!nmea_tag_matches(e.name, fl.f[0])) continue;
        if (!e.decoder || fl.count < e.minFields) return NMEA_TAKEN;
        // `star` is null when the sentence has no checksum. An RMC with 8 to 11 fields is then
        // passed over, while the same one with a valid checksum is decoded.
        if (!star && fl.count < e.completeFields) return NMEA_TAKEN;
        const int mask = e.decoder(rec, fl);
        strncpy(rec->tag, e.name, sizeof rec->tag - 1);
        rec->tag[sizeof rec->tag - 1] = '\0';
        rec->sentenceLength = (int)len;
        return mask;
    }
    return 0;
}
