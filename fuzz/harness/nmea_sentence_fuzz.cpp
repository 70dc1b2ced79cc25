// The factory screen's NMEA sentence reader: one line of the GPS receiver's serial data at a
// time into the same fix record, as the screen reads them.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screens/product/product_nmea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GpsFixRecord rec;
    memset(&rec, 0, sizeof rec);
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        parseNmeaSentence(line.c_str(), &rec);
        pos = end + 1;
        // The count of satellites in view indexes the tables (GGA's count of those used is
        // the receiver's own number, shown only).
        if (rec.satellitesInView < 0 || rec.satellitesInView > GPS_PRODUCT_MAX_SATELLITES) abort();
    }
    if (std::isfinite(rec.fix.latitude) && std::isfinite(rec.fix.longitude))
        (void)geoidSeparation(rec.fix.latitude, rec.fix.longitude);
    return 0;
}
