// NMEA 0183 sentences of the GPS receiver: one RMC, GGA, GSA and GSV set per second.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "route.h"

namespace zr::board {

struct GpsFixState {
    time_t utc = 0;  // time of this report
    bool fix = true;
    GeoPoint pos;
    double speed_kmh = 0;
    double track_deg = 0;
};

// "$BODY*CS\r\n" with the exclusive-or checksum of BODY.
std::string nmea_sentence(const std::string& body);
// ddmm.mmmm or dddmm.mmmm with the hemisphere letter as its own field ("3723.2475,N").
std::string nmea_coordinate(double degrees, bool latitude);

std::string nmea_rmc(const GpsFixState& s);
std::string nmea_gga(const GpsFixState& s);
std::string nmea_gsa(const GpsFixState& s);
std::vector<std::string> nmea_gsv(const GpsFixState& s);
// The whole second's output.
std::string nmea_report(const GpsFixState& s);

}  // namespace zr::board
