// Layout of the encoder's output memory (the encoded-frame queue), shared by the encoder
// driver that writes it and the recorder that reads it.
#pragma once

#include <cstdint>

enum : uint32_t {
    FQ_MAP_SIZE = 0x2D00000,   // whole mapping of the encoder device
    FQ_DATA_SIZE = 0x2C00000,  // data area: units (FSH + payload) stored contiguously
    FQ_CTRL = 0x2C00000,       // control words follow the data area
    FQ_WRITE_IDX = FQ_CTRL + 0x00,  // offset where the next unit is written
    FQ_PUSH_ID = FQ_CTRL + 0x04,    // index of the next descriptor (0..9999)
    FQ_RESERVED = FQ_CTRL + 0x08,
    FQ_VAILD_END = FQ_CTRL + 0x0C,  // index of the oldest descriptor whose data is valid
    FQ_END_OFFSET = FQ_CTRL + 0x10, // a unit starting below it may be written, the next wraps
    FQ_LOOP = FQ_CTRL + 0x14,       // descriptor cycle 1 or 2, toggled when push_id wraps
    FQ_DESC = FQ_CTRL + 0x18,       // descriptor table
    FQ_DESC_COUNT = 10000,
    FQ_DESC_SIZE = 20,              // vop, gop, loop, data_offset, data_size (32-bit each)
};

static_assert(FQ_DESC + FQ_DESC_COUNT * FQ_DESC_SIZE <= FQ_MAP_SIZE, "descriptors fit");

struct FqDesc {
    uint32_t vop;
    uint32_t gop;
    uint32_t loop;  // cycle in which it was written; 0 = never
    uint32_t data_offset;
    uint32_t data_size;
};
static_assert(sizeof(FqDesc) == FQ_DESC_SIZE, "descriptor is 20 bytes");
