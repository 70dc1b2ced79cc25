// Synthetic 400x240 YUV420 road images with lane markings at known positions.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lanefind/lanefind.h"

// The two columns fix a straight line that runs from row 239 up to `top_row`. `top_row` must be
// below 239, since both the slope and the width divide by 239 - top_row.
struct Marking {
    double x_bottom, x_top;  // column at the image bottom (row 239) and at `top_row`
    int top_row;
    bool yellow;
};

// Linear in y: row 239 gives x_bottom and `top_row` gives x_top. With 100, 180 and top_row 139,
// row 189 is halfway and gives 140.
inline double marking_x(const Marking& m, double y) {
    return m.x_bottom + (m.x_top - m.x_bottom) * (239.0 - y) / (239.0 - m.top_row);
}

inline std::vector<uint8_t> road_image(const std::vector<Marking>& marks, int noise, unsigned seed,
                                       double width = 5.0) {
    std::vector<uint8_t> f(LANE_FRAME_SIZE);
    uint8_t* Y = f.data();
    uint8_t* U = Y + LANE_Y_SIZE;
    uint8_t* V = U + LANE_C_SIZE;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> n(-noise, noise);
    for (int y = 0; y < LANE_H; y++)
        for (int x = 0; x < LANE_W; x++) Y[y * LANE_W + x] = (uint8_t)(90 + (noise ? n(rng) : 0));
    for (int i = 0; i < LANE_C_SIZE; i++) U[i] = V[i] = 128;
    for (const Marking& m : marks) {
        for (int y = m.top_row; y < LANE_H; y++) {
            double cx = marking_x(m, y);
            // A marking narrows with distance, from the full `width` at row 239 to 40% of it at
            // `top_row`: 5.0 columns become 2.0.
            double w = width * (0.4 + 0.6 * (y - m.top_row) / (239.0 - m.top_row));
            for (int x = (int)std::floor(cx - w / 2); x <= (int)std::ceil(cx + w / 2); x++) {
                if (x < 0 || x >= LANE_W) continue;
                Y[y * LANE_W + x] = (uint8_t)(m.yellow ? 170 : 225);
                if (m.yellow) {
                    // One chroma sample covers 2x2 pixels, so a yellow edge also tints its
                    // neighbours.
                    U[(y / 2) * (LANE_W / 2) + x / 2] = 40;   // low blue-difference
                    V[(y / 2) * (LANE_W / 2) + x / 2] = 160;  // high red-difference
                }
            }
        }
    }
    return f;
}
