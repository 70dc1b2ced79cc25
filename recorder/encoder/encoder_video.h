// Video encoder control: stream parameters of the four camera streams, VPU encoder and
// capture start and stop.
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

// The module's stream parameter set, handed to the capture layer.
extern encoder_param_t encoder_param[ENCODER_PARAM_COUNT];

int EncoderVideoInit(void);
void EncoderVideoLoadParams(encoder_param_t* params);
// 1 drive, 0 parking.
int EncoderVideoChangeMode(int mode);
int EncoderVideoStopAll(void);
// 1 while capture device 0 streams.
int EncoderVideoIsFrontCapturing(void);
