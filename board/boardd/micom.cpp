/*
 * Encodes the simulated power state into the microcontroller's status frame, with both
 * measurements clamped to what their words can hold and sent high byte first.
 */
#include "micom.h"

#include <algorithm>
#include <cmath>

#include "frames.h"

namespace zr::board {

uint16_t micom_temperature_word(double celsius) {
    // The limits are -4096 and 4095 steps, the 13-bit range; 35 degrees is 1120 steps, shifted to
    // 0x2300.
    long steps = std::lround(std::clamp(celsius, -128.0, 127.96875) * 32.0);
    return uint16_t(uint16_t(int16_t(steps)) << 3);
}

uint16_t micom_voltage_word(double volts) {
    double raw = std::round((volts - 0.94f) / 0.02944f);
    return uint16_t(std::clamp(raw, 0.0, 65535.0));
}

std::array<uint8_t, 7> micom_status_frame(const MicomState& s) {
    uint8_t bits = 0;
    if (s.ignition) bits |= MICOM_STATUS_ACC;
    if (s.supply) bits |= MICOM_STATUS_JACK;
    if (s.key) bits |= MICOM_STATUS_KEY;
    uint16_t t = micom_temperature_word(s.temperature_c);
    uint16_t v = micom_voltage_word(s.volts);
    std::array<uint8_t, 7> f = {MICOM_STATUS_ID, bits, uint8_t(t >> 8), uint8_t(t), uint8_t(v >> 8),
                                uint8_t(v),      0};
    // Summed last, over the six finished bytes: the default state gives 43 C0 23 00 01 B5 DC.
    f[6] = sum8(f.data(), 6);
    return f;
}

}  // namespace zr::board
