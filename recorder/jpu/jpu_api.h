// The register-level layer of the SoC's JPEG encoder: one encoder instance, its JPEG header
// and the programming of one picture. Register offsets and word layouts: common/soc/jpu_abi.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes.
enum {
    JPU_RET_SUCCESS = 0,
    JPU_RET_NO_FREE_INSTANCE = 1,
    JPU_RET_INVALID_HANDLE = 4,
    JPU_RET_INVALID_PARAM = 5,
    JPU_RET_INVALID_COMMAND = 6,
    JPU_RET_FRAME_NOT_COMPLETE = 9,  // a frame is still being encoded
    JPU_RET_FAILURE = 13,            // output of the wrong instance, or the hardware's error
    JPU_RET_HEADER_DONE = 14,        // the header was already set up for this frame
    JPU_RET_TIMEOUT = 16,            // the wait function reported a time-out
};

// Operations of ZR_JPU_ENC.
enum { JPU_ENC_INIT = 0, JPU_ENC_ENCODE = 18, JPU_ENC_CLOSE = 32 };

// Commands of the instance (jpu_enc_command).
enum { JPU_CMD_ENC_HEADER = 10 };

// What the wait function is called with while the encoder is busy.
enum { JPU_WAIT_BUSY = 1228 };
// Waits allowed for one picture before it counts as timed out.
enum { JPU_BUSY_WAIT_LIMIT = 2000 };

typedef void* (*jpu_memcpy_fn)(void* dst, const void* src, size_t n);
typedef void* (*jpu_memset_fn)(void* dst, int c, size_t n);
// Called with JPU_WAIT_BUSY while the encoder is busy (0: go on polling, JPU_RET_TIMEOUT: give
// up) and with the status word on a hardware error (its result ends the picture).
typedef int (*jpu_wait_fn)(int arg);

struct jpu_enc_init_params {
    volatile void* reg_base;  // mapped register window
    int format;               // JPU_FMT_*
    int width, height;        // picture size, 16 to 8192
    uint32_t bs_phys;         // bitstream buffer (physical, 4-byte aligned)
    uint32_t bs_size;         // bytes, more than the header area
    int quality_level;        // 0-4 and
    int table_set;            // 0-3: QMAT_DATA_TAB's quality (jpu_quality_of)
    int restart_interval;     // MCUs, 0 = none
    int rotation;             // quarter turns clockwise, 0-3
    int mirror;               // 0-3
    int cbcr_interleave;      // Cb and Cr in one plane
    int cbcr_order;           // Cr before Cb
    int stream_endian;        // 0-3
    uint16_t app9_value;      // carried by the APP9 segment
    jpu_memcpy_fn memcpy_fn;
    jpu_memset_fn memset_fn;
    jpu_wait_fn wait_fn;
};

struct jpu_enc_params {
    uint32_t y, cb, cr;  // plane addresses (physical)
    uint8_t* header;     // when not null: the header is written here first
    size_t header_size;  // room in it
    int header_no_app9;  // flag word of the header request: set = no APP9 segment
};

struct jpu_enc_output {
    uint32_t bs_addr;   // bitstream start
    uint32_t bs_size;   // bytes from it, header area included
    size_t header_len;  // bytes of header written (0 without a header buffer)
};

// The layer's single entry. JPU_ENC_INIT: `params` is a jpu_enc_init_params, `*handle` gets the
// instance. JPU_ENC_ENCODE: `params` is a jpu_enc_params, `out` a jpu_enc_output.
// JPU_ENC_CLOSE closes `*handle`. Other operations return 0.
int ZR_JPU_ENC(int op, void** handle, void* params, void* out);

// Header request of an instance (command JPU_CMD_ENC_HEADER): writes SOI, APP9 (unless
// no_app9), DRI (with a restart interval), DQT, DHT and SOF0 into buf. JPU_RET_INVALID_PARAM
// (and *len 0) when they do not fit in size bytes.
struct jpu_header_request {
    uint8_t* buf;
    size_t size;
    int no_app9;
    size_t len;  // out
};
int jpu_enc_command(void* handle, int cmd, void* param);

// The layer's state.
extern volatile void* gVirtualRegBaseAddr;
extern jpu_memcpy_fn jpu_memcpy;
extern jpu_memset_fn jpu_memset;
extern jpu_wait_fn jpu_interrupt;
