/*
 * Builds, applies and describes 6-byte command frames. handle stores writes in a register map and
 * answers a read through rcam_frame, while describe only formats text and changes nothing. Both
 * expect a pointer to a whole frame.
 */
#include "rcam.h"

#include <cstdio>

#include "frames.h"

namespace zr::board {

std::array<uint8_t, 6> rcam_frame(uint8_t command, uint16_t address, uint8_t value) {
    std::array<uint8_t, 6> f = {RCAM_FRAME_ID,    command, uint8_t(address >> 8),
                                uint8_t(address), value,   0};
    // The last byte is computed from the five before it, so it is filled in after them.
    f[5] = sum8(f.data(), 5);
    return f;
}

std::optional<std::array<uint8_t, 6>> RcamModule::handle(const uint8_t* f) {
    // High byte first: 0x12 then 0x34 gives 0x1234.
    uint16_t address = uint16_t(f[2] << 8 | f[3]);
    switch (f[1]) {
        case 0:
        // Stored just like command 0; only describe words the two differently.
        case 9:
            regs_[address] = f[4];
            break;
        case 1:
            led_ = f[4];
            break;
        case 8: {
            int v = reg(address);
            // A register never written is answered as 0, although reg() reports it as -1.
            return rcam_frame(8, address, uint8_t(v < 0 ? 0 : v));
        }
        default:
            break;  // start-up commands: nothing to keep
    }
    return std::nullopt;
}

int RcamModule::reg(uint16_t address) const {
    auto it = regs_.find(address);
    return it == regs_.end() ? -1 : it->second;
}

std::string RcamModule::describe(const uint8_t* f) {
    char b[64];
    unsigned address = unsigned(f[2] << 8 | f[3]);
    switch (f[1]) {
        case 0:
            snprintf(b, sizeof b, "write 0x%04X = 0x%02X", address, f[4]);
            break;
        case 1:
            snprintf(b, sizeof b, "led %u", f[4]);
            break;
        case 8:
            snprintf(b, sizeof b, "read 0x%04X", address);
            break;
        case 9:
            snprintf(b, sizeof b, "table 0x%04X = 0x%02X", address, f[4]);
            break;
        case 14:
        case 15:
        case 16:
            snprintf(b, sizeof b, "start-up %u", f[1]);
            break;
        default:
            snprintf(b, sizeof b, "command %u", f[1]);
            break;
    }
    return hex_bytes(f, 6) + " " + b;
}

}  // namespace zr::board
