// The power microcontroller as the main processor sees it on its UART: 4-byte command
// frames in (0x32, command, argument, sum), 7-byte status frames out (0x43, ...).
#pragma once

#include <array>
#include <cstdint>

namespace zr::board {

enum : uint8_t {
    MICOM_CMD_ID = 0x32,
    MICOM_STATUS_ID = 0x43,
    MICOM_CMD_STATUS = 0x01,
    MICOM_CMD_RESET = 0x02,
    MICOM_CMD_POWEROFF = 0x03,
    MICOM_CMD_TEMP_POWEROFF = 0x05,
    MICOM_STATUS_ACC = 0x80,
    MICOM_STATUS_JACK = 0x40,
    MICOM_STATUS_KEY = 0x10,
};

struct MicomState {
    bool ignition = true;
    bool supply = true;
    bool key = false;
    double temperature_c = 35.0;
    double volts = 13.8;
};

// Temperature word: upper 13 bits, two's complement, 1/32 degree steps.
uint16_t micom_temperature_word(double celsius);
// Voltage word as the reader converts it back: raw * 0.02944 + 0.94 volts.
uint16_t micom_voltage_word(double volts);
std::array<uint8_t, 7> micom_status_frame(const MicomState& s);

}  // namespace zr::board
