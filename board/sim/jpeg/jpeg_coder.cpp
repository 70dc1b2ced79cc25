/*
 * Codes one picture into a JPEG scan. jpeg_code_picture first checks the uploads, the MCU word,
 * the size and the plane ranges, because the coding loop reads samples without further checks. It
 * then walks the MCUs in raster order: Coder::block transforms, quantises and codes each 8x8
 * block, and Bits packs the codes into the output vector. The DC predictors pass from block to
 * block, so blocks must be coded in scan order. Simulated memory is written only once the whole
 * picture is coded and fits.
 */
#include "jpeg/jpeg_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "jpu_abi.h"
#include "zr_shim.h"

namespace zr::sim {
namespace {

// Scan position to row-major index: position 2 gives 8, the first coefficient of the second row.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// cos((2x + 1) u pi / 16), scaled by C(u) / 2.
struct CosTable {
    // Indexed by frequency, then sample. With this scaling a flat block of 255 (127 after the
    // level shift) gives a DC of 127 * 8 = 1016.
    double v[8][8];
    CosTable() {
        for (int u = 0; u < 8; u++)
            for (int x = 0; x < 8; x++)
                v[u][x] = (u ? 0.5 : 0.5 * M_SQRT1_2) * std::cos((2 * x + 1) * u * M_PI / 16);
    }
};
const CosTable kCos;

// Writes bits most significant first. Between calls n is 0..7 and acc holds just those pending
// bits. The vector is borrowed.
struct Bits {
    std::vector<uint8_t>* out;
    uint32_t acc = 0;
    int n = 0;

    void put(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; i--) {
            acc = acc << 1 | ((code >> i) & 1);
            if (++n == 8) flush_byte();
        }
    }
    void flush_byte() {
        out->push_back(static_cast<uint8_t>(acc));
        // A bare 0xFF in coded data would read as the start of a marker.
        if (acc == 0xFF) out->push_back(0);  // stuffing
        acc = 0, n = 0;
    }
    void pad() {
        while (n) put(1, 1);
    }
    // Padding with ones first puts the marker on a byte boundary; its bytes then bypass the
    // stuffing.
    void marker(uint8_t m) {
        pad();
        out->push_back(0xFF), out->push_back(m);
    }
};

// A plane of the picture: samples at (x, y) of a component.
struct Plane {
    const uint8_t* base;
    uint32_t stride;
    int step;  // 2 for interleaved chroma
};

struct Coder {
    const uint32_t* regs;
    const uint32_t* huff;
    const std::vector<uint32_t>* quant;
    Bits bits;
    std::string* why;
    bool ok = true;

    uint32_t reg(uint32_t off) const { return regs[off / 4]; }

    // Table words: AC luminance, AC chrominance, DC luminance, DC chrominance.
    void code(int first, int symbol) {
        // Length in the upper half, code in the lower: 0x0004000A sends the four bits 1010.
        const uint32_t w = huff[first + symbol];
        // The failure is sticky and keeps its first reason. The current MCU runs on; the caller's
        // loops stop before the next.
        if (!w) {
            if (ok) *why = "symbol without a code";
            ok = false;
            return;
        }
        bits.put(w & 0xFFFF, static_cast<int>(w >> 16));
    }

    static int category(int v) {
        int a = v < 0 ? -v : v, c = 0;
        while (a) a >>= 1, c++;
        return c;
    }

    void block(const Plane& p, int x0, int y0, int comp, int* pred) {
        double f[64];
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                f[y * 8 + x] = p.base[size_t(y0 + y) * p.stride + size_t(x0 + x) * p.step] - 128.0;
        // Separable DCT: rows, then columns.
        double rows[64];
        for (int y = 0; y < 8; y++)
            for (int u = 0; u < 8; u++) {
                double s = 0;
                for (int x = 0; x < 8; x++) s += f[y * 8 + x] * kCos.v[u][x];
                rows[y * 8 + u] = s;
            }
        int q[64];
        for (int v = 0; v < 8; v++)
            for (int u = 0; u < 8; u++) {
                // A table word is 65536 / step: for a step of 16 it is 4096, so a coefficient of
                // 100 becomes 6.25 and rounds to 6.
                double coef = 0;
                for (int y = 0; y < 8; y++) coef += rows[y * 8 + u] * kCos.v[v][y];
                // The hardware multiplies by the reciprocal of the step.
                q[v * 8 + u] =
                    static_cast<int>(std::lround(coef * quant[comp][v * 8 + u] / 65536.0));
            }
        const bool chroma = comp != 0;
        // The two AC tables take 256 words each, then the two DC tables 12 each, from 512 and 524.
        const int dc_first = chroma ? 524 : 512, ac_first = chroma ? 256 : 0;
        const int diff = q[0] - *pred;
        *pred = q[0];
        emit(dc_first, 0, diff);
        int run = 0;
        for (int k = 1; k < 64; k++) {
            const int v = q[kZigzag[k]];
            if (!v) {
                run++;
                continue;
            }
            // The run field has four bits, so 0xF0 stands for sixteen zeros: a run of 35 sends it
            // twice and leaves 3. Waiting for a nonzero value keeps trailing zeros out of this.
            for (; run >= 16; run -= 16) code(ac_first, 0xF0);
            emit(ac_first, run << 4, v);
            run = 0;
        }
        // Trailing zeros shrink to one end-of-block symbol; a block whose last coefficient is
        // nonzero needs none.
        if (run) code(ac_first, 0x00);
    }

    // Symbol (run | category) then the value's bits.
    void emit(int first, int run, int v) {
        const int c = category(v);
        code(first, run | c);
        // Negative values are sent as v - 1 in c bits: with c = 2, -3 sends 00 and 3 sends 11.
        // Zero has no value bits.
        if (c) bits.put(static_cast<uint32_t>(v < 0 ? v + (1 << c) - 1 : v), c);
    }
};

}  // namespace

// Sets why only when it returns false. A failed check leaves out as it was; a later failure leaves
// coded bytes in it.
bool jpeg_code_picture(const JpegCoderInput& in, std::vector<uint8_t>* out, std::string* why) {
    const uint32_t* r = in.regs;
    auto reg = [r](uint32_t off) { return r[off / 4]; };
    if (in.huffman->size() != 2 * JPU_HUFF_AC_WORDS + 2 * JPU_HUFF_DC_WORDS) {
        *why = "no Huffman upload";
        return false;
    }
    for (int c = 0; c < 3; c++)
        if (in.quant[c].size() != 64 || !std::all_of(in.quant[c].begin(), in.quant[c].end(),
                                                     [](uint32_t w) { return w > 0; })) {
            *why = "no quantiser upload";
            return false;
        }
    // 0x00030022 means three components with 2x2 luma blocks per MCU, so 16x16 pixels. A single
    // component uses 8x8 MCUs whatever its factors.
    const uint32_t mcu = reg(JPU_PIC_SETMB);
    const int comps = static_cast<int>(mcu >> 16 & 0xFF), hs = static_cast<int>(mcu >> 4 & 0xF),
              vs = static_cast<int>(mcu & 0xF);
    if ((comps != 1 && comps != 3) || hs < 1 || hs > 2 || vs < 1 || vs > 2) {
        *why = "bad MCU word";
        return false;
    }
    const uint32_t w = reg(JPU_PIC_SIZE) >> 16, h = reg(JPU_PIC_SIZE) & 0xFFFF;
    const int mw = 8 * (comps == 1 ? 1 : hs), mh = 8 * (comps == 1 ? 1 : vs);
    if (!w || !h || w % mw || h % mh) {
        *why = "size not in whole MCUs";
        return false;
    }
    const uint32_t ys = reg(JPU_PIC_STRIDE_Y), cs = reg(JPU_PIC_STRIDE_C);
    const bool inter = reg(JPU_OP_INFO) & 1, cr_first = reg(JPU_OP_INFO) & 2;
    const uint32_t cw = w / hs, ch = h / vs;
    Plane planes[3] = {};
    // The last row needs only its width, not a full stride. The zero-size check above keeps h - 1
    // from wrapping.
    planes[0] = {static_cast<const uint8_t*>(
                     zr::shim::phys_to_virt(reg(JPU_PIC_Y), size_t(ys) * (h - 1) + w)),
                 ys, 1};
    if (!planes[0].base) {
        *why = "luma plane outside memory";
        return false;
    }
    if (comps == 3) {
        if (inter) {
            // Both chroma components lie in the one range at JPU_PIC_CB, a byte apart; JPU_PIC_CR
            // is not read here.
            const auto* p = static_cast<const uint8_t*>(
                zr::shim::phys_to_virt(reg(JPU_PIC_CB), size_t(cs) * (ch - 1) + 2 * cw));
            if (!p) {
                *why = "chroma plane outside memory";
                return false;
            }
            planes[1] = {p + (cr_first ? 1 : 0), cs, 2};
            planes[2] = {p + (cr_first ? 0 : 1), cs, 2};
        } else {
            for (int c = 1; c < 3; c++) {
                const auto* p = static_cast<const uint8_t*>(zr::shim::phys_to_virt(
                    reg(c == 1 ? JPU_PIC_CB : JPU_PIC_CR), size_t(cs) * (ch - 1) + cw));
                if (!p) {
                    *why = "chroma plane outside memory";
                    return false;
                }
                planes[c] = {p, cs, 1};
            }
        }
    }

    out->clear();
    const uint8_t sos[] = {0xFF,
                           0xDA,
                           0,
                           static_cast<uint8_t>(6 + 2 * comps),
                           static_cast<uint8_t>(comps),
                           1,
                           0x00,
                           2,
                           0x11,
                           3,
                           0x11};
    // One component takes 7 of these bytes, three take all 11. With the three bytes below that
    // matches the length field plus the marker.
    out->insert(out->end(), sos, sos + 5 + 2 * comps);
    out->push_back(0), out->push_back(63), out->push_back(0);

    Coder c{r, in.huffman->data(), in.quant, Bits{out}, why};
    const uint32_t restart = reg(JPU_RST_INTVAL);
    int pred[3] = {};
    uint32_t count = 0;
    int rst = 0;
    for (uint32_t my = 0; my < h / mh && c.ok; my++)
        for (uint32_t mx = 0; mx < w / mw && c.ok; mx++) {
            // Testing before the MCU is coded puts no restart marker at the start or end of the
            // scan. The predictors restart at 0 so that each interval decodes on its own.
            if (restart && count && count % restart == 0) {
                c.bits.marker(static_cast<uint8_t>(0xD0 + (rst++ & 7)));
                pred[0] = pred[1] = pred[2] = 0;
            }
            count++;
            for (int by = 0; by < mh / 8; by++)
                for (int bx = 0; bx < mw / 8; bx++)
                    c.block(planes[0], int(mx * mw) + 8 * bx, int(my * mh) + 8 * by, 0, &pred[0]);
            for (int k = 1; k < comps; k++)
                c.block(planes[k], int(mx * 8), int(my * 8), k, &pred[k]);
        }
    if (!c.ok) return false;
    c.bits.marker(0xD9);
    // 64 bits wide, so that start plus size cannot wrap and pass the check.
    const uint64_t start = reg(JPU_BS_ENC_START), end = reg(JPU_BS_END);
    if (start + out->size() > end) {
        *why = "bitstream buffer full";
        return false;
    }
    void* dst = zr::shim::phys_to_virt(static_cast<uint32_t>(start), out->size());
    if (!dst) {
        *why = "bitstream buffer outside memory";
        return false;
    }
    memcpy(dst, out->data(), out->size());
    return true;
}

}  // namespace zr::sim
