// The camera sensors' registers, written below the recorder: the front image settings as six
// front-sensor registers, and the technician's register lists on the card at start-up.
#pragma once

#include <cstdint>
#include <string>

// Front sensor: one {register, value} record of 8 bytes, little-endian, per write to /dev/rio.
struct RioRegWrite {
    uint32_t reg;
    uint32_t value;  // only the low byte counts
};
static_assert(sizeof(RioRegWrite) == 8, "the driver takes 8-byte records");

// Front sensor from /mnt/SD0/HM1375.cfg ("register,value" lines) through /dev/rio. 1 when the
// file was read to its end, 0 when it does not open or a read fails.
int tunning_hm1375();
// Rear sensor from /mnt/SD0/HM0435.cfg (register and value in the 3rd and 4th of at least six
// blank-separated tokens) over the rear-camera UART, 5 ms a register. 1 / 0 as above.
int tunning_hm0435();
// The same reader for the card's /mnt/SD0/NT142.cfg (nothing calls it).
int tunning_nt142();
// One rear-module register, 0x04C1, over the rear-camera UART: 0xAB for type 0, 0x07 for 1,
// 0x39 for 2, 0x00 for any other; the first two arguments are ignored (nothing calls it).
void rcamInitWrite(int, int, int type);
// The front image settings (indexes 0..2) as six registers; always 1. An index outside the
// table writes nothing.
int set_hm1375(int sharp, int shade, int bright);

// How a tuning file's lines are read: the byte that separates tokens, the tokens a line needs,
// and which two (from 0) hold the register and the value.
struct TuningFormat {
    char separator;
    size_t minTokens;
    size_t regToken, valueToken;
};
inline constexpr TuningFormat kFrontTuning{',', 2, 0, 1};
inline constexpr TuningFormat kRearTuning{' ', 6, 2, 3};

enum class TuningLine {
    Skip,   // comment, blank or too few tokens
    Bad,    // the register or the value is not a hexadecimal number
    Write,  // `reg` and `value` hold the register write
};
// One line without its line feed (a carriage return stays part of it).
TuningLine parseTuningLine(const std::string& line, const TuningFormat& format, uint32_t* reg,
                           uint8_t* value);
