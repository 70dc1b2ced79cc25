// Pixel primitives and the composition of the shown windows into the framebuffer layer.
#include <algorithm>
#include <cstring>

#include "mms_internal.h"

namespace mmsgui {

namespace {

struct Layer {
    unsigned char* base = nullptr;
    int pitch = 0;
    // A row composed from more than one window, or converted, before it goes to the layer.
    std::vector<uint16_t> offscreen = std::vector<uint16_t>(kScreenW);
};

Layer& layer() {
    static auto* l = new Layer();  // outlives exit (framework threads may still draw)
    return *l;
}

}  // namespace

std::recursive_mutex& guiLock() {
    static auto* mu = new std::recursive_mutex();
    return *mu;
}

void setLayer(unsigned char* base, int pitch) {
    GuiLock lk(guiLock());
    layer().base = base;
    layer().pitch = pitch;
}

MMSFBRectangle unite(const MMSFBRectangle& a, const MMSFBRectangle& b) {
    if (isEmpty(a)) return b;
    if (isEmpty(b)) return a;
    int x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
    int x2 = std::max(a.x + a.w, b.x + b.w), y2 = std::max(a.y + a.h, b.y + b.h);
    return {x1, y1, x2 - x1, y2 - y1};
}

namespace {

// How much of a run of pixels hides what lies under it.
enum Cover { kClear, kOpaque, kMixed };

// The machine's vectors (SSE2 on the PC, NEON on the board), through the compiler's own types.
typedef uint32_t U32x4 __attribute__((vector_size(16)));

Cover cover(const uint32_t* p, int n) {
    U32x4 vall = {~0u, ~0u, ~0u, ~0u}, vany = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        U32x4 v;
        memcpy(&v, p + i, 16);
        vall &= v;
        vany |= v;
    }
    uint32_t all = vall[0] & vall[1] & vall[2] & vall[3],
             any = vany[0] | vany[1] | vany[2] | vany[3];
    for (; i < n; i++) all &= p[i], any |= p[i];
    if ((any >> 24) == 0) return kClear;
    return (all >> 24) == 255 ? kOpaque : kMixed;
}

// The widths of vector the hot loops are written for: N 32-bit lanes (4: SSE2 on the PC, NEON on
// the board; 8: AVX2 where the PC has it, chosen when the program starts).
template <int N>
struct Vec {
    typedef uint32_t U32 __attribute__((vector_size(N * 4)));
    typedef uint16_t U16 __attribute__((vector_size(N * 4)));
    typedef uint16_t U16h __attribute__((vector_size(N * 2)));
};

// Whether every lane of a vector is zero (a comparison the compiler keeps in the vectors).
template <typename V>
inline __attribute__((always_inline)) bool allZero(V v) {
    static const V zero = {};
    return memcmp(&v, &zero, sizeof v) == 0;
}

template <int N>
inline __attribute__((always_inline)) typename Vec<N>::U16h pack565(typename Vec<N>::U32 a) {
    const typename Vec<N>::U32 c = ((a >> 8) & 0xF800) | ((a >> 5) & 0x07E0) | ((a >> 3) & 0x001F);
    return __builtin_convertvector(c, typename Vec<N>::U16h);
}

// Converts a run and tells how much of it hides what lies under it, in one pass.
template <int N>
inline __attribute__((always_inline)) Cover toRGB565RowN(const uint32_t* src, uint16_t* dst,
                                                         int n) {
    typedef typename Vec<N>::U32 U32;
    typedef typename Vec<N>::U16h U16h;
    U32 vall = U32{} - 1, vany = U32{};
    U32 pa = U32{};
    U16h pc = U16h{};
    int i = 0;
    for (; i + N <= n; i += N) {
        U32 a;
        memcpy(&a, src + i, sizeof a);
        // N pixels equal to the N before them (a plain background) give the same result.
        if (i > 0 && allZero(a ^ pa)) {
            memcpy(dst + i, &pc, sizeof pc);
            continue;
        }
        pa = a;
        vall &= a;
        vany |= a;
        pc = pack565<N>(a);
        memcpy(dst + i, &pc, sizeof pc);
    }
    uint32_t all = 0xFFFFFFFFu, any = 0;
    for (int k = 0; k < N; k++) all &= vall[k], any |= vany[k];
    for (; i < n; i++) {
        const uint32_t p = src[i];
        all &= p, any |= p;
        dst[i] = toRGB565(p);
    }
    if ((any >> 24) == 0) return kClear;
    return (all >> 24) == 255 ? kOpaque : kMixed;
}

// src over an opaque dst, N pixels, exactly as blend(): alpha 255 gives src, 0 gives dst.
// (t + (t >> 8)) >> 8 with t = x + 128 is (x + 127) / 255 for every x up to 255 * 255, and every
// sum stays below 65536, so 16-bit lanes suffice: the even and the odd bytes apart.
// The result goes to `out` (a returned vector wider than the PC's base ABI's draws a warning).
template <int N>
inline __attribute__((always_inline)) void overOpaqueVec(const typename Vec<N>::U32& s,
                                                         const typename Vec<N>::U32& d,
                                                         typename Vec<N>::U32& out) {
    typedef typename Vec<N>::U32 U32;
    typedef typename Vec<N>::U16 U16;
    const U32 a = s >> 24;
    const U16 sa = reinterpret_cast<U16>(a | (a << 16)), ia = 255 - sa;
    const U16 s16 = reinterpret_cast<U16>(s), d16 = reinterpret_cast<U16>(d);
    U16 te = (s16 & 255) * sa + (d16 & 255) * ia + 128;
    U16 to = (s16 >> 8) * sa + (d16 >> 8) * ia + 128;
    te = (te + (te >> 8)) >> 8;
    to = (to + (to >> 8)) & 0xFF00;  // the odd bytes' results, in place
    out = reinterpret_cast<U32>(te | to) | 0xFF000000u;
}

// The same for the pixels after the last whole vector.
inline void overOpaqueTail(uint32_t* dst, uint16_t* d565, const uint32_t* src, int n) {
    for (int i = 0; i < n; i++) {
        const uint32_t s = src[i], d = dst[i];
        const uint16_t sa = static_cast<uint16_t>(s >> 24), ia = static_cast<uint16_t>(255 - sa);
        const auto mix = [&](int sh) {
            const uint16_t t =
                static_cast<uint16_t>(static_cast<uint16_t>((s >> sh) & 255) * sa +
                                      static_cast<uint16_t>((d >> sh) & 255) * ia + 128);
            return static_cast<uint32_t>(static_cast<uint16_t>(t + (t >> 8)) >> 8) << sh;
        };
        dst[i] = 0xFF000000u | mix(16) | mix(8) | mix(0);
        if (d565) d565[i] = toRGB565(dst[i]);
    }
}

// src over an opaque dst, every pixel blended (a picture's runs that are neither opaque nor
// clear), and the result converted into the RGB565 copy `d565`.
template <int N>
inline __attribute__((always_inline)) void mixOpaqueN(uint32_t* dst, uint16_t* d565,
                                                      const uint32_t* src, int n) {
    typedef typename Vec<N>::U32 U32;
    int i = 0;
    for (; i + N <= n; i += N) {
        U32 s, d;
        memcpy(&s, src + i, sizeof s);
        memcpy(&d, dst + i, sizeof d);
        U32 out;
        overOpaqueVec<N>(s, d, out);
        memcpy(dst + i, &out, sizeof out);
        const typename Vec<N>::U16h c = pack565<N>(out);
        memcpy(d565 + i, &c, sizeof c);
    }
    overOpaqueTail(dst + i, d565 + i, src + i, n - i);
}

// src over an opaque dst, N pixels at a time, copying and skipping what it can. With `d565`
// (the RGB565 copy of dst), what changes is converted there too, and opaque pixels come from
// `s565` (src in RGB565) where there is one.
template <int N, bool k565>
inline __attribute__((always_inline)) void overOpaqueN(uint32_t* dst, uint16_t* d565,
                                                       const uint32_t* src, const uint16_t* s565,
                                                       int n) {
    typedef typename Vec<N>::U32 U32;
    int i = 0;
    for (; i + N <= n; i += N) {
        U32 s, d;
        memcpy(&s, src + i, sizeof s);
        // N opaque pixels are the result, N clear ones leave it (pictures are mostly one
        // or the other).
        const U32 alpha = s & 0xFF000000u;
        if (allZero(alpha ^ 0xFF000000u)) {
            memcpy(dst + i, &s, sizeof s);
            if (k565 && s565) {
                memcpy(d565 + i, s565 + i, N * 2);
            } else if (k565) {
                const typename Vec<N>::U16h c = pack565<N>(s);
                memcpy(d565 + i, &c, sizeof c);
            }
            continue;
        }
        if (allZero(alpha)) continue;
        memcpy(&d, dst + i, sizeof d);
        U32 out;
        overOpaqueVec<N>(s, d, out);
        memcpy(dst + i, &out, sizeof out);
        if (k565) {
            const typename Vec<N>::U16h c = pack565<N>(out);
            memcpy(d565 + i, &c, sizeof c);
        }
    }
    overOpaqueTail(dst + i, k565 ? d565 + i : nullptr, src + i, n - i);
}

// n values from p, in vectors of N * 4 bytes (the last one overlapping the one before).
template <int N, typename T>
inline __attribute__((always_inline)) void fillN(T* p, int n, T value) {
    typedef T V __attribute__((vector_size(N * 4)));
    constexpr int kLanes = N * 4 / sizeof(T);
    if (n < kLanes) {
        for (int i = 0; i < n; i++) p[i] = value;
        return;
    }
    const V v = V{} + value;
    int i = 0;
    for (; i + 4 * kLanes <= n; i += 4 * kLanes)
        for (int k = 0; k < 4; k++) memcpy(p + i + k * kLanes, &v, sizeof v);
    for (; i + kLanes <= n; i += kLanes) memcpy(p + i, &v, sizeof v);
    if (i < n) memcpy(p + n - kLanes, &v, sizeof v);
}

// The rows of r (with `rgb565`, its RGB565 copy too; without `pixels`, only that copy).
template <int N>
inline __attribute__((always_inline)) void fillRectN(uint32_t* pixels, int pitch,
                                                     const MMSFBRectangle& r, uint32_t color,
                                                     uint16_t* rgb565) {
    const uint16_t c = toRGB565(color);
    for (int y = r.y; y < r.y + r.h; y++) {
        const size_t at = static_cast<size_t>(y) * pitch + r.x;
        if (pixels) fillN<N>(pixels + at, r.w, color);
        if (rgb565) fillN<N>(rgb565 + at, r.w, c);
    }
}

// Whether n pixels are all c (the last vector overlaps the one before where n is not a
// multiple of N).
template <int N>
inline __attribute__((always_inline)) bool plainN(const uint32_t* p, int n, uint32_t c) {
    typedef typename Vec<N>::U32 U32;
    if (n < N) {
        uint32_t d = 0;
        for (int i = 0; i < n; i++) d |= p[i] ^ c;
        return d == 0;
    }
    const U32 v = U32{} + c;
    U32 diff = U32{}, x;
    for (int i = 0; i + N <= n; i += N) {
        memcpy(&x, p + i, sizeof x);
        diff |= x ^ v;
    }
    memcpy(&x, p + n - N, sizeof x);
    return allZero(diff | (x ^ v));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) Cover toRGB565RowWide(const uint32_t* src, uint16_t* dst, int n) {
    return toRGB565RowN<8>(src, dst, n);
}
__attribute__((target("avx2"))) void overOpaqueWide(uint32_t* dst, const uint32_t* src, int n) {
    overOpaqueN<8, false>(dst, nullptr, src, nullptr, n);
}
__attribute__((target("avx2"))) void overOpaqueWide565(uint32_t* dst, uint16_t* d565,
                                                       const uint32_t* src, const uint16_t* s565,
                                                       int n) {
    overOpaqueN<8, true>(dst, d565, src, s565, n);
}
__attribute__((target("avx2"))) void mixOpaqueWide(uint32_t* dst, uint16_t* d565,
                                                   const uint32_t* src, int n) {
    mixOpaqueN<8>(dst, d565, src, n);
}
__attribute__((target("avx2"))) void fillRectWide(uint32_t* pixels, int pitch,
                                                  const MMSFBRectangle& r, uint32_t color,
                                                  uint16_t* rgb565) {
    fillRectN<8>(pixels, pitch, r, color, rgb565);
}
__attribute__((target("avx2"))) bool plainWide(const uint32_t* p, int n, uint32_t c) {
    return plainN<8>(p, n, c);
}
const bool kWide = __builtin_cpu_supports("avx2");
#endif

Cover toRGB565Row(const uint32_t* src, uint16_t* dst, int n) {
#if defined(__x86_64__)
    if (kWide) return toRGB565RowWide(src, dst, n);
#endif
    return toRGB565RowN<4>(src, dst, n);
}

void overOpaque(uint32_t* dst, const uint32_t* src, int n) {
#if defined(__x86_64__)
    if (kWide) return overOpaqueWide(dst, src, n);
#endif
    overOpaqueN<4, false>(dst, nullptr, src, nullptr, n);
}

void overOpaque565(uint32_t* dst, uint16_t* d565, const uint32_t* src, const uint16_t* s565,
                   int n) {
#if defined(__x86_64__)
    if (kWide) return overOpaqueWide565(dst, d565, src, s565, n);
#endif
    overOpaqueN<4, true>(dst, d565, src, s565, n);
}

void mixOpaque(uint32_t* dst, uint16_t* d565, const uint32_t* src, int n) {
#if defined(__x86_64__)
    if (kWide) return mixOpaqueWide(dst, d565, src, n);
#endif
    mixOpaqueN<4>(dst, d565, src, n);
}

void fillPlain(uint32_t* pixels, int pitch, const MMSFBRectangle& r, uint32_t color,
               uint16_t* rgb565) {
#if defined(__x86_64__)
    if (kWide) return fillRectWide(pixels, pitch, r, color, rgb565);
#endif
    fillRectN<4>(pixels, pitch, r, color, rgb565);
}

// Columns handled together: a layer hides or shows through per span, not per pixel.
constexpr int kSpan = 256;
constexpr int kBand = kBandRows;

// src over dst, a span at a time. With `d565` the row is opaque throughout and its RGB565 copy
// follows (from `s565`, src in RGB565, where there is one).
void blendRow(uint32_t* dst, uint16_t* d565, const uint32_t* src, const uint16_t* s565, int n) {
    if (d565) return overOpaque565(dst, d565, src, s565, n);
    for (int x = 0; x < n; x += kSpan) {
        const int k = std::min(kSpan, n - x);
        // Over an opaque background the vector blend serves every picture: it copies and skips
        // what it can four pixels at a time.
        if (cover(dst + x, k) == kOpaque) {
            overOpaque(dst + x, src + x, k);
            continue;
        }
        switch (cover(src + x, k)) {
            case kClear:
                break;
            case kOpaque:
                memcpy(dst + x, src + x, static_cast<size_t>(k) * 4);
                break;
            case kMixed:
                for (int i = x; i < x + k; i++) dst[i] = blend(dst[i], src[i]);
                break;
        }
    }
}

// The blending runs of picture row `sy` over the opaque colour c, made if they are not yet.
const uint32_t* overRow(const Image& img, int sy, uint32_t c) {
    const size_t y = static_cast<size_t>(sy);
    if (img.over.empty() && img.mixedStart.back() > 0) {
        img.over.resize(img.mixedStart.back());
        img.over565.resize(img.mixedStart.back());
        img.overRows.assign(static_cast<size_t>(img.h), 0);
    }
    if (c != img.overColor) {
        std::fill(img.overRows.begin(), img.overRows.end(), 0);
        img.overColor = c;
    }
    uint32_t* out = img.over.data() + img.mixedStart[y];
    if (!img.overRows[y]) {
        const uint32_t* src = img.px.data() + y * img.w;
        uint16_t* out565 = img.over565.data() + img.mixedStart[y];
        const uint16_t* run = img.runs.data() + img.runStart[y];
        for (int x = 0, m = 0; run != img.runs.data() + img.runStart[y + 1]; x += *run++ >> 2) {
            if ((*run & 3) != kMixed) continue;
            const int n = *run >> 2;
            std::fill(out + m, out + m + n, c);
            mixOpaque(out + m, out565 + m, src + x, n);
            m += n;
        }
        img.overRows[y] = 1;
    }
    return out;
}

// Picture row `sy`, columns sx to sx + n, over `dst` by the picture's runs: opaque runs copied
// (with its own RGB565 pixels into `d565`), clear ones skipped, the rest blended, or copied
// where dst is a plain colour the picture was blended over already.
void blendRuns(const Image& img, int sy, int sx, int n, uint32_t* dst, uint16_t* d565) {
    const uint16_t* run = img.runs.data() + img.runStart[static_cast<size_t>(sy)];
    const uint16_t* const end = img.runs.data() + img.runStart[static_cast<size_t>(sy) + 1];
    const size_t row = static_cast<size_t>(sy) * img.w;
    const uint32_t* src = img.px.data() + row;
    const uint16_t* s565 = img.rgb565.size() == img.px.size() ? img.rgb565.data() + row : nullptr;
    const uint32_t* over = nullptr;  // the row over dst's plain colour
    for (int x = 0, m = 0; run != end && x < sx + n; x += *run++ >> 2) {
        const int len = *run >> 2, a = std::max(x, sx), b = std::min(x + len, sx + n);
        const int kind = *run & 3, mixed = m;
        if (kind == kMixed) m += len;
        if (a >= b) continue;
        uint32_t* d = dst + (a - sx);
        uint16_t* d5 = d565 ? d565 + (a - sx) : nullptr;
        switch (kind) {
            case kClear:
                break;
            case kOpaque:
                copyShort(d, src + a, static_cast<size_t>(b - a) * 4);
                if (d5 && s565)
                    copyShort(d5, s565 + a, static_cast<size_t>(b - a) * 2);
                else if (d5)
                    toRGB565Row(src + a, d5, b - a);
                break;
            default:
                if (!d5) {
                    blendRow(d, nullptr, src + a, nullptr, b - a);
                } else if (plainRow(d, b - a, *d)) {
                    if (!over || *d != img.overColor) over = overRow(img, sy, *d);
                    const size_t at = static_cast<size_t>(mixed + (a - x));
                    copyShort(d, over + at, static_cast<size_t>(b - a) * 4);
                    copyShort(d5, img.over565.data() + (over - img.over.data()) + at,
                              static_cast<size_t>(b - a) * 2);
                } else {
                    mixOpaque(d, d5, src + a, b - a);
                }
        }
    }
}

// Opaque and clear runs shorter than this are blended with the pixels around them: the vector
// blend gives the same pixels, and costs less than starting a copy.
constexpr int kMinRun = 16;

}  // namespace

void findRuns(Image& img) {
    img.runs.clear();
    img.runStart.assign(static_cast<size_t>(img.h) + 1, 0);
    img.mixedStart.assign(static_cast<size_t>(img.h) + 1, 0);
    uint32_t mixed = 0;
    const auto kindOf = [](uint32_t p) {
        return (p >> 24) == 255 ? kOpaque : (p >> 24) == 0 ? kClear : kMixed;
    };
    const auto add = [&](int kind, int n, size_t rowStart) {
        if (n == 0) return;
        // One run of a kind after another of the same (short runs became mixed).
        if (img.runs.size() > rowStart && (img.runs.back() & 3) == kind)
            img.runs.back() = static_cast<uint16_t>(img.runs.back() + (n << 2));
        else
            img.runs.push_back(static_cast<uint16_t>(n << 2 | kind));
    };
    for (int y = 0; y < img.h; y++) {
        const size_t rowStart = img.runs.size();
        img.runStart[static_cast<size_t>(y)] = static_cast<uint32_t>(rowStart);
        const uint32_t* p = img.px.data() + static_cast<size_t>(y) * img.w;
        for (int x = 0; x < img.w;) {
            const int kind = kindOf(p[x]);
            int e = x + 1;
            while (e < img.w && kindOf(p[e]) == kind) e++;
            const int k = kind != kMixed && e - x < kMinRun ? kMixed : kind;
            add(k, e - x, rowStart);
            if (k == kMixed) mixed += static_cast<uint32_t>(e - x);
            x = e;
        }
        img.mixedStart[static_cast<size_t>(y) + 1] = mixed;
    }
    img.runStart[static_cast<size_t>(img.h)] = static_cast<uint32_t>(img.runs.size());
}

bool plainRow(const uint32_t* p, int n, uint32_t c) {
#if defined(__x86_64__)
    if (kWide) return plainWide(p, n, c);
#endif
    return plainN<4>(p, n, c);
}

void fillRect(uint32_t* pixels, int pitch, const MMSFBRectangle& r, uint32_t color, bool replace,
              uint16_t* rgb565) {
    if (isEmpty(r)) return;
    if (!replace && (color >> 24) == 0) return;
    if (replace || (color >> 24) == 255) return fillPlain(pixels, pitch, r, color, rgb565);
    for (int y = r.y; y < r.y + r.h; y++) {
        const size_t at = static_cast<size_t>(y) * pitch + r.x;
        uint32_t* row = pixels + at;
        for (int x = 0; x < r.w; x++) row[x] = blend(row[x], color);
        if (rgb565)
            for (int x = 0; x < r.w; x++) rgb565[at + x] = toRGB565(row[x]);
    }
}

void drawImage(uint32_t* pixels, int pitch, const Image& img, const MMSFBRectangle& dst,
               const MMSFBRectangle& clip, uint16_t* rgb565) {
    if (img.w <= 0 || img.h <= 0 || isEmpty(dst)) return;
    MMSFBRectangle r = intersect(dst, clip);
    if (isEmpty(r)) return;
    const uint32_t* px = img.px.data();
    // The picture's own RGB565 pixels serve where the window's copy is painted too.
    const uint16_t* px565 =
        rgb565 && img.rgb565.size() == img.px.size() ? img.rgb565.data() : nullptr;
    const auto row565 = [&](int y) {
        return rgb565 ? rgb565 + static_cast<size_t>(y) * pitch + r.x : nullptr;
    };
    if (dst.w == img.w && dst.h == img.h) {
        const bool runs = img.runStart.size() == static_cast<size_t>(img.h) + 1;
        for (int y = r.y; y < r.y + r.h; y++) {
            uint32_t* d = pixels + static_cast<size_t>(y) * pitch + r.x;
            if (runs) {
                blendRuns(img, y - dst.y, r.x - dst.x, r.w, d, row565(y));
                continue;
            }
            const size_t at = static_cast<size_t>(y - dst.y) * img.w + (r.x - dst.x);
            blendRow(d, row565(y), px + at, px565 ? px565 + at : nullptr, r.w);
        }
        return;
    }
    // Source column of every destination column.
    std::vector<int> cols(r.w);
    std::vector<uint32_t> line(r.w);
    std::vector<uint16_t> line565(px565 ? r.w : 0);
    for (int x = 0; x < r.w; x++)
        cols[x] = static_cast<int>((static_cast<int64_t>(r.x + x - dst.x) * img.w) / dst.w);
    for (int y = r.y; y < r.y + r.h; y++) {
        int sy = static_cast<int>((static_cast<int64_t>(y - dst.y) * img.h) / dst.h);
        const size_t at = static_cast<size_t>(sy) * img.w;
        for (int x = 0; x < r.w; x++) line[x] = px[at + cols[x]];
        if (px565)
            for (int x = 0; x < r.w; x++) line565[x] = px565[at + cols[x]];
        blendRow(pixels + static_cast<size_t>(y) * pitch + r.x, row565(y), line.data(),
                 px565 ? line565.data() : nullptr, r.w);
    }
}

void Access::compose(const MMSFBRectangle& screen, MMSWindow* painted) {
    std::vector<MMSWindow*> stack;
    for (MMSWindow* t : topLevels())
        if (t->kind == MMSWINDOW_MAIN) collect(t, stack);
    for (MMSWindow* t : topLevels())
        if (t->kind != MMSWINDOW_MAIN) collect(t, stack);
    publishTree(stack);
    const MMSFBRectangle s = intersect(screen, {0, 0, kScreenW, kScreenH});
    struct Piece {
        MMSWindow* w;
        const uint32_t* px;
        int pitch;
        MMSFBRectangle r;  // screen
        int ox, oy;        // window origin on the screen
    };
    std::vector<Piece> pieces;
    for (MMSWindow* w : stack) {
        if (w->dirty) paintWindow(w, {0, 0, w->geom.w, w->geom.h});
        MMSFBRectangle wr = screenRect(w);
        MMSFBRectangle r = intersect(wr, s);
        if (!isEmpty(r)) pieces.push_back({w, w->pixels.data(), w->geom.w, r, wr.x, wr.y});
    }
    Layer& l = layer();
    uint32_t line[kSpan];
    std::vector<uint8_t> seen(pieces.size());  // per piece: Cover, or 255 for not in the span
    const int spans = (s.w + kSpan - 1) / kSpan;
    constexpr int kMaxSpans = (kScreenW + kSpan - 1) / kSpan;
    // Each finished row goes to the layer at once, while it is in the cache (every row of the
    // layer is written once, finished): from where each span's pixels are, a window's RGB565
    // copy (rows of an opaque window alone there go to the layer straight from it) or the
    // off-screen row. Consecutive spans that lie one after the other in memory go together.
    const auto put = [&](int y, const uint16_t* const* rowFrom) {
        if (!l.base) return;
        uint8_t* dst = l.base + static_cast<size_t>(y) * l.pitch + s.x * 2;
        for (int k = 0; k < spans;) {
            int e = k + 1;
            while (e < spans && rowFrom[e] == rowFrom[k] + (e - k) * kSpan) e++;
            const int n = std::min(e * kSpan, s.w) - k * kSpan;
            memcpy(dst + k * kSpan * 2, rowFrom[k], static_cast<size_t>(n) * 2);
            k = e;
        }
    };
    // A window's RGB565 copy of a row, converted first where the row changed; true when the
    // row is opaque throughout.
    const auto rowCopy = [](const Piece& p, int y, const uint16_t*& copy) {
        MMSWindow* w = p.w;
        ensure565(w);
        const size_t wy = static_cast<size_t>(y - p.oy);
        uint8_t& state = w->rgb565Rows[wy];
        uint16_t* changedCols = &w->rgb565Changed[wy * 2];
        // Converted from the backing store: painted into it first if the last paint left it out.
        if (state != 1 || changedCols[0] < changedCols[1]) ensureArgb(w, static_cast<int>(wy));
        uint16_t* row = w->rgb565.data() + wy * p.pitch;
        const uint32_t* src = p.px + wy * p.pitch;
        if (state == 0 || (changedCols[0] == 0 && changedCols[1] >= p.pitch)) {
            state = toRGB565Row(src, row, p.pitch) == kOpaque ? 1 : 2;
        } else if (changedCols[0] < changedCols[1]) {
            // Only the changed columns; a row that may have shown through somewhere stays so.
            const int a = changedCols[0];
            if (toRGB565Row(src + a, row + a, changedCols[1] - a) != kOpaque) state = 2;
        }
        changedCols[0] = changedCols[1] = 0;
        copy = row;
        return state == 1;
    };
    // A window alone in a span: from its copy where the row is opaque throughout, else
    // converted into `out`.
    const auto fromCopy = [&](const Piece& p, int y, int x0, int n, uint16_t* out,
                              const uint16_t*& at) {
        const uint16_t* row;
        if (!rowCopy(p, y, row)) {
            at = out;
            return toRGB565Row(p.px + static_cast<size_t>(y - p.oy) * p.pitch + (x0 - p.ox), out,
                               n);
        }
        at = row + (x0 - p.ox);
        return kOpaque;
    };
    const auto composeRow = [&](int y) {
        uint16_t* out = l.offscreen.data();
        const uint16_t* rowFrom[kMaxSpans];
        // Most often the top window covers the row and is opaque throughout it.
        if (!pieces.empty()) {
            const Piece& p = pieces.back();
            const uint16_t* row;
            if (y >= p.r.y && y < p.r.y + p.r.h && p.r.x == s.x && p.r.w == s.w &&
                rowCopy(p, y, row)) {
                for (int k = 0; k < spans; k++) rowFrom[k] = row + (s.x - p.ox) + k * kSpan;
                put(y, rowFrom);
                return;
            }
        }
        // Windows are read from their backing stores here.
        for (const Piece& p : pieces)
            if (y >= p.r.y && y < p.r.y + p.r.h) ensureArgb(p.w, y - p.oy);
        for (int x0 = s.x; x0 < s.x + s.w; x0 += kSpan) {
            const int x1 = std::min(x0 + kSpan, s.x + s.w), n = x1 - x0;
            const uint16_t*& at = rowFrom[(x0 - s.x) / kSpan];
            at = out + x0;
            // From the top down to the first window that hides the whole span. Most often
            // that is the top one: it is converted while it is looked at.
            int base = -1;
            bool above = false;  // a window above the base shows in the span
            for (int i = static_cast<int>(pieces.size()) - 1; i >= 0; i--) {
                const Piece& p = pieces[i];
                const int a = std::max(x0, p.r.x), b = std::min(x1, p.r.x + p.r.w);
                seen[i] = 255;
                if (y < p.r.y || y >= p.r.y + p.r.h || a >= b) continue;
                const uint32_t* src = p.px + static_cast<size_t>(y - p.oy) * p.pitch + (a - p.ox);
                const bool full = a == x0 && b == x1;
                const Cover c =
                    !above && full ? fromCopy(p, y, x0, n, out + x0, at) : cover(src, b - a);
                seen[i] = c;
                if (c == kOpaque && full) {
                    base = i;
                    break;
                }
                above = above || c != kClear;
            }
            if (base >= 0 && !above) continue;  // in the window's copy, or converted above
            at = out + x0;
            if (base >= 0) {
                const Piece& p = pieces[base];
                memcpy(line, p.px + static_cast<size_t>(y - p.oy) * p.pitch + (x0 - p.ox), n * 4);
            } else {
                std::fill(line, line + n, 0xFF000000u);
            }
            for (size_t i = static_cast<size_t>(base + 1); i < pieces.size(); i++) {
                if (seen[i] == 255 || seen[i] == kClear) continue;
                const Piece& p = pieces[i];
                const int a = std::max(x0, p.r.x), b = std::min(x1, p.r.x + p.r.w);
                const uint32_t* src = p.px + static_cast<size_t>(y - p.oy) * p.pitch + (a - p.ox);
                uint32_t* dst = line + (a - x0);
                if (seen[i] == kOpaque)
                    memcpy(dst, src, static_cast<size_t>(b - a) * 4);
                else
                    overOpaque(dst, src, b - a);  // the line is always opaque
            }
            toRGB565Row(line, out + x0, n);
        }
        put(y, rowFrom);
    };
    if (painted) {
        // The window's rows are painted and composed a band at a time, while the band is still
        // in the cache; rows off the screen are painted too (the window keeps them).
        const MMSFBRectangle wr = screenRect(painted);
        for (int y0 = screen.y; y0 < screen.y + screen.h; y0 += kBand) {
            const int y1 = std::min(y0 + kBand, screen.y + screen.h);
            paintWindow(painted, {screen.x - wr.x, y0 - wr.y, screen.w, y1 - y0});
            for (int y = std::max(y0, s.y); y < std::min(y1, s.y + s.h); y++) composeRow(y);
        }
    } else {
        for (int y = s.y; y < s.y + s.h; y++) composeRow(y);
    }
}

void Access::changed(MMSWindow* w, const MMSFBRectangle& r0) {
    if (w->rgb565Rows.empty()) return;  // nothing converted yet
    const MMSFBRectangle r = intersect(r0, {0, 0, w->geom.w, w->geom.h});
    for (int y = r.y; y < r.y + r.h; y++) {
        uint16_t* c = &w->rgb565Changed[static_cast<size_t>(y) * 2];
        if (c[0] >= c[1]) {
            c[0] = static_cast<uint16_t>(r.x), c[1] = static_cast<uint16_t>(r.x + r.w);
        } else {
            c[0] = std::min<uint16_t>(c[0], static_cast<uint16_t>(r.x));
            c[1] = std::max<uint16_t>(c[1], static_cast<uint16_t>(r.x + r.w));
        }
    }
}

void Access::collect(MMSWindow* w, std::vector<MMSWindow*>& out) {
    if (!w->shown) return;
    out.push_back(w);
    for (MMSWindow* c : w->children) collect(c, out);
}

}  // namespace mmsgui
