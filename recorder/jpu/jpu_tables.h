// Fixed tables of the JPEG encoder: the quantiser matrices and the standard Huffman tables.
#pragma once

#include <cstdint>

enum {
    JPU_QUALITY_LEVELS = 5,
    JPU_TABLE_SETS = 4,
    JPU_COMPONENTS = 3,
};

// Quantiser of [level][set][component][coefficient], coefficients in natural (row) order. The
// high word of an entry is the quantiser step (what a DQT segment carries); the low word is
// what the hardware takes, its reciprocal 65536 / step rounded. The twenty (level, set) pairs
// are a quality scale: the Annex K matrices scaled as for quality 100 - 5 * (4 * level + set)
// (100 down to 5), baseline (steps at most 255); component 0 takes the luminance matrix,
// components 1 and 2 the chrominance one.
extern const uint64_t (&QMAT_DATA_TAB)[JPU_QUALITY_LEVELS][JPU_TABLE_SETS][JPU_COMPONENTS][64];

// The quality that a (level, set) pair stands for.
int jpu_quality_of(int level, int set);

// The default Huffman tables (ITU-T T.81 Annex K, Tables K.3 to K.6) in the order DC
// luminance, AC luminance, DC chrominance, AC chrominance: code-length counts for lengths 1 to
// 16, then the symbols in code order (12 for DC tables, 162 for AC tables).
enum { JPU_HUFF_DC_LUMA, JPU_HUFF_AC_LUMA, JPU_HUFF_DC_CHROMA, JPU_HUFF_AC_CHROMA };
extern const uint8_t cDefHuffBits[4][16];
extern const uint8_t cDefHuffVal[4][162];
// Symbols in table t (sum of its counts).
int jpu_huff_symbol_count(int t);

// Zig-zag position -> natural position of a coefficient.
extern const uint8_t jpu_zigzag[64];
