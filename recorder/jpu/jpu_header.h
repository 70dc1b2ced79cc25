// The JPEG header the encoder's pictures start with: SOI, APP9, DRI, DQT, DHT and SOF0 (the
// encoder itself writes SOS, the entropy-coded data and EOI).
#pragma once

#include <cstddef>
#include <cstdint>

struct jpu_header_layout {
    int format;  // JPU_FMT_*
    int width, height;
    int rotation;  // quarter turns: 1 and 3 swap the frame's width and height
    int quality_level, table_set;
    int restart_interval;  // 0: no DRI segment
    uint16_t app9_value;
    int app9;  // write the APP9 segment
};

// Writes the header into buf; its length, or 0 when it does not fit in size bytes (nothing
// then counts as written) or the layout is out of range.
size_t jpu_write_header(const jpu_header_layout& l, uint8_t* buf, size_t size);
