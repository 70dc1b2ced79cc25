// The coding half of the simulated JPEG encoder: what the block writes after the header area
// for one started picture (SOS, the entropy-coded MCUs with restart markers, EOI), from its
// registers, the uploaded tables and the planes in simulated physical memory. Rotation and
// mirror are not modelled (the picture is coded as it lies).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::sim {

struct JpegCoderInput {
    const uint32_t* regs;                  // the register file, indexed by offset / 4
    const std::vector<uint32_t>* huffman;  // the Huffman upload (536 words)
    const std::vector<uint32_t>* quant;    // three quantiser uploads of 64 words
};

// The coded bytes, or false with why (planes or buffer outside memory, a symbol without a
// code, no room before the buffer's end).
bool jpeg_code_picture(const JpegCoderInput& in, std::vector<uint8_t>* out, std::string* why);

}  // namespace zr::sim
