// The factory test screen's NMEA 0183 parser: decodes RMC, GGA, GLL, GSA, GSV and ZDA into the
// screen's fix record. Shares the recorder's checks (characters, checksum, digits, plausible
// years), so a damaged line never sets the clock.
#pragma once

#include <ctime>

enum {
    NMEA_PRODUCT_MAX_SENTENCE = 164,
    GPS_PRODUCT_MAX_SATELLITES = 20,
};

// Result mask of parseNmeaSentence; bits combine.
enum : int {
    NMEA_TAKEN = 0x1,  // taken, nothing else to apply
    NMEA_TIME = 0x2,
    NMEA_LATLON = 0x8,
    NMEA_ALTITUDE = 0x10,
    NMEA_SPEED = 0x20,
    NMEA_TRACK = 0x40,
    NMEA_CLIMB = 0x80,
    NMEA_STATUS = 0x100,
    NMEA_MODE = 0x200,
    NMEA_HDOP = 0x400,
    NMEA_VDOP = 0x800,
    NMEA_PDOP = 0x1000,
    NMEA_SATELLITES = 0x40000,
    NMEA_USED = 0x100000,
    NMEA_INVALID = 0x8000000,
    NMEA_CYCLE = 0x10000000,  // the fix time differs from the last sentence's
};

struct GpsFix {
    double time;  // seconds since 1970-01-01 00:00 UTC
    int mode;     // 0 not seen, 1 no fix, 2 two-dimensional, 3 three-dimensional
    double timeError;
    double latitude, longitude;  // degrees, south and west negative
    double horizontalError;
    double altitude;  // metres
    double verticalError;
    double track;  // degrees from true north
    double trackError;
    double speed;  // metres per second
    double speedError;
    double climb;  // metres per second
    double climbError;
};

struct GpsFixRecord {
    int gsvPart;
    int gsvCount;
    struct tm date;  // UTC of the fix; tm_year 0 until a sentence gave the year
    double subseconds;
    GpsFix fix;
    double separation;  // metres of mean sea level above the ellipsoid
    int status;         // 0 no fix, 1 fix, 2 differential fix
    int satellitesUsed;
    int usedPrn[GPS_PRODUCT_MAX_SATELLITES];
    double pdop, hdop, vdop, tdop, gdop;
    int satellitesInView;
    int prn[GPS_PRODUCT_MAX_SATELLITES];
    int elevation[GPS_PRODUCT_MAX_SATELLITES];
    int azimuth[GPS_PRODUCT_MAX_SATELLITES];
    int snr[GPS_PRODUCT_MAX_SATELLITES];
    char tag[8];
    int sentenceLength;
    double sentenceTime;
};

// One sentence starting with '$' (a line end may follow); returns the result mask.
int parseNmeaSentence(const char* sentence, GpsFixRecord* rec);

// Seconds since 1970 of a broken-down UTC time, by the Gregorian calendar.
double utcToEpochSeconds(const struct tm& date);

// Geoid separation in metres from a 10-degree grid; positions outside the globe are clamped.
double geoidSeparation(double latitude, double longitude);
