// The factory screen's own link to the power microcontroller: one status request a second,
// status frames cut out of the byte stream, a clear jack bit switching the device off at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "micom_frame.h"

class ProductMicom {
  public:
    // Called after every good status frame (the screen posts its refresh from it).
    using StatusFn = std::function<void(double temperature, int ignitionOn)>;
    explicit ProductMicom(StatusFn onStatus, int byteGapMs = 30)
        : onStatus_(std::move(onStatus)), byteGapMs_(byteGapMs) {}
    ~ProductMicom();

    // Opens /dev/ttyTCC2 (19200 baud, 8N1, raw, when it is a terminal). False when it cannot.
    bool open();
    // Uses an open descriptor instead (tests); the link closes it.
    void adopt(int fd) { fd_ = fd; }

    // Whole frames under one transmit lock: the link thread's status requests and the `exit`
    // button's power-off were once written from two threads and could interleave.
    void sendMicom(uint8_t command, uint8_t argument = 0);
    void serial_m3poweroff();

    // Checks and applies one status frame; 1 when it was good.
    int m3PackParsing(const uint8_t* frame);
    // Takes bytes read from the port and handles the frames they complete. False when the
    // last frame was bad.
    bool feed(const uint8_t* bytes, size_t n);

    // The link: open (500 ms apart), request, read, parse, pace to a second, until `stop`.
    void threadMain(const std::atomic<bool>& stop);

    bool micomSeen() const { return micomSeen_.load(); }
    int resyncs() const { return receiver_.failures(); }

  private:
    void writeFrame(const uint8_t* bytes, size_t n, int gapUs);

    StatusFn onStatus_;
    int byteGapMs_;
    int fd_ = -1;
    std::mutex tx_;
    MicomReceiver receiver_;
    std::atomic<bool> micomSeen_{false};
};
