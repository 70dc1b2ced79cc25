// AVI recogniser and header reader of playback: the stream list with each stream's type, rate,
// scale, start and size, the avih words and where the movi list lies.
#pragma once

#include <cstdint>

#include "playback/playback_util.h"

enum { AVI_DEC_MAX_STREAMS = 20 };
enum { AVI_KIND_VIDS = 0, AVI_KIND_AUDS = 1, AVI_KIND_DATS = 2, AVI_KIND_TXTS = 3 };

struct avi_dec_stream {
    uint32_t type;  // fourcc as read (little-endian word)
    uint32_t handler;
    uint32_t flags;
    uint16_t priority;
    uint16_t language;
    uint32_t initial_frames;
    uint32_t scale;
    uint32_t rate;
    uint32_t start;
    uint32_t length;
    uint32_t suggested_buffer_size;
    uint32_t quality;
    uint32_t sample_size;
    uint16_t rect[4];
    uint64_t start_samples;  // start x sample size (x 1 when the sample size is 0)
    int kind;                // AVI_KIND_VIDS ... AVI_KIND_TXTS
    int32_t width, height;   // video streams, from strf
    uint16_t bits_per_pixel;
};

struct avi_dec_avih {
    uint32_t usec_per_frame;
    uint32_t max_bytes_per_sec;
    uint32_t padding_granularity;
    uint32_t flags;
    uint32_t total_frames;
    uint32_t initial_frames;
    uint32_t streams;
    uint32_t suggested_buffer_size;
    uint32_t width;
    uint32_t height;
};

struct avi_dec_header {
    int nb_streams;
    int64_t file_size;   // the RIFF size field
    int64_t movi_start;  // offset of the movi list's type field; 0 when none was read
    int64_t movi_end;
    avi_dec_avih avih;
    avi_dec_stream streams[AVI_DEC_MAX_STREAMS];
};

extern input_format avi_iformat;

// 1 when bytes 0-3 and 8-11 match an AVI signature, else 0.
int avi_check_signature(const probe_data* pd);
// Reads the header of ctx->fpv from its current position (the start of the file) into a new
// record at ctx->priv_data. Positive on success, -1 on failure; the stream stays open.
int avi_read_header(play_format_context* ctx);
