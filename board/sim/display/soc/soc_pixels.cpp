#include "display/soc/soc_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zr::soc {
namespace {

constexpr int kFracBits = 14;

// Filter taps of one output position: `n` source pixels from `first`.
struct Taps {
    std::vector<int> first, n;
    std::vector<int16_t> w;  // n[i] weights of output i at i * max_n
    int max_n = 0;
};

Taps make_taps(int src, int dst) {
    Taps t;
    const double scale = static_cast<double>(src) / dst;
    const double support = std::max(1.0, scale);
    t.max_n = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.first.resize(dst);
    t.n.resize(dst);
    t.w.assign(static_cast<size_t>(dst) * t.max_n, 0);
    std::vector<double> wd(t.max_n);
    for (int i = 0; i < dst; i++) {
        const double center = (i + 0.5) * scale - 0.5;
        int lo = static_cast<int>(std::floor(center - support)) + 1;
        int hi = static_cast<int>(std::ceil(center + support)) - 1;
        lo = std::max(lo, 0);
        hi = std::min(hi, src - 1);
        if (hi < lo) lo = hi = std::clamp(static_cast<int>(std::lround(center)), 0, src - 1);
        double sum = 0;
        const int n = std::min(hi - lo + 1, t.max_n);
        for (int k = 0; k < n; k++) {
            wd[k] = std::max(0.0, 1.0 - std::fabs(lo + k - center) / support);
            sum += wd[k];
        }
        if (sum <= 0) {
            wd[0] = 1, sum = 1;
            for (int k = 1; k < n; k++) wd[k] = 0;
        }
        // Integer weights that add up to exactly one.
        int acc = 0, big = 0;
        for (int k = 0; k < n; k++) {
            const int q = static_cast<int>(std::lround(wd[k] / sum * (1 << kFracBits)));
            t.w[static_cast<size_t>(i) * t.max_n + k] = static_cast<int16_t>(q);
            acc += q;
            if (q > t.w[static_cast<size_t>(i) * t.max_n + big]) big = k;
        }
        t.w[static_cast<size_t>(i) * t.max_n + big] += static_cast<int16_t>((1 << kFracBits) - acc);
        t.first[i] = lo;
        t.n[i] = n;
    }
    return t;
}

uint8_t clamp8(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

void scale_plane(const uint8_t* src, int sstride, int sw, int sh, uint8_t* dst, int dstride, int dw,
                 int dh) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    if (sw == dw && sh == dh) {
        for (int y = 0; y < dh; y++) memcpy(dst + y * dstride, src + y * sstride, dw);
        return;
    }
    const Taps tx = make_taps(sw, dw), ty = make_taps(sh, dh);
    // Horizontal pass over the source rows, then vertical.
    std::vector<uint8_t> mid(static_cast<size_t>(sh) * dw);
    constexpr int half = 1 << (kFracBits - 1);
    for (int y = 0; y < sh; y++) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * sstride;
        uint8_t* m = mid.data() + static_cast<size_t>(y) * dw;
        for (int x = 0; x < dw; x++) {
            const int16_t* w = &tx.w[static_cast<size_t>(x) * tx.max_n];
            const uint8_t* p = s + tx.first[x];
            int acc = half;
            for (int k = 0; k < tx.n[x]; k++) acc += w[k] * p[k];
            m[x] = clamp8(acc >> kFracBits);
        }
    }
    std::vector<int> acc(dw);
    for (int y = 0; y < dh; y++) {
        std::fill(acc.begin(), acc.end(), half);
        const int16_t* w = &ty.w[static_cast<size_t>(y) * ty.max_n];
        for (int k = 0; k < ty.n[y]; k++) {
            const uint8_t* m = mid.data() + static_cast<size_t>(ty.first[y] + k) * dw;
            const int wk = w[k];
            for (int x = 0; x < dw; x++) acc[x] += wk * m[x];
        }
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstride;
        for (int x = 0; x < dw; x++) d[x] = clamp8(acc[x] >> kFracBits);
    }
}

bool g2d_op_known(int op) {
    return op == G2D_COPY || (op >= G2D_MIRROR && op <= G2D_ROT270);
}

bool g2d_op_swaps(int op) {
    return op == G2D_ROT90 || op == G2D_ROT270;
}

namespace {

template <int BPP>
void transform(const uint8_t* src, int sstride, int cx, int cy, int cw, int ch, uint8_t* dst,
               int dstride, int dw, int dh, int dx, int dy, int op) {
    for (int y = 0; y < ch; y++) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(cy + y) * sstride + cx * BPP;
        for (int x = 0; x < cw; x++, s += BPP) {
            int X, Y;
            switch (op) {
                case G2D_MIRROR:
                    X = cw - 1 - x, Y = y;
                    break;
                case G2D_FLIP:
                    X = x, Y = ch - 1 - y;
                    break;
                case G2D_BOTH:
                case G2D_ROT180:
                    X = cw - 1 - x, Y = ch - 1 - y;
                    break;
                case G2D_ROT90:
                    X = ch - 1 - y, Y = x;
                    break;
                case G2D_ROT270:
                    X = y, Y = cw - 1 - x;
                    break;
                default:
                    X = x, Y = y;
                    break;
            }
            X += dx, Y += dy;
            if (X < 0 || Y < 0 || X >= dw || Y >= dh) continue;
            memcpy(dst + static_cast<ptrdiff_t>(Y) * dstride + X * BPP, s, BPP);
        }
    }
}

}  // namespace

void transform_plane(const uint8_t* src, int sstride, int cx, int cy, int cw, int ch, uint8_t* dst,
                     int dstride, int dw, int dh, int dx, int dy, int op, int bpp) {
    if (bpp == 2)
        transform<2>(src, sstride, cx, cy, cw, ch, dst, dstride, dw, dh, dx, dy, op);
    else
        transform<1>(src, sstride, cx, cy, cw, ch, dst, dstride, dw, dh, dx, dy, op);
}

void yuv_to_rgb(int y, int u, int v, uint8_t* rgb) {
    const int c = (y - 16) * 298, d = u - 128, e = v - 128;
    rgb[0] = clamp8((c + 409 * e + 128) >> 8);
    rgb[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
    rgb[2] = clamp8((c + 516 * d + 128) >> 8);
}

void rgb565_to_rgb(uint16_t p, uint8_t* rgb) {
    const int r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    rgb[0] = static_cast<uint8_t>(r << 3 | r >> 2);
    rgb[1] = static_cast<uint8_t>(g << 2 | g >> 4);
    rgb[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

}  // namespace zr::soc
