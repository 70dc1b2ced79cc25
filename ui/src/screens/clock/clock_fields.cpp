/*
 * Does the date and zone arithmetic of a clock page on plain numbers, without touching a widget or
 * setting a clock. A caller fills a ClockFields, lets clockStep() change it in place and has
 * clockCompose() turn it into a time_t. A step never carries into the next larger field: a minute
 * past 59 leaves the hour alone. Only a month or year step can alter a second field, the day,
 * which then becomes 1.
 */
#include "screens/clock/clock_fields.h"

#include "utc_offset.h"

namespace {

// Bit n set for the 30-day months.
constexpr unsigned kThirtyDayMonths = 0xA50;

bool thirtyDays(int month) {
    // The range test comes first because shifting by a negative count, or by 32 and more, is
    // undefined. For month 4, 0xA50 >> 4 is 0xA5, whose low bit is 1.
    return month >= 0 && month < 32 && (kThirtyDayMonths >> month & 1u);
}

// A day beyond February's last moves to the 1st.
void februaryFix(ClockFields& f, int year) {
    if (f.day > clockMonthLastDay(year, 2)) f.day = 1;
}

}  // namespace

int clockMonthLastDay(int year, int month) {
    if (month == 2) return year % 4 == 0 ? 29 : 28;
    return thirtyDays(month) ? 30 : 31;
}

bool clockStep(ClockFields& f, int field, bool up) {
    if (f.year > CLOCK_YEAR_MAX && (up || field != FIELD_YEAR)) return false;
    switch (field) {
        case FIELD_YEAR: {
            int v = f.year + (up ? 1 : -1);
            // Each direction is clamped at its own end only, so 2010 goes up to 2011 but down to
            // 2013.
            f.year = up ? (v < CLOCK_YEAR_MAX ? v : CLOCK_YEAR_MAX)
                        : (v > CLOCK_YEAR_MIN ? v : CLOCK_YEAR_MIN);
            if (f.month == 2) februaryFix(f, f.year);
            return true;
        }
        case FIELD_MONTH: {
            int v = f.month + (up ? 1 : -1);
            if (up && v > 12) {
                f.month = 1;  // December to January: the day stays
                return true;
            }
            if (!up && v <= 0) v = 12;
            f.month = v;
            if (v == 2)
                februaryFix(f, f.year);
            else if (f.day == 31 && thirtyDays(v))
                f.day = 1;
            return true;
        }
        case FIELD_DAY: {
            int v = f.day + (up ? 1 : -1);
            if (up) {
                if (f.month == 2)
                    v = f.day > clockMonthLastDay(f.year, 2) - 1 ? 1 : f.day + 1;
                else
                    v %= thirtyDays(f.month) ? 31 : 32;
                // The remainder is 0 just past the month's end: April 30 gives 31 % 31, May 31
                // gives 32 % 32, and both become 1.
                if (v == 0) v = 1;
            } else {
                if (v < 0) v = 0;
                if (v == 0) v = f.month > 12 ? 31 : clockMonthLastDay(f.year, f.month);
            }
            f.day = v;
            return true;
        }
        case FIELD_HOUR: {
            int v = f.hour + (up ? 1 : -1);
            f.hour = up ? v % 24 : (v < 0 ? 23 : v);
            return true;
        }
        case FIELD_MINUTE: {
            int v = f.minute + (up ? 1 : -1);
            f.minute = up ? v % 60 : (v < 0 ? 59 : v);
            return true;
        }
        default:
            return false;
    }
}

int clockZoneStep(int stored, bool up) {
    if (up) return stored - 1 < 0 ? UTC_OFFSET_COUNT - 1 : stored - 1;
    return stored + 1 > UTC_OFFSET_COUNT - 1 ? 0 : stored + 1;
}

time_t clockCompose(const ClockFields& f, const struct tm& now) {
    struct tm t = now;
    t.tm_year = f.year > 1900 ? f.year - 1900 : 0;
    t.tm_mon = f.month > 0 ? f.month - 1 : 0;
    t.tm_mday = f.day;
    t.tm_hour = f.hour;
    t.tm_min = f.minute;
    time_t r = mktime(&t);
    return r < 0 ? -1 : r;
}

ClockFields clockFieldsOf(const struct tm& local) {
    ClockFields f;
    f.year = local.tm_year + 1900;
    f.month = local.tm_mon + 1;
    f.day = local.tm_mday;
    f.hour = local.tm_hour;
    f.minute = local.tm_min;
    return f;
}

time_t clockZoneMove(time_t now, int stored, int zone) {
    // The difference goes into the clock value itself: from zone 83 (+09:00) to zone 75 (+08:00)
    // it is 28800 - 32400, so the clock goes back 3600 seconds.
    return now + utc_offset_seconds(utc_zone_or_default(zone)) -
           utc_offset_seconds(utc_zone_or_default(stored));
}
