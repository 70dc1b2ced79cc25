// The G2D engine's flips and rotations, crops and clipping against a pixel-by-pixel model of
// where each source pixel goes.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "display/soc/soc_pixels.h"

namespace {

using namespace zr::soc;

// Where the pixel at (x, y) of a cw x ch crop lands, before the offset.
void model_place(int op, int x, int y, int cw, int ch, int* X, int* Y) {
    switch (op) {
        case G2D_MIRROR:
            *X = cw - 1 - x, *Y = y;
            break;
        case G2D_FLIP:
            *X = x, *Y = ch - 1 - y;
            break;
        case G2D_BOTH:
        case G2D_ROT180:
            *X = cw - 1 - x, *Y = ch - 1 - y;
            break;
        case G2D_ROT90:
            *X = ch - 1 - y, *Y = x;
            break;
        case G2D_ROT270:
            *X = y, *Y = cw - 1 - x;
            break;
        default:
            *X = x, *Y = y;
            break;
    }
}

TEST(SocPixels, TransformMatchesThePixelModelForEveryOpCropAndClip) {
    constexpr int SW = 37, SH = 23, DW = 29, DH = 41;
    const int ops[] = {G2D_COPY, G2D_MIRROR, G2D_FLIP, G2D_BOTH, G2D_ROT90, G2D_ROT180, G2D_ROT270};
    // crop x, y, w, h; destination x, y (negative and overhanging ones clip)
    const int places[][6] = {{0, 0, 20, 12, 0, 0},   {3, 5, 17, 11, 4, 2}, {1, 2, 30, 20, -6, -3},
                             {5, 1, 31, 21, 12, 25}, {0, 0, 37, 23, 0, 0}, {2, 3, 9, 16, 28, 40}};
    for (int bpp : {1, 2}) {
        std::vector<uint8_t> src(SW * SH * bpp);
        for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i * 13 + i / 7);
        for (int op : ops) {
            for (const auto& p : places) {
                SCOPED_TRACE(testing::Message()
                             << "bpp " << bpp << " op " << op << " crop " << p[0] << "," << p[1]
                             << " " << p[2] << "x" << p[3] << " at " << p[4] << "," << p[5]);
                std::vector<uint8_t> got(DW * DH * bpp, 0xEE), want(got);
                transform_plane(src.data(), SW * bpp, p[0], p[1], p[2], p[3], got.data(), DW * bpp,
                                DW, DH, p[4], p[5], op, bpp);
                for (int y = 0; y < p[3]; y++)
                    for (int x = 0; x < p[2]; x++) {
                        int X, Y;
                        model_place(op, x, y, p[2], p[3], &X, &Y);
                        X += p[4], Y += p[5];
                        if (X < 0 || Y < 0 || X >= DW || Y >= DH) continue;
                        memcpy(&want[(Y * DW + X) * bpp], &src[((p[1] + y) * SW + p[0] + x) * bpp],
                               bpp);
                    }
                ASSERT_EQ(got, want);
            }
        }
    }
}

}  // namespace
