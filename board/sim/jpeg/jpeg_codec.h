// The SoC's JPEG encoder as far as the recorder's codec layer drives it: its register window
// (/dev/mem mapped at JPU_REG_PHYS, JPU_REG_SIZE bytes; no other part of /dev/mem exists
// here) and its clock switch (/dev/clockctrl). The model keeps every register write in order,
// takes the Huffman and quantiser uploads, and runs a started picture for a number of status
// reads: busy, then idle with the write pointer past what it "wrote". It does not code the
// picture: tests set how many bytes it reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zr::sim {

void register_jpeg_codec(void);

struct JpegCodecBehaviour {
    int busy_reads = 2;       // status reads that still see the picture busy
    uint32_t output_len = 0;  // bytes written after the header area
    bool hang = false;        // stays busy until its busy bits are cleared
    bool error = false;       // ends with the error bit instead
};

struct JpegCodecState {
    bool clock_on = false;
    int windows = 0;  // register windows mapped
    int starts = 0;   // pictures started
    int starts_without_clock = 0;
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // (offset, value), in order
    std::vector<uint32_t> huffman;                      // the last Huffman upload
    std::vector<uint32_t> quant[3];                     // the last quantiser upload per component
    uint32_t regs_at_start[0x240 / 4] = {};             // registers when the last picture started
};

// Sets what the next pictures do, and empties the record.
void jpeg_codec_reset(const JpegCodecBehaviour& b = JpegCodecBehaviour());
JpegCodecState jpeg_codec_state(void);

}  // namespace zr::sim
