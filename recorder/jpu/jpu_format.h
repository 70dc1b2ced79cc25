// What the layer derives from a picture format (JPU_FMT_*).
#pragma once

struct jpu_format_info {
    int components;        // 3, or 1 for monochrome
    int h, v;              // luma sampling factors
    int blocks;            // 8x8 blocks per MCU
    int align_w, align_h;  // MCU size in pixels
    int chroma_div;        // luma width / chroma width (0: no chroma planes)
};

// Null for a format outside the list.
const jpu_format_info* jpu_format(int format);
