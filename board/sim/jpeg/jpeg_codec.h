// The SoC's JPEG encoder as far as the recorder's codec layer drives it: its register window
// (/dev/mem mapped at JPU_REG_PHYS, JPU_REG_SIZE bytes; no other part of /dev/mem exists
// here) and its clock switch (/dev/clockctrl). The model keeps every register write in order,
// takes the Huffman and quantiser uploads, and codes a started picture from simulated physical
// memory (jpeg_coder.h) into the bitstream buffer after the header area. The picture stays busy
// for a number of status reads, then the block is idle with the write pointer past the coded
// bytes, or shows its error bit (the planes or the buffer outside memory, a full buffer, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zr::sim {

void register_jpeg_codec(void);

struct JpegCodecBehaviour {
    int busy_reads = 2;  // status reads that still see the picture busy
    bool hang = false;   // stays busy until its busy bits are cleared
    bool error = false;  // ends with the error bit whatever the picture
};

struct JpegCodecState {
    bool clock_on = false;
    int windows = 0;  // register windows mapped
    int starts = 0;   // pictures started
    int starts_without_clock = 0;
    std::string last_error;  // why the last picture failed ("" when it was coded)
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // (offset, value), in order
    std::vector<uint32_t> huffman;                      // the last Huffman upload
    std::vector<uint32_t> quant[3];                     // the last quantiser upload per component
    uint32_t regs_at_start[0x240 / 4] = {};             // registers when the last picture started
};

// Sets what the next pictures do, and empties the record.
void jpeg_codec_reset(const JpegCodecBehaviour& b = JpegCodecBehaviour());
JpegCodecState jpeg_codec_state(void);

}  // namespace zr::sim
