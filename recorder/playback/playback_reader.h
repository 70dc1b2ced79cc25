// File side of playback: opening a recording (AVI or raw stream file) and walking its chunks or
// records with reads bounded by the caller's buffers. No threads, no devices: the playback
// manager drives these, the fuzz harness runs them on damaged files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "record/record_avilib.h"

enum { PB_UNIT_BUF_SIZE = 524288, PB_FSH_BUF_SIZE = 72, PB_AUDIO_PLAY_BYTES = 4096 };

// Chunk ids of the open AVI file, from the stream numbers of its header.
struct pb_tags {
    char video[2][5];  // "%02ddc" of video 1 and video 2 ("" when absent)
    char audio[5];     // "%02dwb"
    char data[5];      // "%02dtx" of camera 1's frame headers
    char data2[5];     // camera 2's frame headers: the data number + 1
};

// What playback keeps of an open AVI file.
struct pb_avi_info {
    int video_streams;  // 1 or 2 (video streams with a size)
    int width[2], height[2];
    float start[2], scale[2], rate[2];
    float frame_msec[2];  // scale / rate x 1000
    long total_frames;    // avih total frames
    int64_t first_chunk;  // offset of the first movi chunk
    pb_tags tags;
    avi_index_entry* kidx;  // key-frame entries of the idx1 (malloc'd; null without one)
    long kcount;
};

// Kinds returned by pb_avi_next_chunk.
enum {
    PB_CHUNK_END = -1,
    PB_CHUNK_VIDEO0 = 0,
    PB_CHUNK_VIDEO1,
    PB_CHUNK_AUDIO,
    PB_CHUNK_FSH,
    PB_CHUNK_OTHER
};

// Opens `path` for the video reader: probe, header, key-frame index, tags, periods. On success
// *fpv is positioned at the first chunk and *frames is the avih frame count. 0, or -2 with
// *fpv null (nothing to free).
int pb_avi_open(const char* path, FILE** fpv, pb_avi_info* info, long* frames);
// A second stream on the same file for the audio reader, at the position of `fpv`. 0 or -2.
int pb_avi_open_audio(const char* path, FILE* fpv, FILE** fpa);
void pb_avi_info_free(pb_avi_info* info);

// Reads the next chunk header and classifies it; *len is the data length (without padding).
int pb_avi_next_chunk(FILE* fp, const pb_tags* tags, uint32_t* len);
// Reads a chunk's data of `len` bytes into buf when it fits `cap` (and skips the pad byte):
// the length; 0 when it does not fit (the chunk is skipped); -1 on a short read or seek error.
long pb_avi_read_data(FILE* fp, uint32_t len, void* buf, size_t cap);
// Skips a chunk's data and padding. 0, or -1 when the file ends first.
int pb_avi_skip_data(FILE* fp, uint32_t len);
// 1 when the unit starts with 00 00 00 01 67 (an SPS: a key frame of the recorder's encoder).
int pb_is_key_frame(const uint8_t* data, long len);

// The fps that the first frame header of `camera` in the file carries; -1 without one.
// *resolution gets that header's resolution code.
int pb_avi_fps_of_file(const char* path, int camera, int* resolution);
int pb_raw_fps_of_file(const char* path, int camera, int* resolution);

// Raw stream files: 8 bytes not interpreted, u64 end offset, then records of a 72-byte frame
// header followed by vl bytes of video and al bytes of audio.
enum { PB_RAW_HEADER_SIZE = 16 };
// Opens one descriptor positioned at the first record, with the 16-byte header in `sfh`.
// fd >= 0; -1 (unreadable or not a stream file) or -2 (empty file).
int pb_raw_open(const char* path, uint8_t sfh[PB_RAW_HEADER_SIZE]);
uint64_t pb_raw_end_offset(const uint8_t sfh[PB_RAW_HEADER_SIZE]);

// Result of pb_raw_next_record.
enum { PB_RAW_DONE = 0, PB_RAW_RECORD = 1, PB_RAW_RESYNC = 2, PB_RAW_FAIL = -1 };
// Reads the next record header into hdr (72 bytes). PB_RAW_DONE at the end offset or when the
// record's length is impossible; PB_RAW_RESYNC on a bad start code (the descriptor moves one
// byte on); PB_RAW_FAIL on a short read.
int pb_raw_next_record(int fd, uint64_t end, uint8_t* hdr);
// Skips what follows a record header (its payload). 0, or -1.
int pb_raw_skip_payload(int fd, const uint8_t* hdr);
