// Recording files: the AVI writer, the reader, the start-up repair scan and the key-frame index.
//
// File layout (little-endian): a fixed 2048-byte header area (RIFF, hdrl with avih and one strl
// per stream, JUNK filler, the head of LIST movi at 2036), the movi chunks from 2048 in write
// order, and after a proper close an idx1 chunk with absolute chunk offsets; the file ends there.
// Streams in declaration order: video 1 (front), video 2 (rear, two cameras only), PCM audio, the
// "dats" stream of 72-byte frame stream headers. Every video frame is a "%02ddc" chunk followed
// by its "%02dtx" header chunk; the rear camera's headers use the data number + 1 (04tx), which
// no stream declares.
//
// Contract for the callers (file writers, disk manager, playback):
// - No locks inside: one thread at a time per context (the writers hold their writer lock).
// - Functions return 0 on success and -1 with the thread's AVI_error_code set, unless stated
//   otherwise.
//   The library never ends the process.
// - Writing: AVI_create_output_file; declare video 1, video 2 (two cameras), audio, data in
//   that order; AVI_update_header once; then per encoded unit: AVI_write_audio_chunk (when it
//   carries audio), AVI_write_video_frame / AVI_write_video2_frame and right after it
//   AVI_write_text_chunk / AVI_write_text2_chunk with the unit's FSH; AVI_update_header after
//   every key frame of camera 1; AVI_finish_file at the close. A failed write leaves the context
//   usable: the next chunk overwrites the partial one, and only whole chunks are indexed.
// - Before the close the writers may set video[n].fps to the measured rate; a rate that is not
//   usable (no frames, one frame, not finite) falls back to the declared rate.
// - A cut back to an earlier state (the normal file ending where an event file begins) copies
//   pos, n_idx, the counts, starts and rates from a copy of the context taken then, keeping
//   its own idx table; AVI_finish_file then writes the index there and truncates.
// - AVI_finish_file writes idx1 and the header, truncates, flushes and fdatasyncs before it
//   closes, so a caller may rename the file as soon as it returns.
// - Repair at start-up: ctx = AVI_open_scan_file(path, 1, 1); then AVI_finish_file(ctx). A
//   declared rear stream that holds no picture (a cut just after a split) is left out: the file
//   becomes a one-camera recording, which every reader takes.
//   Playback: AVI_open_scan_file(path, 0, 0) for the header, AVI_read_video_index for key frames.
#pragma once

#include <cstdint>
#include <cstdio>

enum : uint32_t {
    AVI_HEADER_BYTES = 2048,
    AVI_MOVI_LIST_OFFSET = 2036,
    AVI_MAX_LEN = 2000000000u,  // refuse chunks that would grow the file past this
    AVI_INDEX_GROW = 4096,      // index entries added at a time
    AVI_KEY_FRAME = 0x10,       // idx1 flag
};

enum AviError {
    AVI_ERR_NONE = 0,
    AVI_ERR_SIZELIM = 1,
    AVI_ERR_OPEN = 2,
    AVI_ERR_READ = 3,
    AVI_ERR_WRITE = 4,
    AVI_ERR_WRITE_INDEX = 5,
    AVI_ERR_CLOSE = 6,
    AVI_ERR_NOT_PERM = 7,
    AVI_ERR_NO_MEM = 8,
    AVI_ERR_NO_AVI = 9,
    AVI_ERR_NO_HDRL = 10,
    AVI_ERR_NO_MOVI = 11,
    AVI_ERR_NO_VIDS = 12,
    AVI_ERR_NO_IDX = 13,
};

enum { AVI_MODE_WRITE = 0, AVI_MODE_READ = 1 };

// Kinds of AVI_write_stream_chunk.
enum {
    AVI_KIND_VIDEO = 0,
    AVI_KIND_AUDIO = 1,
    AVI_KIND_TEXT = 2,
    AVI_KIND_VIDEO2 = 3,
    AVI_KIND_TEXT2 = 4
};

// Last error of the calling thread's operations (informative only). Each thread has its own,
// as with errno: the normal and the event writer fail apart, and each reports its own failure.
int* AVI_error_location(void);
#define AVI_error_code (*AVI_error_location())
// errno of this thread's last failed file call in the library (open, write, index, close).
int AVI_last_errno(void);

// One idx1 entry, as stored (id, flags, offset of the chunk header from byte 0, data length).
struct avi_index_entry {
    char id[4];
    uint32_t flags;
    uint32_t offset;
    uint32_t len;
};

struct avi_video_stream {
    int32_t width;
    int32_t height;
    double fps;  // frame rate; the writers store the measured rate before the close
    char compressor[5];
    int stream;            // stream number, -1 when not declared
    uint32_t start;        // start frame: the later camera's alignment to the other
    uint32_t frames;       // frame count
    uint32_t read_pos;     // reader: next frame
    char tag[5];           // "%02ddc"
    double fps_declared;   // rate given when declared; used when fps is not usable
    uint32_t scale, rate;  // as found in a scanned file (kept by the repair); 0 when writing
};

struct avi_audio_stream {
    int format;
    int channels;
    int rate;
    int bits;
    int stream;      // -1 when not declared
    uint64_t bytes;  // audio bytes written / found
    uint32_t chunks;
    uint32_t read_pos;  // reader: next chunk
    char tag[5];        // "%02dwb"
};

struct avi_data_stream {
    int stream;            // -1 when not declared
    uint32_t value;        // 0 normal recording, 1 event recording
    uint32_t chunks;       // frame headers of camera 1
    uint32_t scale, rate;  // as found in a scanned file
    char tag[5];           // "%02dtx"
};

struct avi_video_index_entry {
    int64_t pos;  // offset of the frame data
    uint32_t len;
};

struct avi_audio_index_entry {
    int64_t pos;
    uint32_t len;
    int64_t tot;  // audio bytes before this chunk
};

// Write state as of the last flush that reached the file; a failed write goes back to it, so
// the index never lists a chunk the file does not hold.
struct avi_counts {
    int64_t pos;
    uint32_t n_idx;
    uint32_t frames[2];
    uint32_t start[2];
    uint64_t audio_bytes;
    uint32_t audio_chunks;
    uint32_t data_chunks;
    int64_t last_pos;
    uint32_t last_len;
};

struct avi_t {
    FILE* fp;
    int mode;          // AVI_MODE_WRITE or AVI_MODE_READ
    int stream_count;  // next stream number
    avi_video_stream video[2];
    avi_audio_stream audio;
    avi_data_stream data;
    int64_t pos;       // where the next chunk goes
    uint32_t n_idx;    // index entries
    uint32_t max_idx;  // entries allocated
    avi_index_entry* idx;
    avi_video_index_entry* video_index;  // reader: one per frame of video 1
    avi_audio_index_entry* audio_index;  // reader: one per audio chunk
    int64_t last_pos;  // last video or frame-header chunk: header offset and length
    uint32_t last_len;
    int must_use_index;
    int64_t movi_start;  // offset just after the "movi" type
    char* iobuf;         // the stream's 256 KiB buffer
    avi_counts committed;
    int64_t synced_ms;   // monotonic time of the file's last fdatasync
    int64_t synced_pos;  // write position at that sync
};

// Source of the frame queue's backlog in percent (data_queue_get_backlog_percent). Chunks are
// flushed to the card unless the backlog is 30 % or more. Without a source every chunk is
// flushed.
void AVI_set_backlog_probe(int (*probe)(void));

// Durability: a flushed chunk is also made durable on the card (fdatasync) once `ms` have
// passed since the file's last sync, so a power cut loses at most about that much; 0 syncs
// every flushed chunk, a negative value syncs only at the file's start and close. Chunks left
// in the buffer by the backlog rule are not synced either. A sync the card refuses (pulled)
// fails the write like a failed write (AVI_last_errno) and an open; the chunk stays counted.
// Returns the previous interval.
// A new file is also synced as soon as a flushed chunk takes it to AVI_FIRST_SYNC_BYTES: the
// start-up repair removes a cut file below that size (the disk manager's least kept size)
// unless it holds a whole group of pictures, so until then a new file's data does not count.
enum { AVI_SYNC_DEFAULT_MS = 250, AVI_FIRST_SYNC_BYTES = 102400 };
int AVI_set_sync_interval_ms(int ms);
// fdatasync calls the library has made (benchmarks).
uint64_t AVI_sync_calls(void);
// Where the sync interval reads the time (milliseconds); null restores the monotonic clock.
// Benchmarks run it on the recording's own time.
void AVI_set_sync_clock(int64_t (*now_ms)(void));

// Writing.
avi_t* AVI_create_output_file(const char* path);
void AVI_set_video_stream(avi_t* avi, int width, int height, double fps, const char* compressor);
void AVI_set_video2_stream(avi_t* avi, int width, int height, double fps, const char* compressor);
void AVI_set_audio_stream(avi_t* avi, int channels, long rate, int bits, int format);
void AVI_set_data_stream(avi_t* avi, int value);
int AVI_write_video_frame(avi_t* avi, const void* data, long len, int picture_type);
int AVI_write_video2_frame(avi_t* avi, const void* data, long len, int picture_type);
int AVI_write_audio_chunk(avi_t* avi, const void* data, long len);
int AVI_write_text_chunk(avi_t* avi, const void* header, long len);
int AVI_write_text2_chunk(avi_t* avi, const void* header, long len);
int AVI_write_stream_chunk(avi_t* avi, const void* data, long len, int kind, int key);
int AVI_append_index(avi_t* avi, const char* id, uint32_t flags, int64_t offset, uint32_t len);
int AVI_write_chunk_data(avi_t* avi, const char* id, const void* data, uint32_t len);
int AVI_update_header(avi_t* avi);
// Fills the 2048-byte header image; 1 on success, -1 when the streams leave no room for JUNK.
int AVI_close_output_file(avi_t* avi, uint8_t* image, int index_written);
int AVI_write_index_and_header(avi_t* avi);
// Writing context: index, header, truncation, flush and fdatasync; then for every context the
// stream is closed and the context freed. -1 when any step failed.
int AVI_finish_file(avi_t* avi);

int AVI_audio_sample_size(const avi_t* avi);
long AVI_video_frame_count(const avi_t* avi);
double AVI_video_fps(const avi_t* avi);
// Microseconds per frame stored for a video stream of the given rate, by the width of video 1.
uint32_t AVI_usec_per_frame(double fps, int width1, double fallback_fps);
// Rate of `frames` taken over `duration_ms` (first to last frame), as the close stores it; 0
// when there is no duration.
double AVI_measured_fps(uint32_t frames, int64_t duration_ms);

// Reading.
// index_wanted 0, rebuild 0: header only (playback). index_wanted 1, rebuild 1: repair scan of a
// recording; the context is a writing one, AVI_finish_file writes the rebuilt index back.
avi_t* AVI_open_scan_file(const char* path, int index_wanted, int rebuild);
// Key-frame entries of all video streams of a closed file (malloc'd, caller frees); null with
// *count 0 when there are none or the file cannot be read.
avi_index_entry* AVI_read_video_index(const char* path, long* count);

const char* AVI_strerror(void);
