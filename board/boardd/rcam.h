// The rear-camera module's controller: takes 6-byte frames (0x66, command, address high,
// address low, value, sum), keeps its registers and answers register reads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zr::board {

enum : uint8_t { RCAM_FRAME_ID = 0x66 };

class RcamModule {
  public:
    // Applies one frame; returns the answer frame for a register read.
    std::optional<std::array<uint8_t, 6>> handle(const uint8_t* frame);
    // What the frame did, for the board log ("write 0x0006 = 0x07").
    static std::string describe(const uint8_t* frame);
    int reg(uint16_t address) const;  // -1 when never written
    int led() const { return led_; }

  private:
    std::map<uint16_t, uint8_t> regs_;
    int led_ = 0;
};

std::array<uint8_t, 6> rcam_frame(uint8_t command, uint16_t address, uint8_t value);

}  // namespace zr::board
