// The clock page's date and time arithmetic, apart from its widgets: the fields as the labels
// read, one "up" or "down" step of a field, the clock composed from the fields, and the clock's
// move on a zone change.
#pragma once

#include <ctime>

// The page's fields by index; "afternoon" only shows %p and cannot be selected.
enum ClockField {
    FIELD_YEAR = 0,
    FIELD_MONTH = 1,
    FIELD_DAY = 2,
    FIELD_AFTERNOON = 3,
    FIELD_HOUR = 4,
    FIELD_MINUTE = 5,
    FIELD_UTC = 6,
};

enum { CLOCK_YEAR_MIN = 2013, CLOCK_YEAR_MAX = 2037 };

// The numbers the date and time labels show (the year in full, the month 1..12).
struct ClockFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool operator==(const ClockFields& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour &&
               minute == o.minute;
    }
};

// The last day of `month`: February 29 in a year divisible by 4, else 28 (the page's range
// 2013-2037 has no century); 30 for April, June, September and November; else 31.
int clockMonthLastDay(int year, int month);

// One step of a date or time field. False when the step does nothing (a year beyond 2037
// blocks every step but "down" on the year; the zone and "afternoon" are not date fields).
bool clockStep(ClockFields& f, int field, bool up);

// The zone index one step on: "up" toward 0 (0 gives 97), "down" toward 97 (97 gives 0), from
// the stored index.
int clockZoneStep(int stored, bool up);

// The clock the fields name, in local time, with the seconds and the daylight flag of `now`;
// -1 when it cannot be represented.
time_t clockCompose(const ClockFields& f, const struct tm& now);

// The fields of a local time.
ClockFields clockFieldsOf(const struct tm& local);

// The clock after a zone change from `stored` (outside the table counts as the default zone)
// to `zone`: `now` plus the difference of their offsets.
time_t clockZoneMove(time_t now, int stored, int zone);
