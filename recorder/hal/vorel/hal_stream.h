// The parameters of one camera stream, as the encoder module sets them and the capture and VPU
// encoder drivers take them.
#pragma once

#include <cstdint>

// One stream's parameters (streams 0-3 filled, 4-7 zero).
struct encoder_param_t {
    int32_t fps;
    int32_t resol;
    int32_t pal;
    int32_t substream;
    int32_t bitrate;
    uint16_t cap_width, cap_height;
    uint16_t enc_width, enc_height;
    int32_t init_quant, min_quant, max_quant;
};

enum { ENCODER_PARAM_COUNT = 8 };
