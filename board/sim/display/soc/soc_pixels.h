// The pixel engines of the simulated SoC: the scaler's resampling, the G2D engine's flips and
// rotations, and the display path's YUV-to-RGB conversion. Plain memory in, plain memory out.
#pragma once

#include <cstdint>

namespace zr::soc {

// Resamples a sw x sh image (rows `sstride` bytes apart) into a dw x dh one: bilinear, an
// average over each output pixel's area when shrinking by more than two, so that every source
// pixel counts.
void scale_plane(const uint8_t* src, int sstride, int sw, int sh, uint8_t* dst, int dstride, int dw,
                 int dh);

// G2D operation codes as the module sends them.
enum G2dOp {
    G2D_COPY = 0,
    G2D_MIRROR = 2,  // left-right
    G2D_FLIP = 3,    // top-bottom
    G2D_BOTH = 4,    // both, the same as 180 degrees
    G2D_ROT90 = 5,   // clockwise
    G2D_ROT180 = 6,
    G2D_ROT270 = 7,  // clockwise, i.e. 90 degrees anticlockwise
};
bool g2d_op_known(int op);
bool g2d_op_swaps(int op);

// Copies the cw x ch crop at (cx, cy) of `src` through `op` to (dx, dy) of `dst` (dw x dh);
// pixels are `bpp` bytes. What falls outside `dst` is cut off.
void transform_plane(const uint8_t* src, int sstride, int cx, int cy, int cw, int ch, uint8_t* dst,
                     int dstride, int dw, int dh, int dx, int dy, int op, int bpp);

// One pixel of video (BT.601, limited range) as 8-bit R, G, B.
void yuv_to_rgb(int y, int u, int v, uint8_t* rgb);
// One RGB565 pixel as 8-bit R, G, B (the low bits repeat the high ones).
void rgb565_to_rgb(uint16_t p, uint8_t* rgb);

}  // namespace zr::soc
