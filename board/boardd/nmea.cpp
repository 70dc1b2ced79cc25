/*
 * Formats a simulated receiver's state as NMEA text, one burst per report. Small helpers produce
 * the time, date and coordinate fields, each sentence function joins them into a body, and
 * nmea_sentence frames that body with its checksum. The satellites are a fixed table, so the count
 * in GGA, the PRNs in GSA and the details in GSV agree. Losing the fix empties or downgrades
 * fields but keeps the sentences coming.
 */
#include "nmea.h"

#include <cmath>
#include <cstdio>

namespace zr::board {

namespace {

// The sky the receiver sees: PRN, elevation, azimuth, SNR.
struct Satellite {
    int prn, elevation, azimuth, snr;
};
const Satellite kSky[] = {{2, 61, 45, 44},   {5, 34, 120, 41},  {9, 72, 300, 46},
                          {12, 18, 210, 33}, {15, 45, 250, 40}, {21, 27, 80, 37},
                          {25, 55, 160, 43}, {29, 12, 330, 30}};
constexpr int kSkyCount = int(sizeof kSky / sizeof kSky[0]);

std::string hhmmss(time_t t) {
    tm g;
    gmtime_r(&t, &g);
    char b[16];
    snprintf(b, sizeof b, "%02d%02d%02d.00", g.tm_hour, g.tm_min, g.tm_sec);
    return b;
}

std::string ddmmyy(time_t t) {
    tm g;
    gmtime_r(&t, &g);
    char b[40];
    // tm_mon counts from 0 and tm_year from 1900, so 2024 is 124 and prints as 24.
    snprintf(b, sizeof b, "%02d%02d%02d", g.tm_mday, g.tm_mon + 1, g.tm_year % 100);
    return b;
}

}  // namespace

// The body comes without "$" and "*", because the checksum is the XOR of just the characters
// between them.
std::string nmea_sentence(const std::string& body) {
    unsigned cs = 0;
    for (unsigned char c : body) cs ^= c;
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", cs & 0xFF);
    return "$" + body + tail;
}

std::string nmea_coordinate(double degrees, bool latitude) {
    double a = std::fabs(degrees);
    int whole = int(a);
    double minutes = (a - whole) * 60.0;
    if (minutes >= 59.99995) {  // would print as 60.0000
        ++whole;
        minutes = 0;
    }
    char b[32];
    snprintf(b, sizeof b, latitude ? "%02d%07.4f,%c" : "%03d%07.4f,%c", whole, minutes,
             latitude ? (degrees < 0 ? 'S' : 'N') : (degrees < 0 ? 'W' : 'E'));
    return b;
}

// Without a fix, time and date are still sent with status V, and the position, speed and track
// fields stay empty. Speed goes out in knots: 100 km/h / 1.852 prints as 54.0.
std::string nmea_rmc(const GpsFixState& s) {
    if (!s.fix)
        return nmea_sentence("GPRMC," + hhmmss(s.utc) + ",V,,,,,,," + ddmmyy(s.utc) + ",,,N");
    char b[128];
    snprintf(b, sizeof b, "GPRMC,%s,A,%s,%s,%.1f,%.1f,%s,,,A", hhmmss(s.utc).c_str(),
             nmea_coordinate(s.pos.lat, true).c_str(), nmea_coordinate(s.pos.lon, false).c_str(),
             s.speed_kmh / 1.852, s.track_deg, ddmmyy(s.utc).c_str());
    return nmea_sentence(b);
}

std::string nmea_gga(const GpsFixState& s) {
    if (!s.fix) return nmea_sentence("GPGGA," + hhmmss(s.utc) + ",,,,,0,00,99.9,,M,,M,,");
    char b[128];
    snprintf(b, sizeof b, "GPGGA,%s,%s,%s,1,%02d,0.9,38.5,M,19.6,M,,", hhmmss(s.utc).c_str(),
             nmea_coordinate(s.pos.lat, true).c_str(), nmea_coordinate(s.pos.lon, false).c_str(),
             kSkyCount);
    return nmea_sentence(b);
}

std::string nmea_gsa(const GpsFixState& s) {
    std::string body = s.fix ? "GPGSA,A,3" : "GPGSA,A,1";
    // The sentence has twelve satellite slots whatever the count; with a fix the table fills eight
    // and the others stay empty, which keeps the fields after them in place.
    for (int i = 0; i < 12; ++i) {
        body += ",";
        if (s.fix && i < kSkyCount) {
            char b[8];
            snprintf(b, sizeof b, "%02d", kSky[i].prn);
            body += b;
        }
    }
    body += s.fix ? ",1.6,0.9,1.3" : ",99.9,99.9,99.9";
    return nmea_sentence(body);
}

std::vector<std::string> nmea_gsv(const GpsFixState& s) {
    std::vector<std::string> out;
    // Rounds up, four satellites to a sentence: (8 + 3) / 4 = 2.
    int total = (kSkyCount + 3) / 4;
    for (int part = 0; part < total; ++part) {
        char b[128];
        int n = snprintf(b, sizeof b, "GPGSV,%d,%d,%02d", total, part + 1, kSkyCount);
        for (int i = part * 4; i < kSkyCount && i < part * 4 + 4; ++i) {
            const Satellite& sat = kSky[i];
            // Without a fix the satellites are in view but too weak to use.
            n += snprintf(b + n, sizeof b - size_t(n), ",%02d,%02d,%03d,%02d", sat.prn,
                          sat.elevation, sat.azimuth, s.fix ? sat.snr : sat.snr / 4);
        }
        // A full sentence body here is 12 characters plus four groups of 13, 64 in all, well
        // inside b.
        out.push_back(nmea_sentence(b));
    }
    return out;
}

std::string nmea_report(const GpsFixState& s) {
    std::string out = nmea_rmc(s) + nmea_gga(s) + nmea_gsa(s);
    for (const auto& g : nmea_gsv(s)) out += g;
    return out;
}

}  // namespace zr::board
