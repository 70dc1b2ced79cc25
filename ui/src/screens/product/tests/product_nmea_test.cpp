/*
 * Tests the NMEA parser against outside references, pynmea2 and the platform's timegm, and then
 * against fixed masks and values for damaged, partial and oversized sentences. The helpers give
 * each sentence a correct checksum and a year counted from the build year, because the parser
 * refuses implausible years and fixed dates would go stale. The last test runs ProductGps on a
 * FIFO in a temporary board tree and reads the logged clock commands. Records come from fresh(),
 * as the parser needs them zeroed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_contract.h"
#include "board_fixture.h"
#include "nmea_check.h"
#include "screens/product/product_gps.h"
#include "screens/product/product_nmea.h"

namespace {

std::string sentence(const std::string& body) {
    unsigned sum = 0;
    // The checksum is the XOR of the characters between the dollar sign and the star; the cast
    // keeps a negative char from setting higher bits.
    for (char c : body) sum ^= (unsigned char)c;
    char cs[8];
    snprintf(cs, sizeof cs, "*%02X", sum);
    return "$" + body + cs;
}

// Two-digit year relative to the build: with a build year of 2026, an offset of 1 gives "27". The
// remainder and the leading zero keep it at two digits across a century.
std::string yy(int offset) {
    char b[4];
    snprintf(b, sizeof b, "%02d", (nmea_build_year() + offset) % 100);
    return b;
}

std::string rmc(const std::string& talker, const std::string& time, const std::string& date) {
    // Twelve fields with the tag, exactly what the parser asks of an RMC without a checksum.
    return talker + "RMC," + time + ",A,4807.038,N,01131.000,W,022.4,084.4," + date + ",003.1,W";
}

GpsFixRecord fresh() {
    // A zero tm_year tells the parser that the year is not known yet.
    GpsFixRecord r;
    memset(&r, 0, sizeof r);
    return r;
}

// pynmea2's reading of each line, one output line per input line.
std::vector<std::string> oracle(const std::vector<std::string>& lines) {
    // The lines go through files, and the answers come back in the same order, so the caller can
    // pair them by index. A script that fails is reported by its exit status.
    std::string dir = zr::testing::make_temp_dir("nmea_oracle");
    zr::testing::write_file(dir + "/in", [&] {
        std::string s;
        for (auto& l : lines) s += l + "\n";
        return s;
    }());
    std::string cmd = "/usr/bin/python3 '" + zr::testing::source_dir() +
                      "/ui/src/screens/product/tests/nmea_oracle.py' < '" + dir + "/in' > '" + dir +
                      "/out'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    std::vector<std::string> out;
    std::istringstream in(zr::testing::read_file(dir + "/out"));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

// Each sentence against pynmea2 and calendar.timegm: what one takes the other takes, with the
// same time and position; what pynmea2 refuses never sets the time here.
TEST(ProductNmea, AgreesWithPynmea2) {
    const std::string d = "2902" + yy(2);  // 29 February only in a leap year
    std::vector<std::string> lines = {
        sentence(rmc("GP", "123519", "2303" + yy(1))),
        sentence(rmc("GN", "235959.75", "3112" + yy(3))),
        sentence(rmc("GP", "000000", "0103" + yy(4))),
        sentence("GPZDA,201530.50,04,07," + std::to_string(nmea_build_year() + 1) + ",00,00"),
        sentence(rmc("GP", "123519", "2303" + yy(1))).substr(0, 60),  // cut, no checksum
        sentence(rmc("GP", "123519", "2303" + yy(1))) + "0",          // three checksum digits
    };
    std::string bad = sentence(rmc("GP", "123519", "2303" + yy(1)));
    // Index 10 is the fifth digit of the time, so 123519 becomes 123719. That is still a valid
    // time, and only the checksum shows the damage.
    bad[10] = '7';  // one digit changed under the checksum
    lines.push_back(bad);
    auto want = oracle(lines);
    ASSERT_EQ(want.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        GpsFixRecord r = fresh();
        int mask = parseNmeaSentence(lines[i].c_str(), &r);
        // An answer holds a verdict, a time stamp or "-", and then a latitude and longitude if the
        // sentence has them. ZDA has none, so its position is not compared.
        std::istringstream w(want[i]);
        std::string verdict, stamp;
        w >> verdict >> stamp;
        if (verdict == "BAD" || stamp == "-") {
            EXPECT_FALSE(mask & NMEA_TIME) << want[i];
            continue;
        }
        ASSERT_TRUE(mask & NMEA_TIME) << want[i];
        EXPECT_DOUBLE_EQ(r.fix.time, std::stod(stamp));
        double lat, lon;
        if (w >> lat >> lon) {
            EXPECT_NEAR(r.fix.latitude, lat, 1e-9);
            EXPECT_NEAR(r.fix.longitude, lon, 1e-9);
        }
    }
}

// The Gregorian seconds of broken-down times, against the platform's own UTC conversion.
TEST(ProductNmea, EpochSecondsMatchTimegm) {
    struct Case {
        int y, mon, d, h, m, s;
    } cases[] = {{2016, 1, 28, 0, 0, 0},  {2016, 1, 29, 23, 59, 59}, {2016, 2, 1, 0, 0, 0},
                 {2000, 1, 29, 12, 0, 0}, {2100, 1, 28, 0, 0, 0},    {2024, 11, 31, 23, 59, 59},
                 {2027, 14, 1, 0, 0, 0},  {2026, 0, 32, 0, 0, 0}};
    for (const Case& c : cases) {
        struct tm tm = {};
        tm.tm_year = c.y - 1900;
        tm.tm_mon = c.mon;
        tm.tm_mday = c.d;
        tm.tm_hour = c.h;
        tm.tm_min = c.m;
        tm.tm_sec = c.s;
        // timegm normalises its argument in place, so it gets a copy and `tm` keeps the values
        // under test.
        struct tm copy = tm;
        EXPECT_EQ(utcToEpochSeconds(tm), (double)timegm(&copy)) << c.y << "-" << c.mon;
    }
}

TEST(ProductNmea, YearIsYearsSince1900) {
    GpsFixRecord r = fresh();
    ASSERT_TRUE(parseNmeaSentence(sentence(rmc("GP", "123519", "2303" + yy(1))).c_str(), &r) &
                NMEA_TIME);
    EXPECT_EQ(r.date.tm_year, nmea_build_year() + 1 - 1900);
    EXPECT_EQ(r.date.tm_mon, 2);
    EXPECT_STREQ(r.tag, "RMC");
    r = fresh();
    // The two trailing commas add empty fields, bringing the sentence to the seven that ZDA
    // requires.
    std::string zda = sentence("GPZDA,010203,09,10," + std::to_string(nmea_build_year()) + ",,");
    ASSERT_TRUE(parseNmeaSentence(zda.c_str(), &r) & NMEA_TIME);
    EXPECT_EQ(r.date.tm_year, nmea_build_year() - 1900);
    EXPECT_EQ(r.date.tm_mday, 9);
}

// Sentences that must not give the time, or that must change nothing.
TEST(ProductNmea, DamagedAndPartialSentencesAreRefused) {
    const std::string gga =
        sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    // The whole mask is compared, so an extra bit fails a case just as a missing one does. The GGA
    // case has no NMEA_TIME because a fresh record has no year; its climb is reported but is 0.
    struct Case {
        std::string line;
        int mask;  // expected result
    } cases[] = {
        {gga, NMEA_STATUS | NMEA_LATLON | NMEA_ALTITUDE | NMEA_MODE | NMEA_CLIMB},  // no year
        {sentence("GPRMC,123519,V,,,,,,," + std::string("2303") + yy(1) + ",,"), NMEA_TAKEN},
        {sentence(rmc("GP", "12a519", "2303" + yy(1))), NMEA_INVALID},     // not a digit
        {sentence(rmc("GP", "126019", "2303" + yy(1))), NMEA_INVALID},     // minute 60
        {sentence(rmc("GP", "123519", "3002" + yy(1))), NMEA_INVALID},     // 30 February
        {sentence(rmc("GP", "123519", "2303" + yy(-1))), NMEA_INVALID},    // before the build
        {sentence(rmc("GP", "123519", "2303" + yy(21))), NMEA_INVALID},    // too far ahead
        {"$GPRMC,123519,A\x01,4807.038", NMEA_INVALID},                    // control character
        {"$GP" + std::string(162, ','), NMEA_TAKEN},                       // 165 characters
        {sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,2.5,1.3"), NMEA_TAKEN},  // 16 fields
        {sentence("GPXYZ,1,2"), 0},
        // Checked, but cut after the speed: no track field to read.
        {sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4"),
         NMEA_LATLON | NMEA_SPEED | NMEA_STATUS | NMEA_MODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        GpsFixRecord r = fresh();
        GpsFixRecord before = r;
        EXPECT_EQ(parseNmeaSentence(c.line.c_str(), &r), c.mask);
        // Later sentences build their time on the stored date, so a refused one must leave it
        // exactly as it was.
        if (c.mask == NMEA_INVALID || c.mask == NMEA_TAKEN || c.mask == 0) {
            EXPECT_EQ(memcmp(&r.date, &before.date, sizeof r.date), 0);
        }
    }
}

// GGA and GLL give the time only once RMC or ZDA gave the year.
TEST(ProductNmea, GgaTakesTheTimeAfterTheYear) {
    GpsFixRecord r = fresh();
    ASSERT_TRUE(parseNmeaSentence(sentence(rmc("GP", "123519", "2303" + yy(1))).c_str(), &r) &
                NMEA_TIME);
    const double t0 = r.fix.time;
    // Two seconds after the RMC, with quality 2 and an empty separation field, so this covers the
    // new cycle, the differential status and the fallback to the grid.
    int mask = parseNmeaSentence(
        sentence("GNGGA,123521,4807.038,N,01131.000,E,2,08,0.9,545.4,M,,M,,").c_str(), &r);
    EXPECT_EQ(mask & (NMEA_TIME | NMEA_CYCLE), NMEA_TIME | NMEA_CYCLE);
    EXPECT_DOUBLE_EQ(r.fix.time, t0 + 2);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.fix.mode, 3);
    // The RMC gave no altitude, so the rise is counted from the zero of the fresh record over 2 s.
    EXPECT_DOUBLE_EQ(r.fix.climb, 545.4 / 2);
    EXPECT_NEAR(r.separation, geoidSeparation(r.fix.latitude, r.fix.longitude), 1e-12);
    mask = parseNmeaSentence(sentence("GPGLL,4807.038,N,01131.000,E,123522,A,D").c_str(), &r);
    EXPECT_TRUE(mask & NMEA_TIME);
    EXPECT_EQ(r.status, 2);
    // Past midnight the day goes on.
    parseNmeaSentence(sentence("GPGLL,4807.038,N,01131.000,E,235959,A,A").c_str(), &r);
    // Hour 0 is below the stored 23, which moves the day from 23 to 24 although GLL carries no
    // date.
    parseNmeaSentence(sentence("GPGLL,4807.038,N,01131.000,E,000001,A,A").c_str(), &r);
    EXPECT_EQ(r.date.tm_mday, 24);
}

// Satellite lists stay inside their 20 slots whatever the sentence claims.
TEST(ProductNmea, SatelliteListsAreBounded) {
    GpsFixRecord r = fresh();
    std::string gsa = "GPGSA,A,3";
    // Thirty PRNs against 20 slots: the first 20 are kept, and the precisions are still found
    // because they are counted from the end.
    for (int i = 1; i <= 30; ++i) gsa += "," + std::to_string(i);
    gsa += ",2.5,1.3,2.1";
    // 0x101C00 is NMEA_USED with the HDOP, VDOP and PDOP bits.
    EXPECT_EQ(parseNmeaSentence(sentence(gsa).c_str(), &r), 0x101C00 | NMEA_MODE);
    EXPECT_EQ(r.satellitesUsed, 20);
    EXPECT_EQ(r.usedPrn[19], 20);
    EXPECT_DOUBLE_EQ(r.vdop, 2.1);

    // Six sentences of four satellites and a cut group: 20 stored, the cut one skipped.
    for (int part = 1; part <= 6; ++part) {
        std::string gsv = "GPGSV,6," + std::to_string(part) + ",24";
        // The PRNs run from 4 to 27. The fifth sentence fills slots 16 to 19 with 20 to 23, so
        // slot 19 holds 23 and the sixth sentence finds no room.
        for (int s = 0; s < 4; ++s) gsv += "," + std::to_string(part * 4 + s) + ",40,120,30";
        if (part == 6) gsv += ",99,40";
        int mask = parseNmeaSentence(sentence(gsv).c_str(), &r);
        // Only the sentence that completes the set reports satellites; the five before it are
        // stored but return NMEA_INVALID.
        EXPECT_EQ(mask, part < 6 ? NMEA_INVALID : NMEA_SATELLITES);
    }
    EXPECT_EQ(r.satellitesInView, 20);
    EXPECT_EQ(r.prn[19], 23);
    // Three fields are too few to hold satellites, and such a sentence empties the list kept so
    // far.
    EXPECT_EQ(parseNmeaSentence(sentence("GPGSV,1,1").c_str(), &r), NMEA_INVALID);
    EXPECT_EQ(r.satellitesInView, 0);
    EXPECT_EQ(r.prn[0], 0);
}

TEST(ProductNmea, GeoidGridHoldsItsSurveyedRowsAndClampsOutsideTheGlobe) {
    // The pole rows hold one value throughout, so the longitude makes no difference here.
    EXPECT_DOUBLE_EQ(geoidSeparation(-90, 17), -30);
    EXPECT_DOUBLE_EQ(geoidSeparation(90, -100), 13);
    EXPECT_DOUBLE_EQ(geoidSeparation(0, 80), -102);  // column 26
    // Halfway between columns 26 and 27, so the result is the mean of the two.
    EXPECT_DOUBLE_EQ(geoidSeparation(0, 85), (-102 - 63) / 2.0);
    // Longitude 180 falls on column 36, the last one, which has no neighbour to interpolate with.
    EXPECT_DOUBLE_EQ(geoidSeparation(0, 180), 22);
    EXPECT_DOUBLE_EQ(geoidSeparation(500, 9999), 13);  // clamped, no read outside
    EXPECT_DOUBLE_EQ(geoidSeparation(-500, -9999), -30);
}

// The clock is set once, from the first time fix, to the local conversion plus 9 hours, and
// the hardware clock follows.
TEST(ProductGps, FirstTimeFixSetsTheClockOnce) {
    std::string root = zr::testing::make_board_root("product_gps");
    // With local time equal to UTC, the expected value can be built from timegm further down.
    setenv("TZ", "UTC", 1);
    tzset();
    std::string port = root + zr::board_contract::kGpsPort;
    // mkfifo fails if the path already exists.
    unlink(port.c_str());
    ASSERT_EQ(mkfifo(port.c_str(), 0600), 0);
    // Opening a FIFO for writing only, without blocking, fails while nobody reads it; on Linux
    // O_RDWR succeeds. It also keeps a writer present, so the reader does not meet an end of file
    // once the data is used up.
    int w = open(port.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(w, 0);

    GpsFixRecord r = fresh();
    ProductGps gps(&r);
    ASSERT_TRUE(gps.openGpsPort());
    const std::string first = sentence(rmc("GP", "123519", "2303" + yy(1)));
    // The first line has a time but no year, the second is longer than the 256-byte line buffer,
    // the third should set the clock, and the fourth, a second later, should not set it again.
    std::string feed = sentence("GPGGA,123518,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                       "\r\n" + std::string(300, 'x') + "\n" + first + "\r\n" +
                       sentence(rmc("GP", "123520", "2303" + yy(1))) + "\n";
    ASSERT_EQ(write(w, feed.data(), feed.size()), (ssize_t)feed.size());
    // More polls than the four lines in the feed, and each must return true, including those that
    // find nothing left to read.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(gps.gps_poll(1000));
    EXPECT_TRUE(gps.clockSet());
    close(w);

    GpsFixRecord probe = fresh();
    parseNmeaSentence(first.c_str(), &probe);
    struct tm tm = probe.date;
    // 32400 is 9 hours in seconds.
    const long long want = (long long)timegm(&tm) + 32400;
    std::string clock = zr::testing::read_file(root + "/run/clock.log");
    // rfind from position 0 gives 0 only if the log starts with this text.
    EXPECT_EQ(clock.rfind("set " + std::to_string(want) + " ", 0), 0u) << clock;
    // One line in the log means one setting, although two sentences gave a time.
    EXPECT_EQ(std::count(clock.begin(), clock.end(), '\n'), 1) << clock;
    std::string cmds = zr::testing::read_file(root + "/run/commands.log");
    EXPECT_NE(cmds.find("hwclock -wu"), std::string::npos) << cmds;
}
