// Test helper: NMEA sentences with their checksum.
#pragma once

#include <cstdio>
#include <string>

namespace gps_test {

// "$" + body + "*HH" with the exclusive or of the body's characters.
inline std::string sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= (unsigned char)c;
    char cs[8];
    snprintf(cs, sizeof cs, "*%02X", sum);
    return "$" + body + cs;
}

// An RMC body with status A at `hhmmss` on `ddmmyy`.
inline std::string rmc_a(const std::string& hhmmss, const std::string& ddmmyy,
                         const std::string& knots = "10.0") {
    return "GPRMC," + hhmmss + ",A,3723.2475,N,12158.3416,W," + knots + ",90.0," + ddmmyy + ",,";
}

}  // namespace gps_test
