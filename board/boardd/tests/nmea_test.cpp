/*
 * Sentences built from a GPS fix are taken apart again as a reader would do it: framing and
 * checksum are checked first, then the fields are split at the commas and compared by position.
 * The sentence tests start from one sample fix and change it where they need a receiver without a
 * fix. The remaining tests check how coordinates are rounded into text and how a route turns
 * distance travelled into a position and a bearing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "nmea.h"
#include "route.h"

using namespace zr::board;

namespace {

// Empty fields are kept, the last one included, so "V,," gives three fields. The tests index
// fields by position and count them, which would go wrong if empty ones were dropped.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Checks framing and checksum; returns the fields (tag first).
std::vector<std::string> checked_fields(const std::string& sentence) {
    // The checks here are EXPECTs because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_EQ(sentence.front(), '$');
    EXPECT_EQ(sentence.substr(sentence.size() - 2), "\r\n");
    size_t star = sentence.find('*');
    EXPECT_NE(star, std::string::npos);
    unsigned cs = 0;
    // The checksum is the XOR of the characters between '$' and '*', with both of these left out.
    for (size_t i = 1; i < star; ++i) cs ^= uint8_t(sentence[i]);
    EXPECT_EQ(strtoul(sentence.substr(star + 1, 2).c_str(), nullptr, 16), cs) << sentence;
    EXPECT_LE(sentence.size(), 164u);
    return split(sentence.substr(1, star - 1), ',');
}

// The recorder's ddmm.mmmm conversion.
double reader_degrees(const std::string& v, const std::string& hemi) {
    double x = atof(v.c_str());
    // The part above the hundreds is whole degrees and the rest is minutes. 3723.2475 gives 37 and
    // 0.232475, and 0.232475 * 100 / 60 adds 0.387458 degrees.
    double d = std::floor(x / 100) + (x / 100 - std::floor(x / 100)) * 100 / 60;
    return hemi == "S" || hemi == "W" ? -d : d;
}

GpsFixState sample_state() {
    GpsFixState s;
    s.utc = 1395705599;  // 2014-03-24 23:59:59 UTC
    s.pos = {37.387458333, -121.97236};
    // Exactly 10 knots, the unit in which the RMC sentence carries speed.
    s.speed_kmh = 18.52;
    s.track_deg = 90;
    return s;
}

}  // namespace

TEST(Nmea, RmcCarriesTimePositionSpeedAndDate) {
    auto f = checked_fields(nmea_rmc(sample_state()));
    ASSERT_EQ(f.size(), 13u);
    EXPECT_EQ(f[0], "GPRMC");
    EXPECT_EQ(f[1], "235959.00");
    EXPECT_EQ(f[2], "A");
    EXPECT_EQ(f[3] + "," + f[4], "3723.2475,N");
    EXPECT_EQ(f[5] + "," + f[6], "12158.3416,W");
    EXPECT_NEAR(reader_degrees(f[3], f[4]), 37.387458333, 1e-6);
    EXPECT_NEAR(reader_degrees(f[5], f[6]), -121.97236, 1e-6);
    EXPECT_NEAR(atof(f[7].c_str()) * 1.852, 18.52, 0.1);
    EXPECT_EQ(f[8], "90.0");
    EXPECT_EQ(f[9], "240314");
}

TEST(Nmea, WithoutFixEverySentenceSaysSo) {
    GpsFixState s = sample_state();
    s.fix = false;
    auto rmc = checked_fields(nmea_rmc(s));
    EXPECT_EQ(rmc[2], "V");
    EXPECT_EQ(rmc[3], "");
    // The fields are emptied rather than left out, so the later ones, such as the date at index 9,
    // keep their places.
    EXPECT_GE(rmc.size(), 10u);
    auto gga = checked_fields(nmea_gga(s));
    EXPECT_EQ(gga[6], "0");
    auto gsa = checked_fields(nmea_gsa(s));
    EXPECT_EQ(gsa[2], "1");
}

TEST(Nmea, GgaGsaGsvLayouts) {
    GpsFixState s = sample_state();
    auto gga = checked_fields(nmea_gga(s));
    EXPECT_EQ(gga.size(), 15u);
    EXPECT_EQ(gga[6], "1");
    EXPECT_EQ(gga[9], "38.5");
    auto gsa = checked_fields(nmea_gsa(s));
    EXPECT_EQ(gsa.size(), 18u);  // 12 satellite slots, so the recorder takes it
    EXPECT_EQ(gsa[2], "3");
    EXPECT_EQ(gsa.back(), "1.3");
    auto gsv = nmea_gsv(s);
    ASSERT_EQ(gsv.size(), 2u);
    for (size_t i = 0; i < gsv.size(); ++i) {
        auto f = checked_fields(gsv[i]);
        // Four leading fields (tag, sentence count, sentence number, satellites in view) and four
        // fields for each of four satellites. Index 6 is the first satellite's azimuth.
        EXPECT_EQ(f.size(), 4u + 16u);
        EXPECT_EQ(f[2], std::to_string(i + 1));
        EXPECT_NE(f[6], "000");  // an azimuth, so a reader counts the set
    }
    std::string all = nmea_report(s);
    EXPECT_EQ(all.rfind("$GPRMC", 0), 0u);
}

TEST(Nmea, CoordinatesRoundAtTheMinute) {
    // The minutes are 59.99999994 and round up to 60.0000, which has to carry into the degrees:
    // 1100.0000, not 1060.0000.
    EXPECT_EQ(nmea_coordinate(10.999999999, true), "1100.0000,N");
    // With zero whole degrees, only the hemisphere letter can carry the sign.
    EXPECT_EQ(nmea_coordinate(-0.5, true), "0030.0000,S");
    EXPECT_EQ(nmea_coordinate(7.25, false), "00715.0000,E");
}

TEST(Route, AdvancesAtSpeedAndTurnsBackAtTheEnd) {
    Route r({{37.0, 127.0}, {37.0, 127.01}});  // about 888 m due east
    double leg = distance_m({37.0, 127.0}, {37.0, 127.01});
    EXPECT_NEAR(leg, 888, 5);
    EXPECT_NEAR(r.track_deg(), 90, 0.01);
    r.advance(80 / 3.6 * 10);  // 10 s at 80 km/h
    EXPECT_NEAR(distance_m({37.0, 127.0}, r.position()), 222.2, 0.5);
    // The route was 222.2 m along, so a full leg more runs 222.2 m past the end, and that rest is
    // walked back from the far point on the opposite bearing.
    r.advance(leg);  // past the end and back
    EXPECT_NEAR(distance_m({37.0, 127.01}, r.position()), 222.2, 0.5);
    EXPECT_NEAR(r.track_deg(), 270, 0.01);
    Route still({{37.0, 127.0}, {37.0, 127.0}});
    // Both points coincide, so no leg can use up the distance; the call must still return.
    still.advance(1000);  // a one-point route keeps its place
    EXPECT_DOUBLE_EQ(still.position().lat, 37.0);
}
