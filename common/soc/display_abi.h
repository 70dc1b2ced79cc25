// Requests of the SoC's display drivers (/dev/fb0, /dev/overlay, /dev/composite) beyond the
// standard framebuffer ones of <linux/fb.h>, with their argument blocks. Shared by the
// recorder, the GUI framework and the simulated drivers.
#pragma once

#include <stdint.h>

// /dev/fb0
enum : unsigned long {
    ZR_FB_REFRESH = 9,           // no argument (0): push the GUI frame to the LCD
    ZR_FB_OUTPUT_SELECT = 0x21,  // struct zr_fb_output
    ZR_FB_VSYNC_ENABLE = 0x50,   // no argument: LCD vsync on, first step
    ZR_FB_VSYNC_DISABLE = 0x51,  // no argument: LCD vsync off, first step
    ZR_FB_OUTPUT_START = 0x60,   // int* 0 (vsync) or struct zr_fb_output* (composite)
    ZR_FB_OUTPUT_STOP = 0x61,    // as ZR_FB_OUTPUT_START
    ZR_FB_COLORKEY = 0x2100,     // struct zr_fb_colorkey
    ZR_FB_ALPHA_ONOFF = 0x2101,  // int* 0 or 1
    ZR_FB_ALPHA_LEVEL = 0x2102,  // int* level 0..255
};

// Output kinds of struct zr_fb_output.
enum { ZR_FB_OUTPUT_LCD = 0, ZR_FB_OUTPUT_COMPOSITE = 2 };

struct zr_fb_output {
    int32_t kind;    // ZR_FB_OUTPUT_*
    uint8_t enable;  // 1 on composite start
    uint8_t pal;     // PAL flag (0 NTSC)
    uint8_t pad[2];
};

struct zr_fb_colorkey {
    int32_t c0, c1, c2;  // key colour components (R, G, B)
};

// /dev/overlay
enum : unsigned long {
    ZR_OVERLAY_SET_WINDOW = 0x32,  // struct zr_overlay_window
    ZR_OVERLAY_VSYNC = 0x3c,       // no argument: before LCD vsync on
};

struct zr_overlay_window {
    int32_t x, y, width, height, format;
};

// /dev/composite
enum : unsigned long {
    ZR_COMPOSITE_START = 10,  // struct zr_composite_onoff
    ZR_COMPOSITE_INIT = 20,   // struct zr_composite_block
    ZR_COMPOSITE_STOP = 30,   // struct zr_composite_onoff (first byte unused)
};

struct zr_composite_onoff {
    uint8_t start;  // 1 on start
    uint8_t pal;
};

// Words: 0 = 2, 1 = 1, 2 = 720, 3 = h, 4 = 720, 5 = h, 11 = 24, 14 = h, 16 = 720, others 0,
// with h = 576 for PAL, else 480.
enum { ZR_COMPOSITE_BLOCK_WORDS = 17 };
struct zr_composite_block {
    uint32_t word[ZR_COMPOSITE_BLOCK_WORDS];
};

static_assert(sizeof(zr_fb_output) == 8 && sizeof(zr_fb_colorkey) == 12, "fb0 blocks");
static_assert(sizeof(zr_overlay_window) == 20, "overlay window is 20 bytes");
static_assert(sizeof(zr_composite_onoff) == 2 && sizeof(zr_composite_block) == 68,
              "composite blocks");

// The LCD framebuffer: 800 x 480 RGB565, two halves; the GUI draws into the second half.
enum {
    ZR_FB_WIDTH = 800,
    ZR_FB_HEIGHT = 480,
    ZR_FB_BPP = 16,
    ZR_FB_LINE_LENGTH = 1600,
    ZR_FB_SMEM_LEN = 3072000,
};
