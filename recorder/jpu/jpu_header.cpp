/*
 * Validates a layout, then emits the JPEG header segment by segment into the caller's buffer.
 * Every byte goes through one bounded writer that remembers an overflow, so the segment helpers
 * run on without checks and success is decided once, at the end. Segment lengths are written ahead
 * of their payload and must match the bytes that follow.
 */
#include "jpu/jpu_header.h"

#include "jpu/jpu_format.h"
#include "jpu/jpu_tables.h"

namespace {

// Bytes into a bounded buffer; one that would run past the end marks the whole header failed.
struct Out {
    uint8_t* buf;
    size_t size, len = 0;
    bool full = false;

    // A byte past the end is dropped but full stays set, so len never passes size.
    void byte(unsigned v) {
        if (len < size)
            buf[len++] = static_cast<uint8_t>(v);
        else
            full = true;
    }
    void word(unsigned v) { byte(v >> 8), byte(v & 0xFF); }
    void marker(unsigned m, unsigned length) { byte(0xFF), byte(m), word(length); }
};

void dqt(Out& o, const uint64_t* q, int table) {
    o.marker(0xDB, 67);
    o.byte(table);  // 8-bit precision
    // DQT wants zig-zag order, the table is in natural order. Length 67 is 2 + 1 + 64.
    for (int k = 0; k < 64; k++) o.byte(static_cast<unsigned>(q[jpu_zigzag[k]] >> 32));
}

void dht(Out& o, int t, int class_id) {
    const int n = jpu_huff_symbol_count(t);
    o.marker(0xC4, static_cast<unsigned>(2 + 1 + 16 + n));
    o.byte(class_id);
    for (int i = 0; i < 16; i++) o.byte(cDefHuffBits[t][i]);
    for (int i = 0; i < n; i++) o.byte(cDefHuffVal[t][i]);
}

}  // namespace

size_t jpu_write_header(const jpu_header_layout& l, uint8_t* buf, size_t size) {
    const jpu_format_info* f = jpu_format(l.format);
    if (!f || l.quality_level < 0 || l.quality_level >= JPU_QUALITY_LEVELS || l.table_set < 0 ||
        l.table_set >= JPU_TABLE_SETS || l.width <= 0 || l.width > 0xFFFF || l.height <= 0 ||
        l.height > 0xFFFF)
        return 0;
    // A null buffer counts as size 0: the first byte sets full and the result is 0.
    Out o{buf, buf ? size : 0};
    o.byte(0xFF), o.byte(0xD8);
    if (l.app9) o.marker(0xE9, 4), o.word(l.app9_value);
    if (l.restart_interval) o.marker(0xDD, 4), o.word(static_cast<unsigned>(l.restart_interval));
    const auto& q = QMAT_DATA_TAB[l.quality_level][l.table_set];
    dqt(o, q[0], 0);
    if (f->components > 1) dqt(o, q[1], 1);
    dht(o, JPU_HUFF_DC_LUMA, 0x00);
    dht(o, JPU_HUFF_AC_LUMA, 0x10);
    dht(o, JPU_HUFF_DC_CHROMA, 0x01);
    dht(o, JPU_HUFF_AC_CHROMA, 0x11);
    const bool turned = l.rotation & 1;
    o.marker(0xC0, static_cast<unsigned>(8 + 3 * f->components));
    o.byte(8);
    o.word(static_cast<unsigned>(turned ? l.width : l.height));
    o.word(static_cast<unsigned>(turned ? l.height : l.width));
    o.byte(static_cast<unsigned>(f->components));
    for (int c = 0; c < f->components; c++) {
        o.byte(static_cast<unsigned>(c + 1));
        // Luma factors share one byte: 2 and 2 give 0x22.
        o.byte(c ? 0x11u : static_cast<unsigned>(f->h << 4 | f->v));
        o.byte(c ? 1 : 0);
    }
    return o.full ? 0 : o.len;
}
