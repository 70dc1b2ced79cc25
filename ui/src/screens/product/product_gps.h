// The factory screen's GPS test: reads NMEA lines from the GPS UART and sets the system clock
// and the hardware clock once, from the first sentence that gives the time.
#pragma once

#include <atomic>

#include "screens/product/product_nmea.h"

class ProductGps {
  public:
    explicit ProductGps(GpsFixRecord* record) : record_(record) {}
    ~ProductGps();

    // Opens the GPS UART: 9600 baud, 8N1, line mode. False when it cannot be opened.
    bool openGpsPort();
    // Reads one line (waiting at most `timeout_ms` for each byte) and acts on it. False when
    // the port has closed or failed, so the caller reopens it.
    bool gps_poll(int timeout_ms = 1000);
    // Acts on one whole line without its line end, as gps_poll does.
    void handleLine(const char* line);
    // Opens the port (250 ms apart until it opens) and polls it until `stop` is set.
    void gpsTestThread(const std::atomic<bool>& stop);

    bool clockSet() const { return gpsClockSet_.load(); }

  private:
    GpsFixRecord* record_;
    int fd_ = -1;
    char line_[256] = {};
    int fill_ = 0;
    std::atomic<int> gpsClockSet_{0};
};
