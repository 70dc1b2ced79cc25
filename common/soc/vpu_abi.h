// Requests and blocks of the VPU drivers (/dev/vpu_mgr, /dev/vpu_enc, /dev/vpu_dec), byte for
// byte as the drivers take them. Requests are plain numbers without direction or size bits; the
// third ioctl argument, where there is one, points at the block named beside the request.
// All words are 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// /dev/vpu_mgr
enum : unsigned long {
    VPU_MGR_SET_CLOCK = 10,  // vpu_clock_block
};

// /dev/vpu_enc
enum : unsigned long {
    VPU_ENC_SET_PARAM = 10,       // enc_param_block: configure every stream
    VPU_ENC_WAIT_OUTPUT = 30,     // none: returns when new output is in the queue memory
    VPU_ENC_START = 31,           // enc_param_block
    VPU_ENC_STOP = 32,            // enc_param_block
    VPU_ENC_RESET = 33,           // enc_param_block
    VPU_ENC_CHANGE_PARAM = 38,    // enc_change_block: applied from each channel's next IDR
    VPU_ENC_SET_DEBUG = 39,       // int 0 or 1
    VPU_ENC_PUSH_AUDIO = 40,      // audio buffer of the size set with VPU_ENC_SET_AUDIO_SIZE
    VPU_ENC_SET_VIDEO_MODE = 41,  // int: 1 PAL, 0 NTSC
    VPU_ENC_SET_AUDIO_SIZE = 42,  // int: bytes in one audio buffer
};

// /dev/vpu_dec
enum : unsigned long {
    DEC_SET_CHANNEL_PARAM = 11,   // dec_channel_block
    V_DECODER_BUFFER_QUARY = 40,  // int out: offset in the mapping for the next chunk
    V_DECODER_STREAM_PUSH = 41,   // int: bytes of the chunk just written at that offset
    VDEC_START = 42,              // dec_start_block
    VDEC_STOP = 43,               // none
    VDEC_RESET = 44,              // none
    VDEC_SET_DEBUG = 45,          // int 0 or 1
};

enum : uint32_t {
    VPU_ENC_MAP_SIZE = 0x2D00000,  // the encoded-frame queue (frame_queue_layout.h)
    VPU_DEC_MAP_SIZE = 5242880,    // stream chunks for the decoder
    VPU_ENC_ENTRIES = 5,           // stream entries in enc_param_block
    VPU_ENC_CHANNELS = 4,          // channels of enc_change_block
};

// Codec types the encoder writes into a unit's frame stream header.
enum : uint8_t { VPU_CODEC_H264 = 1, VPU_CODEC_PCM = 2 };

// Picture types of a unit (FSH `vop`, descriptor `vop`).
enum : uint8_t { VPU_VOP_P = 0, VPU_VOP_I = 1 };

// One encoder stream (152 bytes).
struct enc_channel_param {
    int32_t index;  // 0..4
    int32_t enable;
    int32_t reserved8[3];
    int32_t init_quant;
    int32_t max_quant;
    int32_t min_quant;
    int32_t frame_rate;
    int32_t bitrate;  // kbit/s
    int32_t gop;
    int32_t src_width;
    int32_t src_height;
    int32_t enc_width;
    int32_t enc_height;
    int32_t reserved60[8];
    int32_t reserved92[3];
    int32_t reserved104[12];
};
static_assert(sizeof(enc_channel_param) == 152, "stream entry is 152 bytes");
static_assert(offsetof(enc_channel_param, init_quant) == 20, "init_quant");
static_assert(offsetof(enc_channel_param, frame_rate) == 32, "frame_rate");
static_assert(offsetof(enc_channel_param, bitrate) == 36, "bitrate");
static_assert(offsetof(enc_channel_param, gop) == 40, "gop");
static_assert(offsetof(enc_channel_param, src_width) == 44, "src_width");
static_assert(offsetof(enc_channel_param, enc_width) == 52, "enc_width");
static_assert(offsetof(enc_channel_param, enc_height) == 56, "enc_height");
static_assert(offsetof(enc_channel_param, reserved92) == 92, "reserved92");
static_assert(offsetof(enc_channel_param, reserved104) == 104, "reserved104");

// Encoder context: entries 0..n-1 main streams of the n channels, n..2n-1 their substreams,
// the rest zero (764 bytes).
struct enc_param_block {
    int32_t count;  // always 5
    enc_channel_param entry[VPU_ENC_ENTRIES];
};
static_assert(sizeof(enc_param_block) == 764, "encoder context is 764 bytes");
static_assert(offsetof(enc_param_block, entry) == 4, "entries follow the count");

// Run-time change of channels 0..3 (100 bytes).
struct enc_change_block {
    int32_t reserved;
    int32_t enable[VPU_ENC_CHANNELS];
    int32_t frame_rate[VPU_ENC_CHANNELS];
    int32_t gop[VPU_ENC_CHANNELS];
    int32_t bitrate[VPU_ENC_CHANNELS];
    int32_t max_quant[VPU_ENC_CHANNELS];
    int32_t min_quant[VPU_ENC_CHANNELS];
};
static_assert(sizeof(enc_change_block) == 100, "change block is 100 bytes");
static_assert(offsetof(enc_change_block, enable) == 4, "enable");
static_assert(offsetof(enc_change_block, frame_rate) == 20, "frame_rate");
static_assert(offsetof(enc_change_block, gop) == 36, "gop");
static_assert(offsetof(enc_change_block, bitrate) == 52, "bitrate");
static_assert(offsetof(enc_change_block, max_quant) == 68, "max_quant");
static_assert(offsetof(enc_change_block, min_quant) == 84, "min_quant");

// Clock and power set-up (24 bytes).
struct vpu_clock_block {
    int32_t kind;  // 2 encoder, 0 decoder
    int32_t width;
    int32_t height;
    int32_t param3;
    int32_t frame_rate;
    int32_t reserved;
};
static_assert(sizeof(vpu_clock_block) == 24, "clock block is 24 bytes");

// Decoder channel set-up (96 bytes): word 1 channel, words 2, 5, 6 the driver's values.
struct dec_channel_block {
    int32_t word[24];
};
static_assert(sizeof(dec_channel_block) == 96, "decoder channel block is 96 bytes");
enum { DEC_CH_WORD_CHANNEL = 1 };

// Decoder start (68 bytes): words 0..5 the picture (w, h, x, y, w, h), 6 and 14 the frame
// rate, 9..12 the output picture (x, y, w, h), 13 a flag.
struct dec_start_block {
    int32_t word[17];
};
static_assert(sizeof(dec_start_block) == 68, "decoder start block is 68 bytes");
enum {
    DEC_START_WORD_WIDTH = 0,
    DEC_START_WORD_HEIGHT = 1,
    DEC_START_WORD_FPS = 6,
    DEC_START_WORD_OUT_X = 9,
    DEC_START_WORD_OUT_Y = 10,
    DEC_START_WORD_OUT_WIDTH = 11,
    DEC_START_WORD_OUT_HEIGHT = 12,
};
