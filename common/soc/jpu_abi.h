// The SoC's JPEG encoder as the recorder drives it: its register window in physical memory
// (reached through /dev/mem), the clock switch of /dev/clockctrl, the register offsets and the
// layout of the words written to them.
#pragma once

#include <cstdint>

enum : uint32_t {
    JPU_REG_PHYS = 0x75300000u,  // physical address of the register window
    JPU_REG_SIZE = 8192,         // bytes mapped
};

// /dev/clockctrl (opened write-only): the JPEG block's clock.
enum : unsigned long {
    CLOCKCTRL_JPEG_DISABLE = 112,
    CLOCKCTRL_JPEG_ENABLE = 113,
};

// Register offsets from the window's start.
enum : uint32_t {
    JPU_PIC_START = 0x000,   // 1 starts the picture
    JPU_PIC_STATUS = 0x004,  // JPU_STATUS_*; writing bits clears them
    JPU_PIC_ERRMB = 0x010,
    JPU_PIC_SIZE = 0x014,   // aligned height | aligned width << 16
    JPU_PIC_SETMB = 0x018,  // MCU and component word (jpu_mcu_word)
    JPU_PIC_ROT = 0x01C,    // rotation and mirror (jpu_rot_word)
    JPU_PIC_CTRL = 0x020,
    JPU_MCU_INFO = 0x02C,  // the format's MCU code (JPU_FMT_*)
    JPU_OP_INFO = 0x030,   // bit 0: Cb and Cr interleaved in one plane, bit 1: Cr first
    JPU_PIC_Y = 0x034,     // plane addresses
    JPU_PIC_CB = 0x038,
    JPU_PIC_CR = 0x03C,
    JPU_PIC_STRIDE_Y = 0x064,
    JPU_PIC_STRIDE_C = 0x068,
    JPU_HUFF_CTRL = 0x080,  // 3 opens the Huffman upload, 0 ends it
    JPU_HUFF_DATA = 0x088,  // the upload's words (jpu_huff_word), in upload order
    JPU_QMAT_CTRL = 0x090,  // 3 + 64 * component opens a quantiser upload, 64 * component ends it
    JPU_QMAT_DATA = 0x098,  // 64 words: the low words of the component's quantiser entries
    JPU_RST_INTVAL = 0x0B0,
    JPU_BBC_BAS = 0x110,
    JPU_BBC_END = 0x114,
    JPU_GBU_CTRL = 0x140,
    JPU_GBU_BT_PTR = 0x144,
    JPU_GBU_WD_PTR = 0x148,
    JPU_GBU_TT_CNT = 0x14C,
    JPU_BS_END = 0x208,     // bitstream buffer end
    JPU_BS_WR_PTR = 0x20C,  // where the encoder has written up to
    JPU_BS_RD_PTR = 0x210,
    JPU_BS_START = 0x214,
    JPU_BS_INT_ADDR = 0x218,
    JPU_BS_BT_PTR = 0x21C,
    JPU_BS_WD_PTR = 0x22C,
    JPU_BS_PARAM = 0x228,      // (stream endianness & 3) * 2 + 1
    JPU_BS_ENC_START = 0x230,  // where the encoder starts writing (after the header area)
    JPU_BS_FLUSH = 0x238,      // 0 once the output was taken
};

enum : uint32_t {
    JPU_STATUS_BUSY = 0x1,
    JPU_STATUS_BUSY2 = 0x2,  // a second busy bit (the block's bitstream unit)
    JPU_STATUS_ERROR = 0x4,
};

// Bytes before the encoder's first byte: room for the header.
enum { JPU_HEADER_AREA = 600 };

// Picture formats and their MCU codes.
enum { JPU_FMT_420 = 0, JPU_FMT_422 = 1, JPU_FMT_440 = 2, JPU_FMT_444 = 3, JPU_FMT_400 = 4 };

// Huffman upload: AC luminance (256 words), AC chrominance (256), DC luminance (12), DC
// chrominance (12); word i of a table is symbol i's code, length << 16 | code (0: no code).
enum { JPU_HUFF_AC_WORDS = 256, JPU_HUFF_DC_WORDS = 12 };
inline uint32_t jpu_huff_word(int length, uint32_t code) {
    return static_cast<uint32_t>(length) << 16 | (code & 0xFFFF);
}

// Components << 16 | blocks per MCU << 8 | luma horizontal sampling << 4 | luma vertical.
inline uint32_t jpu_mcu_word(int components, int blocks, int h, int v) {
    return static_cast<uint32_t>(components) << 16 | static_cast<uint32_t>(blocks) << 8 |
           static_cast<uint32_t>(h) << 4 | static_cast<uint32_t>(v);
}

// Rotation in quarter turns clockwise (bits 0-1), mirror (bit 2 vertical, bit 3 horizontal),
// bit 4 set when either is on.
inline uint32_t jpu_rot_word(int quarter_turns, int mirror) {
    const uint32_t w =
        (static_cast<uint32_t>(quarter_turns) & 3) | (static_cast<uint32_t>(mirror) & 3) << 2;
    return w ? w | 0x10 : 0;
}
