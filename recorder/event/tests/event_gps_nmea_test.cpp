#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "event/event_gps_nmea.h"
#include "nmea_sentence.h"

using gps_test::rmc_a;
using gps_test::sentence;

namespace {

nmea_result parse(gps_fix* fix, const std::string& s) {
    return nmea_parse_sentence(fix, s.data(), s.size());
}

// A body padded with empty trailing fields so the whole sentence is `len` characters.
std::string padded(std::string body, size_t len) {
    while (sentence(body).size() < len) body += ",";
    return sentence(body);
}

// `s` with the byte at `at` replaced.
std::string with_byte(std::string s, size_t at, char c) {
    s[at] = c;
    return s;
}

struct LineCase {
    std::string line;
    nmea_result result;
};

// Parses each line into a fresh fix; one that is not handled changes nothing in it.
void expect_results(const std::vector<LineCase>& cases) {
    for (auto& c : cases) {
        gps_fix fix;
        gps_fix_clear(&fix);
        fix.speed = 42;
        EXPECT_EQ(parse(&fix, c.line), c.result) << c.line;
        if (c.result != NMEA_HANDLED) {
            EXPECT_EQ(fix.speed, 42) << c.line;
            EXPECT_EQ(fix.status, 0) << c.line;
            EXPECT_EQ(fix.mode, 0) << c.line;
        }
    }
}

std::string date_of(const gps_fix& f) {
    char b[32];
    snprintf(b, sizeof b, "%04d-%02d-%02d", f.utc.tm_year + 1900, f.utc.tm_mon + 1, f.utc.tm_mday);
    return b;
}

std::string time_of(const gps_fix& f) {
    char b[32];
    snprintf(b, sizeof b, "%02d:%02d:%02d", f.utc.tm_hour, f.utc.tm_min, f.utc.tm_sec);
    return b;
}

// Runs the pynmea2 reading of every sentence; one line of "KIND key=value..." each.
std::vector<std::map<std::string, std::string>> oracle(const std::vector<std::string>& lines) {
    std::string dir = zr::testing::make_temp_dir("nmea");
    std::string in = dir + "/in.txt", out = dir + "/out.txt";
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    zr::testing::write_file(in, all);
    std::string cmd = "/usr/bin/python3 '" + zr::testing::source_dir() +
                      "/recorder/event/tests/nmea_oracle.py' < '" + in + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::map<std::string, std::string>> result;
    std::istringstream ss(zr::testing::read_file(out));
    std::string line;
    while (std::getline(ss, line)) {
        std::istringstream ls(line);
        std::map<std::string, std::string> m;
        ls >> m["kind"];
        std::string tok;
        while (ls >> tok) {
            size_t eq = tok.find('=');
            m[tok.substr(0, eq)] = tok.substr(eq + 1);
        }
        result.push_back(m);
    }
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
    return result;
}

}  // namespace

// Real-format sentences read in order into one fix record, as the receiver thread does, and
// compared with an independent parser after each one.
TEST(NmeaParser, AgreesWithIndependentParser) {
    const std::vector<std::string> lines = {
        sentence("GPRMC,235959,A,3723.2475,N,12158.3416,W,10.0,90.0,240314,,"),
        sentence("GPRMC,000000,A,3723.2480,N,12158.3420,W,10.2,90.5,250314,,"),
        sentence("GNRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A"),
        sentence("GNRMC,101112.50,A,3352.1288,S,15112.5612,E,32.71,180.0,150626,,,A,V"),
        sentence("GPRMC,225446,A,4916.45,N,12311.12,W,000.5,054.7,191126,020.3,E"),
        sentence("GPRMC,120000.000,V,,,,,,,010727,,,N"),
        sentence("GNRMC,120001.000,A,,,,,1.5,,010727,,,A"),  // empty position fields
        sentence("GPRMC,235959.90,A,5130.0000,N,00007.5000,W,55.3,271.0,311226,,,A"),
        sentence("GPRMC,000000.10,A,5130.0100,N,00007.5200,W,55.1,271.0,010127,,,A"),
        sentence("GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47,1"),  // NMEA 4.1 system id
        sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"),
        sentence("GPGSA,A,1,,,,,,,,,,,,,,,"),
        sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
        sentence("GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"),
        padded("GPRMC,010203,A,1234.5678,N,00123.4567,E,3.0,1.0,020327,,", 164),
        padded("GPRMC,020304,A,4321.0000,S,06543.0000,W,4.0,2.0,030327,,", 165),
        "$GPRMC,235959,A,3723.2475,N,12158.3416,W,10.0,90.0,240314,,*09",  // bad checksum
        "$GNRMC,121212,A,1111.1111,N,02222.2222,E,9.0,9.0,111127,,,A*00",
    };
    auto want = oracle(lines);
    ASSERT_EQ(want.size(), lines.size());

    gps_fix fix;
    gps_fix_clear(&fix);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        auto& w = want[i];
        const gps_fix before = fix;
        nmea_result r = parse(&fix, lines[i]);
        if (lines[i].size() > NMEA_MAX_SENTENCE) {
            EXPECT_EQ(r, NMEA_TOO_LONG);
            EXPECT_EQ(fix.latitude, before.latitude);
            continue;
        }
        if (w["kind"] == "CHECKSUM") {
            EXPECT_EQ(r, NMEA_BAD_CHECKSUM);
            EXPECT_EQ(0, memcmp(&fix, &before, sizeof fix));
            continue;
        }
        ASSERT_NE(w["kind"], "ERROR");
        if (w["kind"] == "OTHER") {
            EXPECT_EQ(r, NMEA_IGNORED);
            continue;
        }
        EXPECT_EQ(r, NMEA_HANDLED);
        if (w["kind"] == "RMC") {
            if (w["status"] == "V") {
                EXPECT_EQ(fix.status, 0);
                continue;
            }
            EXPECT_EQ(fix.status, 1);
            double lat = w.count("lat") ? std::stod(w["lat"]) : before.latitude;
            double lon = w.count("lon") ? std::stod(w["lon"]) : before.longitude;
            EXPECT_NEAR(fix.latitude, lat, 1e-9);
            EXPECT_NEAR(fix.longitude, lon, 1e-9);
            EXPECT_NEAR(fix.speed, std::stod(w["knots"]) * 1.852, 1e-9);
            EXPECT_EQ(date_of(fix), w["date"]);
            EXPECT_EQ(time_of(fix), w["time"]);
        } else if (w["kind"] == "GSA") {
            if (w.count("fix")) {
                EXPECT_EQ(fix.mode, std::stoi(w["fix"]));
            }
            if (w.count("pdop")) {
                EXPECT_DOUBLE_EQ(fix.pdop, std::stod(w["pdop"]));
            }
            if (w.count("hdop")) {
                EXPECT_DOUBLE_EQ(fix.hdop, std::stod(w["hdop"]));
            }
            if (w.count("vdop")) {
                EXPECT_DOUBLE_EQ(fix.vdop, std::stod(w["vdop"]));
            }
        }
    }
}

TEST(NmeaParser, RmcFixAndTheNextDayAtMidnight) {
    gps_fix fix;
    gps_fix_clear(&fix);
    ASSERT_EQ(parse(&fix, sentence(rmc_a("235959", "240314"))), NMEA_HANDLED);
    EXPECT_NEAR(fix.latitude, 37.387458333, 1e-9);
    EXPECT_NEAR(fix.longitude, -121.97236, 1e-9);
    EXPECT_NEAR(fix.speed, 18.52, 1e-9);
    EXPECT_EQ(fix.track, 90.0);
    EXPECT_EQ(fix.status, 1);
    EXPECT_EQ(fix.mode, 2);
    EXPECT_STREQ(fix.tag, "GPRMC");
    EXPECT_EQ(date_of(fix), "2014-03-24");

    // The hour went down with the new date: the date is the sentence's, advanced only once.
    ASSERT_EQ(parse(&fix, sentence(rmc_a("000000", "250314"))), NMEA_HANDLED);
    EXPECT_EQ(date_of(fix), "2014-03-25");
    EXPECT_EQ(time_of(fix), "00:00:00");
    EXPECT_EQ(fix.fix_time - fix.prev_fix_time, 1.0);
}

TEST(NmeaParser, YearFollowsTheSentenceAcrossNewYear) {
    gps_fix fix;
    gps_fix_clear(&fix);
    parse(&fix, sentence(rmc_a("235959", "311226")));
    EXPECT_EQ(date_of(fix), "2026-12-31");
    parse(&fix, sentence(rmc_a("000000", "010127")));
    EXPECT_EQ(date_of(fix), "2027-01-01");
    EXPECT_EQ(fix.utc.tm_yday, 0);
    EXPECT_EQ(fix.utc.tm_wday, 5);  // a Friday
}

// Malformed times and dates leave the stored time alone; the rest of the sentence applies.
TEST(NmeaParser, ImplausibleTimeOrDateLeavesTimeUnchanged) {
    const char* bad[][2] = {
        {"240000", "010127"}, {"126000", "010127"},   {"120061", "010127"}, {"12000", "010127"},
        {"1200a0", "010127"}, {"120000.x", "010127"}, {"120000", "320127"}, {"120000", "001227"},
        {"120000", "011327"}, {"120000", "290227"},   {"120000", "310427"}, {"120000", "0101270"},
        {"120000", ""},       {"", "010127"},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(std::string(b[0]) + " " + b[1]);
        gps_fix fix;
        gps_fix_clear(&fix);
        ASSERT_EQ(parse(&fix, sentence(rmc_a("101010", "050526"))), NMEA_HANDLED);
        ASSERT_EQ(parse(&fix, sentence(rmc_a(b[0], b[1], "20.0"))), NMEA_HANDLED);
        EXPECT_EQ(time_of(fix), "10:10:10");
        EXPECT_EQ(date_of(fix), "2026-05-05");
        EXPECT_NEAR(fix.speed, 20 * 1.852, 1e-9);
    }
    gps_fix fix;
    gps_fix_clear(&fix);
    parse(&fix, sentence(rmc_a("120000", "290228")));  // a leap day
    EXPECT_TRUE(fix.time_valid);
    EXPECT_EQ(date_of(fix), "2028-02-29");
}

TEST(NmeaParser, LengthLimit) {
    gps_fix fix;
    gps_fix_clear(&fix);
    std::string s164 = padded(rmc_a("010203", "020327"), 164);
    std::string s165 = padded(rmc_a("010203", "020327"), 165);
    ASSERT_EQ(s164.size(), 164u);
    ASSERT_EQ(s165.size(), 165u);
    EXPECT_EQ(parse(&fix, s165), NMEA_TOO_LONG);
    EXPECT_EQ(fix.status, 0);
    EXPECT_EQ(parse(&fix, s164), NMEA_HANDLED);
    EXPECT_EQ(fix.sentence_len, 164);
}

TEST(NmeaParser, GsaFieldCounts) {
    gps_fix fix;
    gps_fix_clear(&fix);
    // 16 fields: too short.
    EXPECT_EQ(parse(&fix, sentence("GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,2.0,1.0")),
              NMEA_IGNORED);
    EXPECT_EQ(fix.mode, 0);
    // 18 fields, 12 satellite slots.
    ASSERT_EQ(parse(&fix, sentence("GNGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,2.5,1.3,2.1")),
              NMEA_HANDLED);
    EXPECT_EQ(fix.mode, 3);
    EXPECT_EQ(fix.satellites_used, 12);
    EXPECT_EQ(fix.used[11], 12);
    EXPECT_DOUBLE_EQ(fix.pdop, 2.5);
    EXPECT_DOUBLE_EQ(fix.hdop, 1.3);
    EXPECT_DOUBLE_EQ(fix.vdop, 2.1);
    // NMEA 4.1: the system id after VDOP is not a DOP, PDOP not a satellite.
    ASSERT_EQ(parse(&fix, sentence("GNGSA,A,2,65,,66,,,,,,,,,,1.9,1.1,1.5,2")), NMEA_HANDLED);
    EXPECT_EQ(fix.mode, 2);
    EXPECT_EQ(fix.satellites_used, 2);
    EXPECT_EQ(fix.used[1], 66);
    EXPECT_DOUBLE_EQ(fix.pdop, 1.9);
    EXPECT_DOUBLE_EQ(fix.vdop, 1.5);
    // Fields are positional: a DOP after the system id's place is not read as a satellite
    // (PDOP 5.1 was once satellite 5, and the DOPs one field late).
    ASSERT_EQ(parse(&fix, "$GPGSA,A,3,25,32,,,,,,,,,,,5.1,1.3,4.9,3.3*3D"), NMEA_HANDLED);
    EXPECT_EQ(fix.satellites_used, 2);
    EXPECT_EQ(fix.used[1], 32);
    EXPECT_DOUBLE_EQ(fix.pdop, 5.1);
    EXPECT_DOUBLE_EQ(fix.hdop, 1.3);
    EXPECT_DOUBLE_EQ(fix.vdop, 4.9);
    // 17 fields (11 slots): the DOPs are the last three.
    ASSERT_EQ(parse(&fix, sentence("GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,2.0,1.0,1.5")),
              NMEA_HANDLED);
    EXPECT_EQ(fix.satellites_used, 11);
    EXPECT_DOUBLE_EQ(fix.pdop, 2.0);
    EXPECT_DOUBLE_EQ(fix.vdop, 1.5);
    // An over-long sentence: the 12 slots and the DOPs at their places, the rest unread.
    std::string body = "GPGSA,A,3";
    for (int i = 1; i <= 30; ++i) body += "," + std::to_string(i);
    ASSERT_EQ(parse(&fix, sentence(body + ",1.0,1.0,1.0")), NMEA_HANDLED);
    EXPECT_EQ(fix.satellites_used, 12);
    EXPECT_EQ(fix.used[11], 12);
    EXPECT_DOUBLE_EQ(fix.pdop, 13);
}

TEST(NmeaParser, TagMatching) {
    const std::vector<LineCase> cases = {
        {sentence(rmc_a("010101", "010127")), NMEA_HANDLED},
        {sentence("GN" + rmc_a("010101", "010127").substr(2)), NMEA_HANDLED},
        {sentence("BD" + rmc_a("010101", "010127").substr(2)), NMEA_HANDLED},
        // Proprietary Garmin sentence: its own entry, never the RMC handler.
        {sentence("PGRMC,A,218,100,6378137.000,298.257223563,0.0,0.0,0.0,A,3,1,1,4,30"),
         NMEA_IGNORED},
        {sentence("XXGRMC,A,1,2,3,4,5,6,7,8,9"), NMEA_IGNORED},
        {sentence("GPRMCX,010101,A,1,N,1,E,1,1,010127"), NMEA_IGNORED},
        {sentence("RMC,010101,A,1,N,1,E,1,1,010127"), NMEA_IGNORED},
        {sentence("GP"), NMEA_IGNORED},
        {sentence("G"), NMEA_IGNORED},
        {sentence(""), NMEA_IGNORED},
        {"$", NMEA_IGNORED},
        {sentence("GPRMC,010101,A"), NMEA_IGNORED},  // below the minimum field count
        {std::string(200, ','), NMEA_TOO_LONG},
        {"GPRMC,010101,A,1,N,1,E,1,1,010127", NMEA_NOT_SENTENCE},
        {"", NMEA_NOT_SENTENCE},
        {"$" + std::string(163, ','), NMEA_IGNORED},
    };
    expect_results(cases);
}

TEST(NmeaParser, Checksums) {
    std::string good = sentence(rmc_a("010101", "010127"));
    std::string lower = good;
    for (size_t i = good.size() - 2; i < good.size(); ++i) lower[i] = (char)tolower(lower[i]);
    std::string body = "$" + rmc_a("010101", "010127");
    const std::vector<LineCase> cases = {
        {good, NMEA_HANDLED},
        {lower, NMEA_HANDLED},
        {good + "\r\n", NMEA_HANDLED},
        {body, NMEA_HANDLED},  // a sentence without checksum
        {body + "*", NMEA_BAD_CHECKSUM},
        {body + "*1", NMEA_BAD_CHECKSUM},
        {body + "*G1", NMEA_BAD_CHECKSUM},
        {body + "*123", NMEA_BAD_CHECKSUM},
        {good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0"), NMEA_BAD_CHECKSUM},
        // A byte outside printable ASCII anywhere before the line end: once the text was cut
        // there, and the part before it passed as a sentence without a checksum.
        {with_byte(good, 41, '\x11'), NMEA_BAD_CHARACTER},  // the speed's '1', one bit off
        {with_byte(good, 10, '\0'), NMEA_BAD_CHARACTER},
        {with_byte(good, 20, '\x7f'), NMEA_BAD_CHARACTER},
        {with_byte(good, 20, '\xb5'), NMEA_BAD_CHARACTER},
        {with_byte(good, 20, '\t'), NMEA_BAD_CHARACTER},
        {with_byte(good, 6, '\r'), NMEA_BAD_CHARACTER},
        {good + "\x04", NMEA_BAD_CHARACTER},
        {good + "\r\x01\n", NMEA_BAD_CHARACTER},
        {with_byte(body, 41, '\x11'), NMEA_BAD_CHARACTER},
    };
    expect_results(cases);
}

// Without a checksum only a sentence with all its fields counts: a line cut off in a field
// once set the speed from what was left of it.
TEST(NmeaParser, SentenceWithoutChecksumNeedsAllItsFields) {
    const std::vector<LineCase> cases = {
        {"$GNRMC,001053.00,A,4404.14083,N,12118.85886,W,0.", NMEA_IGNORED},
        {"$GNRMC,001053.00,A,4404.14083,N,12118.85886,E,3", NMEA_IGNORED},
        {"$GPRMC,001053.00,A,4404.14083,N,12118.85886,W,0.5,54.7,1911", NMEA_IGNORED},
        {"$GPRMC,001053.00,A,4404.14083,N,12118.85886,W,0.5,54.7,191126,", NMEA_IGNORED},
        {"$GPRMC,001053.00,A,4404.14083,N,12118.85886,W,0.5,54.7,191126,020.3,E", NMEA_HANDLED},
        {"$GPRMC,001053.00,A,4404.14083,N,12118.85886,W,0.5,54.7,191126,,,A", NMEA_HANDLED},
        {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3", NMEA_IGNORED},
        {"$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1", NMEA_HANDLED},
        // The same cut lines with their checksum are what the receiver sent.
        {sentence("GNRMC,001053.00,A,4404.14083,N,12118.85886,W,0."), NMEA_HANDLED},
        {sentence("GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,2.0,1.0,1.5"), NMEA_HANDLED},
    };
    expect_results(cases);
}

// A speed no car reaches is a damaged field: it is refused, the rest of the sentence counts.
TEST(NmeaParser, ImplausibleSpeedIsRefused) {
    struct Case {
        const char* knots;
        double kmh;  // the speed kept, from 10 knots before
    } cases[] = {
        {"99999", 18.52},         {"1e10", 18.52}, {"270.0", 18.52},  // 500.04 km/h
        {"269.9", 269.9 * 1.852}, {"0", 0},        {"-1.0", 18.52},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.knots);
        gps_fix fix;
        gps_fix_clear(&fix);
        ASSERT_EQ(parse(&fix, sentence(rmc_a("101010", "050526"))), NMEA_HANDLED);
        std::string moved =
            "GPRMC,101011,A,3723.2500,N,12158.3416,W," + std::string(c.knots) + ",90.0,050526,,";
        ASSERT_EQ(parse(&fix, sentence(moved)), NMEA_HANDLED);
        EXPECT_NEAR(fix.speed, c.kmh, 1e-9);
        EXPECT_NEAR(fix.latitude, 37.3875, 1e-9);
        EXPECT_EQ(time_of(fix), "10:10:11");
    }
}

TEST(NmeaParser, StatusVoidAndBadFields) {
    gps_fix fix;
    gps_fix_clear(&fix);
    parse(&fix, sentence("GPGSA,A,3,01,02,03,04,,,,,,,,,2.5,1.3,2.1"));
    parse(&fix, sentence(rmc_a("010101", "010127")));
    EXPECT_EQ(fix.mode, 3);
    // Unparseable position and speed fields are skipped one by one.
    ASSERT_EQ(parse(&fix, sentence("GPRMC,010102,A,37x3.2475,N,12158.3416,Q,fast,-,010127,,")),
              NMEA_HANDLED);
    EXPECT_NEAR(fix.latitude, 37.387458333, 1e-9);
    EXPECT_NEAR(fix.longitude, -121.97236, 1e-9);
    EXPECT_NEAR(fix.speed, 18.52, 1e-9);
    EXPECT_EQ(time_of(fix), "01:01:02");
    ASSERT_EQ(parse(&fix, sentence("GPRMC,010103,V,,,,,,,010127,,,N")), NMEA_HANDLED);
    EXPECT_EQ(fix.status, 0);
    EXPECT_EQ(fix.mode, 1);
    EXPECT_EQ(time_of(fix), "01:01:02");
    EXPECT_EQ(parse(&fix, sentence("GPRMC,010104,X,,,,,,,010127,,,N")), NMEA_HANDLED);
    EXPECT_EQ(fix.status, 0);
}

// Number fields read exactly what strtod reads, digit for digit, and refuse what it refuses.
TEST(NmeaParser, NumberFieldsReadAsTheCLibraryReadsThem) {
    const char* good[] = {"77.52",
                          "0.004",
                          "359.99999",
                          "0",
                          "-0.5",
                          "+12.25",
                          ".5",
                          "7.",
                          "0090",
                          "1e2",
                          "123456789012345",
                          "0.12345678901234",
                          "1234567890123456.5",
                          " 3.25"};
    const char* bad[] = {"", ".", "-", "1.2.3", "12a", "0x", "inf", "nan", "1e999"};
    for (const char* t : good) {
        SCOPED_TRACE(t);
        gps_fix fix;
        gps_fix_clear(&fix);
        ASSERT_EQ(parse(&fix, sentence(std::string("GPRMC,010101,A,,,,,1.0,") + t + ",010127,,")),
                  NMEA_HANDLED);
        EXPECT_EQ(fix.track, strtod(t, nullptr));
    }
    for (const char* t : bad) {
        SCOPED_TRACE(t);
        gps_fix fix;
        gps_fix_clear(&fix);
        fix.track = 42;
        parse(&fix, sentence(std::string("GPRMC,010101,A,,,,,1.0,") + t + ",010127,,"));
        EXPECT_EQ(fix.track, 42);
    }
}

// The fix time and the weekday and year-day agree with the C library's UTC conversion.
TEST(NmeaParser, FixTimeMatchesTheCalendar) {
    for (const char* d : {"010100", "290200", "010300", "311299", "280226", "010326", "290228",
                          "311228", "150627", "311299"}) {
        gps_fix fix;
        gps_fix_clear(&fix);
        ASSERT_EQ(parse(&fix, sentence(rmc_a("235958.25", d))), NMEA_HANDLED) << d;
        struct tm tm = fix.utc;
        time_t t = timegm(&tm);
        EXPECT_EQ(fix.fix_time, (double)t + 0.25) << d;
        EXPECT_EQ(fix.utc.tm_wday, tm.tm_wday) << d;
        EXPECT_EQ(fix.utc.tm_yday, tm.tm_yday) << d;
    }
}
