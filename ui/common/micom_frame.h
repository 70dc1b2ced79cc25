// The power microcontroller's frames on its UART: 4-byte commands to it, 7-byte status frames
// from it. Shared by every program that talks to it; what a program does with a status is its
// own business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t MICOM_FRAME_CMD_ID = 0x32;
constexpr uint8_t MICOM_FRAME_STATUS_ID = 0x43;  // "C"
constexpr size_t MICOM_STATUS_LEN = 7;

enum MicomCommand : uint8_t {
    MICOM_CMD_STATUS = 0x01,
    MICOM_CMD_RESET = 0x02,
    MICOM_CMD_POWEROFF = 0x03,
    MICOM_CMD_TEMP_POWEROFF = 0x05,
};

constexpr uint8_t MICOM_STATUS_ACC = 0x80;   // ignition on
constexpr uint8_t MICOM_STATUS_JACK = 0x40;  // supply present
constexpr uint8_t MICOM_STATUS_KEY = 0x10;   // power key (only with the supply present)
constexpr uint8_t MICOM_STATUS_INVALID = 0xFF;

// The sum of `n` bytes modulo 256.
uint8_t micomChecksum(const uint8_t* bytes, size_t n);
// 0x32, command, argument, checksum.
std::array<uint8_t, 4> micomCommandFrame(uint8_t command, uint8_t argument = 0);

struct MicomStatus {
    bool idOk = false;
    bool checksumOk = false;
    uint8_t bits = MICOM_STATUS_INVALID;
    double temperature = 0;  // degrees Celsius, 1/32 steps
    double voltage = 0;      // measured volts, before the shown-voltage table
    // A frame that may be acted on: right id, right sum, status not 0xFF.
    bool usable() const { return idOk && checksumOk && bits != MICOM_STATUS_INVALID; }
};
MicomStatus micomDecodeStatus(const uint8_t* frame);

// Collects bytes as they come off the line (a UART hands a frame over in pieces) and cuts
// status frames out of them, skipping anything before a frame's 0x43.
class MicomReceiver {
  public:
    static constexpr size_t CAPACITY = 1024;
    // False (and nothing kept) when the bytes would overflow the buffer.
    bool append(const uint8_t* bytes, size_t n);
    // The next 7 bytes that start with 0x43 into `frame`; false while fewer are held. A
    // buffer of 7 or more bytes without any 0x43 is emptied and counted as a failed resync.
    bool next(uint8_t* frame);
    size_t held() const { return buf.size(); }
    // Failed resyncs since the last frame that started at the buffer's start.
    int failures() const { return resyncFailures; }

  private:
    std::vector<uint8_t> buf;
    int resyncFailures = 0;
};
