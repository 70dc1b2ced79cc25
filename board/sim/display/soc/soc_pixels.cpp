/*
 * Resamples, flips, rotates and colour-converts pixels in buffers the caller owns, with libyuv
 * doing the work on whole planes. The transform clips the output rectangle against the destination
 * first and then maps what is left back to the crop, so libyuv is handed one plain rectangle. The
 * colour conversions take one pixel at a time, in integer arithmetic. No state is kept between
 * calls.
 */
#include "display/soc/soc_pixels.h"

#include <libyuv.h>

#include <algorithm>
#include <cstddef>

namespace zr::soc {

void scale_plane(const uint8_t* src, int sstride, int sw, int sh, uint8_t* dst, int dstride, int dw,
                 int dh) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // The box filter averages every source pixel when shrinking by more than two and is
    // bilinear otherwise, as the scaler's widened filter is.
    libyuv::ScalePlane(src, sstride, sw, sh, dst, dstride, dw, dh, libyuv::kFilterBox);
}

bool g2d_op_known(int op) {
    return op == G2D_COPY || (op >= G2D_MIRROR && op <= G2D_ROT270);
}

bool g2d_op_swaps(int op) {
    return op == G2D_ROT90 || op == G2D_ROT270;
}

namespace {

bool mirrors_x(int op) {
    return op == G2D_MIRROR || op == G2D_BOTH || op == G2D_ROT180;
}
bool mirrors_y(int op) {
    return op == G2D_FLIP || op == G2D_BOTH || op == G2D_ROT180;
}

}  // namespace

void transform_plane(const uint8_t* src, int sstride, int cx, int cy, int cw, int ch, uint8_t* dst,
                     int dstride, int dw, int dh, int dx, int dy, int op, int bpp) {
    if (!g2d_op_known(op)) op = G2D_COPY;
    if (cw <= 0 || ch <= 0) return;
    const bool swap = g2d_op_swaps(op);
    // The part of the output that lands inside dst, and the part of the crop it comes from.
    const int ow = swap ? ch : cw, oh = swap ? cw : ch;
    const int x0 = std::max(dx, 0), y0 = std::max(dy, 0);
    const int x1 = std::min(dx + ow, dw), y1 = std::min(dy + oh, dh);
    if (x1 <= x0 || y1 <= y0) return;
    int sx, sy, w, h;  // source sub-crop, in crop coordinates
    if (!swap) {
        w = x1 - x0, h = y1 - y0;
        // A mirrored axis counts from the far edge of the crop. With cw 100, dx -10 and a wide
        // dst, x1 is 90 and sx is 100 - (90 + 10) = 0: the ten columns cut off at the left are the
        // crop's last ten.
        sx = mirrors_x(op) ? cw - (x1 - dx) : x0 - dx;
        sy = mirrors_y(op) ? ch - (y1 - dy) : y0 - dy;
    } else {
        w = y1 - y0, h = x1 - x0;
        // Turned clockwise, the crop's bottom row becomes the left output column. A 100x50 crop at
        // dx -10 in a 40 wide dst keeps x 0 to 40, so sy is 50 - (40 + 10) = 0 and h is 40: the
        // bottom ten rows are lost.
        if (op == G2D_ROT90)
            sx = y0 - dy, sy = ch - (x1 - dx);
        else
            sx = cw - (y1 - dy), sy = x0 - dx;
    }
    const uint8_t* s = src + static_cast<ptrdiff_t>(cy + sy) * sstride + (cx + sx) * bpp;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y0) * dstride + x0 * bpp;
    if (op == G2D_COPY || op == G2D_FLIP) {
        // A negative height writes the rows bottom-up.
        libyuv::CopyPlane(s, sstride, d, dstride, w * bpp, op == G2D_FLIP ? -h : h);
        return;
    }
    // MirrorPlane would swap the two bytes inside a pixel, so these need their own calls.
    // RotatePlane_16 counts its strides in 16-bit units, hence the halving.
    if (bpp == 2) {
        const auto* s16 = reinterpret_cast<const uint16_t*>(s);
        auto* d16 = reinterpret_cast<uint16_t*>(d);
        if (op == G2D_MIRROR)
            libyuv::MirrorUVPlane(s, sstride, d, dstride, w, h);  // two-byte pixels
        else
            libyuv::RotatePlane_16(s16, sstride / 2, d16, dstride / 2, w, h,
                                   op == G2D_ROT90    ? libyuv::kRotate90
                                   : op == G2D_ROT270 ? libyuv::kRotate270
                                                      : libyuv::kRotate180);
        return;
    }
    if (op == G2D_MIRROR)
        libyuv::MirrorPlane(s, sstride, d, dstride, w, h);
    else
        libyuv::RotatePlane(s, sstride, d, dstride, w, h,
                            op == G2D_ROT90    ? libyuv::kRotate90
                            : op == G2D_ROT270 ? libyuv::kRotate270
                                               : libyuv::kRotate180);
}

namespace {

uint8_t clamp8(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

void yuv_to_rgb(int y, int u, int v, uint8_t* rgb) {
    // Fixed point with 8 fraction bits; the added 128 rounds. Grey at y 235 gives (219 * 298 +
    // 128) >> 8 = 255, and y 255 gives 278, which clamp8 cuts.
    const int c = (y - 16) * 298, d = u - 128, e = v - 128;
    rgb[0] = clamp8((c + 409 * e + 128) >> 8);
    rgb[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
    rgb[2] = clamp8((c + 516 * d + 128) >> 8);
}

void rgb565_to_rgb(uint16_t p, uint8_t* rgb) {
    const int r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    // Full red 31 becomes 248 | 7 = 255, where the shift alone would stop at 248.
    rgb[0] = static_cast<uint8_t>(r << 3 | r >> 2);
    rgb[1] = static_cast<uint8_t>(g << 2 | g >> 4);
    rgb[2] = static_cast<uint8_t>(b << 3 | b >> 2);
}

}  // namespace zr::soc
