// 64-bit file offsets on the 32-bit board as well.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "record/record_avilib.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "clock.h"
#include "fsh.h"

namespace {

// Writes AVI recordings chunk by chunk, repairs ones that were cut off, and opens finished ones
// for reading. A writer reserves a zeroed header, declares its streams, appends chunks and ends
// with AVI_finish_file, which puts the index behind the chunks and the real header at byte 0. The
// avi_t context carries the file position, index and counts between calls; commit and rollback
// keep them in step with what the stream has really flushed. Opening walks the top-level chunks,
// parses the stream headers, then takes the stored index or rebuilds one by scanning, and a repair
// finishes through the same path as a recording.
thread_local int g_error_code = 0;

using fsh::rd16;
using fsh::rd32;
using fsh::wr16;
using fsh::wr32;

constexpr size_t kIoBuffer = 262144;
// At this many queued items or more, as told by the backlog probe, a written chunk stays in the
// stream buffer: no flush, no commit and no sync. A later failure then takes back all chunks since
// the last commit, not just the newest.
constexpr int kBacklogNoFlush = 30;
constexpr uint32_t kHdrlMax = 65536;  // ours is 596 bytes; anything far larger is damage
constexpr int kMaxStreams = 20;
// Whole size of each stream list, its own 8-byte header included: 12 for the list head, 8 + 64 for
// strh, then 8 plus the strf body. Video is 84 + 8 + 40 = 132, audio 84 + 8 + 16 = 108, data 84 +
// 8 + 64 = 156. The fill functions write at fixed offsets that rely on these sums.
constexpr uint32_t kVideoList = 132, kAudioList = 108, kDataList = 156;
constexpr uint32_t kIdx1Block = 256;  // entries serialised per write

// Null means there is no backlog to ask about, so each chunk is flushed as it is written.
int (*g_backlog_probe)(void) = nullptr;
thread_local int g_sys_errno = 0;
std::atomic<int> g_sync_interval_ms{AVI_SYNC_DEFAULT_MS};
// Counts attempts, so a sync that failed is included.
std::atomic<uint64_t> g_sync_calls{0};

std::atomic<int64_t (*)(void)> g_sync_clock{platform_monotonic_ms};

// The stream must be flushed first.
bool sync_data(avi_t* a) {
    // Time and position are noted before the result is known. A failed sync therefore restarts the
    // interval as well, and the next one is not tried at once.
    g_sync_calls.fetch_add(1, std::memory_order_relaxed);
    a->synced_ms = g_sync_clock.load()();
    a->synced_pos = a->pos;
    return fdatasync(fileno(a->fp)) == 0;
}

// False when the card did not take the data (pulled or broken): errno tells why.
bool sync_when_due(avi_t* a) {
    // A negative interval turns periodic syncs off, 0 syncs at each call, and a positive one waits
    // that many milliseconds since the last attempt.
    const int every = g_sync_interval_ms.load(std::memory_order_relaxed);
    // One sync is forced when the file first grows past AVI_FIRST_SYNC_BYTES, however recent the
    // last one was. Because sync_data moves synced_pos past the limit, this happens once per file,
    // unless a rollback takes the position back and another sync follows there.
    if (every >= 0 && a->synced_pos < AVI_FIRST_SYNC_BYTES && a->pos >= AVI_FIRST_SYNC_BYTES)
        return sync_data(a);
    return every < 0 || g_sync_clock.load()() - a->synced_ms < every || sync_data(a);
}

// Sets the error code and returns -1, so callers can fail in one statement. errno is kept only for
// the codes that come from a system call; it must still be intact here, which is why callers save
// it around a rollback.
int fail(int code) {
    if (code == AVI_ERR_OPEN || code == AVI_ERR_WRITE || code == AVI_ERR_WRITE_INDEX ||
        code == AVI_ERR_CLOSE)
        g_sys_errno = errno;
    AVI_error_code = code;
    return -1;
}

// Chunks start on even offsets, so an odd payload is followed by one byte its length field does
// not count: 5 takes 6 bytes, 6 takes 6. The sum is made in 64 bits because 0xFFFFFFFF would wrap
// to 0 in 32.
int64_t pad2(uint32_t n) {
    return (int64_t)n + (n & 1);
}

// Two decimal digits and a two-letter kind, for example stream 1 and "wb" give "01wb". A number
// outside 0 to 99 becomes 99, which keeps the tag at four characters.
void make_tag(char out[5], int stream, const char* kind) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02d%s", stream < 0 || stream > 99 ? 99 : stream, kind);
    memcpy(out, buf, 4);
    out[4] = 0;
}

void copy_fourcc(char out[5], const char* in) {
    memset(out, 0, 5);
    if (in) strncpy(out, in, 4);
}

// A stream number of -1 means not declared. The context comes from calloc, where 0 would read as a
// declared stream 0, so this must run before any declared_ test.
void init_streams(avi_t* a) {
    a->video[0].stream = a->video[1].stream = -1;
    a->audio.stream = a->data.stream = -1;
}

bool declared_v2(const avi_t* a) {
    return a->video[1].stream >= 0;
}
bool declared_audio(const avi_t* a) {
    return a->audio.stream >= 0;
}
bool declared_data(const avi_t* a) {
    return a->data.stream >= 0;
}

// Microseconds per frame by the width rule; 0 when the rate gives no usable period.
uint32_t timing_rule(double f, int w1) {
    // With f = 30 the result is 33388 at width 1280 (1000000 / 29.95), 33444 at 1920 (1000000 /
    // 29.9) and 33333 at other widths. The last case rounds to the nearest, the first two cut the
    // fraction off.
    if (!std::isfinite(f) || f < 0.001) return 0;
    double d;
    if (w1 == 1280)
        d = 1000000.0 / (f - 0.05);
    else if (w1 == 1920)
        d = 1000000.0 / (f - 0.1);
    else
        d = 1000000.0 / f + 0.5;
    // Catches rates that pass the first test but fail after the subtraction: 0.05 at width 1280
    // divides by zero, and a smaller one gives a negative period. The upper bound keeps the cast
    // to 32 bits defined.
    if (!std::isfinite(d) || d < 1.0 || d > 4294967295.0) return 0;
    return (uint32_t)d;
}

}  // namespace

// Average rate over a span in milliseconds: 1800 frames in 60000 ms give 30. Returns 0 when there
// are no frames or no positive span, which the repair takes as nothing measured.
double AVI_measured_fps(uint32_t frames, int64_t duration_ms) {
    if (frames == 0 || duration_ms <= 0) return 0;
    return (double)((float)frames / (float)(uint32_t)duration_ms * 1000.0f);
}

namespace {

// A scale read from an existing file wins, so its timing is written back unchanged. Otherwise the
// period is derived from fps, and the width of camera 0 selects the rule for both cameras. The
// result is never 0, so write_video can divide by it.
uint32_t video_scale(const avi_t* a, int n) {
    const avi_video_stream& v = a->video[n];
    if (v.scale) return v.scale;
    return AVI_usec_per_frame(v.fps, a->video[0].width, v.fps_declared);
}

// The rate belongs to the scale: a stored pair is returned as a pair, while a computed scale is in
// microseconds and needs 1000000 here.
uint32_t video_rate(const avi_t* a, int n) {
    return a->video[n].scale && a->video[n].rate ? a->video[n].rate : 1000000;
}

// Only fields with a value are written, so the caller must hand over zeroed memory. The strh body
// starts at p + 20, and parse_hdrl reads scale, rate, start and length back from the same places,
// 20, 24, 28 and 32 bytes into it.
void fill_video_list(uint8_t* p, const avi_t* a, int n) {
    const avi_video_stream& v = a->video[n];
    memcpy(p, "LIST", 4), wr32(p + 4, kVideoList - 8), memcpy(p + 8, "strl", 4);
    memcpy(p + 12, "strh", 4), wr32(p + 16, 64);
    memcpy(p + 20, "vids", 4), memcpy(p + 24, v.compressor, 4);
    wr32(p + 40, video_scale(a, n));
    wr32(p + 44, video_rate(a, n));
    wr32(p + 48, v.start);
    wr32(p + 52, v.frames);
    wr32(p + 60, 0xFFFFFFFFu);
    memcpy(p + 84, "strf", 4), wr32(p + 88, 40);
    wr32(p + 92, 40), wr32(p + 96, (uint32_t)v.width), wr32(p + 100, (uint32_t)v.height);
    wr16(p + 104, 1), wr16(p + 106, 24);
    memcpy(p + 108, v.compressor, 4);
    wr32(p + 112, (uint32_t)v.width * (uint32_t)v.height);
}

void fill_audio_list(uint8_t* p, const avi_t* a) {
    // Scale and rate are both multiplied by the sample size, so their quotient is the sample rate
    // and the length counts samples, not bytes. For 16-bit mono at 8000 the size is 2, scale 2,
    // rate 16000, and 64000 bytes give a length of 32000.
    uint32_t s = (uint32_t)AVI_audio_sample_size(a);
    uint32_t rate = (uint32_t)a->audio.rate;
    memcpy(p, "LIST", 4), wr32(p + 4, kAudioList - 8), memcpy(p + 8, "strl", 4);
    memcpy(p + 12, "strh", 4), wr32(p + 16, 64);
    memcpy(p + 20, "auds", 4), memcpy(p + 24, "WAV2", 4);
    wr32(p + 40, s), wr32(p + 44, s * rate);
    wr32(p + 52, (uint32_t)(a->audio.bytes / s));
    wr32(p + 56, rate), wr32(p + 60, 0xFFFFFFFFu), wr32(p + 64, s);
    memcpy(p + 84, "strf", 4), wr32(p + 88, 16);
    wr16(p + 92, (uint16_t)a->audio.format), wr16(p + 94, (uint16_t)a->audio.channels);
    wr32(p + 96, rate), wr32(p + 100, s * rate);
    wr16(p + 104, (uint16_t)s), wr16(p + 106, (uint16_t)a->audio.bits);
}

void fill_data_list(uint8_t* p, const avi_t* a, uint32_t usec1) {
    memcpy(p, "LIST", 4), wr32(p + 4, kDataList - 8), memcpy(p + 8, "strl", 4);
    memcpy(p + 12, "strh", 4), wr32(p + 16, 64);
    memcpy(p + 20, "dats", 4), memcpy(p + 24, "USER", 4);
    // The stored timing is used only when both halves are present. Otherwise the frame headers get
    // the period of camera 0, since the chunks counted here are the ones of that camera.
    bool found = a->data.scale && a->data.rate;
    wr32(p + 40, found ? a->data.scale : usec1);
    wr32(p + 44, found ? a->data.rate : 1000000);
    wr32(p + 52, a->data.chunks);
    wr32(p + 60, 0xFFFFFFFFu);
    memcpy(p + 84, "strf", 4), wr32(p + 88, 64);
    wr32(p + 92, 100), wr32(p + 96, a->data.value);
}

bool write_all(FILE* fp, const void* p, size_t n) {
    return n == 0 || fwrite(p, 1, n, fp) == n;
}

bool seek_to(FILE* fp, int64_t off) {
    return fseeko(fp, (off_t)off, SEEK_SET) == 0;
}

// Records the present state as the one a failed write returns to. It belongs after a flush that
// succeeded; committing buffered chunks would make rollback keep counts for data that never
// reached the file.
void commit(avi_t* a) {
    avi_counts& c = a->committed;
    c.pos = a->pos, c.n_idx = a->n_idx;
    for (int n = 0; n < 2; n++) c.frames[n] = a->video[n].frames, c.start[n] = a->video[n].start;
    c.audio_bytes = a->audio.bytes, c.audio_chunks = a->audio.chunks;
    c.data_chunks = a->data.chunks;
    c.last_pos = a->last_pos, c.last_len = a->last_len;
}

// After a failed write: what the stream still buffered is gone, so go back to the state of the
// last flush that reached the file; the next chunk is written there.
void rollback(avi_t* a) {
    const avi_counts& c = a->committed;
    // Lowering n_idx is enough to drop index entries: the array stays allocated and the next
    // append overwrites them.
    a->pos = c.pos, a->n_idx = c.n_idx;
    for (int n = 0; n < 2; n++) a->video[n].frames = c.frames[n], a->video[n].start = c.start[n];
    a->audio.bytes = c.audio_bytes, a->audio.chunks = c.audio_chunks;
    a->data.chunks = c.data_chunks;
    a->last_pos = c.last_pos, a->last_len = c.last_len;
    clearerr(a->fp);
    // A seek may first have to write out buffered bytes and can fail for the same reason as the
    // write did. The second attempt is made after clearing the error, and its result is not
    // reported.
    if (!seek_to(a->fp, a->pos)) {
        clearerr(a->fp);
        seek_to(a->fp, a->pos);
    }
}

bool write_header_at_zero(avi_t* a, const uint8_t* img) {
    // A failed write must not skip the seek back, so the seek stands first in the next expression.
    // Otherwise the following chunk would land inside the header area.
    bool ok = seek_to(a->fp, 0) && write_all(a->fp, img, AVI_HEADER_BYTES);
    // The seek back flushes the header, and the chunks before it, out of the stream buffer.
    ok = seek_to(a->fp, a->pos) && ok;
    if (ok)
        commit(a);
    else
        rollback(a);
    return ok;
}

// Frees memory only. The stream must be closed before, because it may still be using iobuf as its
// buffer.
void free_context(avi_t* a) {
    if (!a) return;
    free(a->idx);
    free(a->video_index);
    free(a->audio_index);
    free(a->iobuf);
    free(a);
}

// ---- reading ------------------------------------------------------------------------------

int64_t file_size(FILE* fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) return -1;
    return (int64_t)st.st_size;
}

bool read_at(FILE* fp, int64_t off, void* buf, size_t n) {
    return seek_to(fp, off) && fread(buf, 1, n, fp) == n;
}

bool is_id(const uint8_t* p, const char* id) {
    return memcmp(p, id, 4) == 0;
}

// What the walk over the top-level chunks found.
struct TopLevel {
    int64_t hdrl_off = -1;  // offset of the hdrl body
    uint32_t hdrl_len = 0;
    int64_t movi_start = -1;  // offset just after the "movi" type
    int64_t idx1_off = -1;    // offset of the idx1 data
    uint32_t idx1_count = 0;
};

// Checks "RIFF"/"AVI " and walks the top-level chunks. Stops at the end of the file, at a
// chunk whose end lies beyond it, and (when asked) once hdrl and movi are known.
int walk_top_level(FILE* fp, int64_t size, TopLevel& t, bool stop_at_movi) {
    // The first twelve bytes are compared without regard to case. The chunk names further on must
    // match exactly.
    uint8_t h[12];
    if (!read_at(fp, 0, h, 12)) return AVI_ERR_READ;
    if (strncasecmp((const char*)h, "RIFF", 4) != 0 || strncasecmp((const char*)h + 8, "AVI ", 4))
        return AVI_ERR_NO_AVI;
    int64_t off = 12;
    while (off + 8 <= size) {
        if (!read_at(fp, off, h, 8)) break;
        uint32_t len = rd32(h + 4);
        // One byte past the end of the file is tolerated below, since a last chunk of odd length
        // may lack its padding byte. A file of 101 bytes can hold a chunk whose padded end is 102.
        int64_t end = off + 8 + pad2(len);
        if (is_id(h, "LIST")) {
            if (off + 12 > size || !read_at(fp, off + 8, h + 8, 4)) break;
            if (is_id(h + 8, "hdrl") && t.hdrl_off < 0) {
                // The header list must be whole and of sensible size before its length is used for
                // an allocation. The length includes the four bytes of the list type, so the body
                // is len - 4.
                if (len < 4 || len - 4 > kHdrlMax || end > size + 1) return AVI_ERR_NO_HDRL;
                t.hdrl_off = off + 12;
                t.hdrl_len = len - 4;
            } else if (is_id(h + 8, "movi") && t.movi_start < 0) {
                // The list length is not checked here. A recording that was cut may carry any
                // value, and the start alone is enough for a scan; a length past the end merely
                // ends this walk.
                t.movi_start = off + 12;
                if (stop_at_movi && t.hdrl_off >= 0) break;
            }
        } else if (is_id(h, "idx1") && t.idx1_off < 0) {
            // An index whose data is not all in the file is ignored, which leaves idx1_off at -1.
            // Readers then rebuild the index instead.
            if (off + 8 + (int64_t)len > size) break;
            t.idx1_off = off + 8;
            t.idx1_count = len / 16;
        }
        if (end > size + 1 || end <= off) break;
        off = end;
    }
    if (t.hdrl_off < 0) return AVI_ERR_NO_HDRL;
    if (t.movi_start < 0) return AVI_ERR_NO_MOVI;
    return AVI_ERR_NONE;
}

enum class Slot { None, Video1, Video2, Audio, Data };

struct HeaderFound {
    bool v1_strh = false, v1_strf = false;
    int streams = 0;
};

// Walks the hdrl body. Every read stays inside the body; a chunk running past it ends the walk.
int parse_hdrl(avi_t* a, const uint8_t* b, uint32_t n, HeaderFound& f) {
    Slot cur = Slot::None;
    uint32_t p = 0;
    // n is at most 65536, so these sums cannot wrap. The test also keeps n - p - 8 from going
    // below zero where the chunk length is compared with it.
    while (p + 8 <= n) {
        const uint8_t* c = b + p;
        uint32_t len = rd32(c + 4);
        // Stepping over just the list head enters the list, so nested stream lists are walked as
        // one flat sequence of chunks.
        if (is_id(c, "LIST")) {
            p += 12;
            continue;
        }
        if (len > n - p - 8) break;
        const uint8_t* d = c + 8;
        if (is_id(c, "strh")) {
            if (++f.streams > kMaxStreams) return AVI_ERR_NO_HDRL;
            // Each strh takes a number, including those too short or of an unknown type. Stream
            // numbers must match the digits in the chunk tags, so none may be skipped in the
            // count.
            int i = f.streams - 1;
            cur = Slot::None;
            if (len >= 36) {
                uint32_t scale = rd32(d + 20), rate = rd32(d + 24), start = rd32(d + 28);
                uint32_t length = rd32(d + 32);
                if (is_id(d, "vids")) {
                    // Only a video stream in first place becomes camera 0. Any later one goes to
                    // the second slot, and when there are several the last one stays. A file that
                    // starts with another kind leaves v1_strh false and is refused by
                    // AVI_open_scan_file.
                    int k = i == 0 ? 0 : 1;
                    avi_video_stream& v = a->video[k];
                    cur = k == 0 ? Slot::Video1 : Slot::Video2;
                    memcpy(v.compressor, d + 4, 4), v.compressor[4] = 0;
                    if (scale) v.fps = (double)rate / scale;
                    v.scale = scale, v.rate = rate, v.start = start, v.frames = length;
                    v.stream = i;
                    if (k == 0) f.v1_strh = true;
                } else if (is_id(d, "auds") && a->audio.stream < 0) {
                    cur = Slot::Audio;
                    a->audio.stream = i;
                    a->audio.bytes = length;
                } else if (is_id(d, "dats") && a->data.stream < 0) {
                    cur = Slot::Data;
                    a->data.stream = i;
                    a->data.chunks = length;
                    a->data.scale = scale, a->data.rate = rate;
                }
            }
        } else if (is_id(c, "strf")) {
            // The format chunk has no type of its own and is read according to the strh before it.
            // Clearing cur afterwards means a second strf for the same stream is ignored.
            switch (cur) {
                case Slot::Video1:
                case Slot::Video2:
                    if (len >= 12) {
                        avi_video_stream& v = a->video[cur == Slot::Video1 ? 0 : 1];
                        v.width = (int32_t)rd32(d + 4), v.height = (int32_t)rd32(d + 8);
                        if (cur == Slot::Video1) f.v1_strf = true;
                    }
                    break;
                case Slot::Audio:
                    if (len >= 16) {
                        a->audio.format = rd16(d), a->audio.channels = rd16(d + 2);
                        a->audio.rate = (int)rd32(d + 4), a->audio.bits = rd16(d + 14);
                    }
                    break;
                case Slot::Data:
                    // The marker is the second word; the first is always 100.
                    if (len >= 8) a->data.value = rd32(d + 4);
                    break;
                case Slot::None:
                    break;
            }
            cur = Slot::None;
        }
        p += 8 + (uint32_t)pad2(len);
    }
    return AVI_ERR_NONE;
}

void make_tags(avi_t* a) {
    make_tag(a->video[0].tag, a->video[0].stream, "dc");
    if (a->video[1].stream >= 0) make_tag(a->video[1].tag, a->video[1].stream, "dc");
    // With no channels the audio tag gets number 99, so chunks of the declared stream do not match
    // it and are not taken as sound.
    make_tag(a->audio.tag, a->audio.channels ? a->audio.stream : 99, "wb");
    if (a->data.stream >= 0) make_tag(a->data.tag, a->data.stream, "tx");
}

// The header rewritten by the repair lists the streams in our fixed order; a file whose numbers
// differ is not one of our recordings and is left alone.
bool canonical_streams(const avi_t* a) {
    int next = 0;
    if (a->video[0].stream != next++) return false;
    if (declared_v2(a) && a->video[1].stream != next++) return false;
    if (declared_audio(a) && a->audio.stream != next++) return false;
    if (declared_data(a) && a->data.stream != next++) return false;
    return true;
}

// Rebuilds the index from the movi chunks. Only whole chunks of our own kinds are taken; the
// position ends after the last one, where the repaired idx1 goes.
// Capture times (ms) of the first and last frame header of each camera found by a scan.
struct scan_times {
    // -1 says that no frame header of that camera was seen. The difference last - first is the
    // recorded span used for the measured rate.
    int64_t first[2] = {-1, -1}, last[2] = {-1, -1};
};

// Stopping at a foreign or incomplete chunk is a normal result, not an error; what was taken up to
// there counts. Running out of memory for the index is the only failure. Readers pass no times.
int rebuild_index(avi_t* a, int64_t size, scan_times* times = nullptr) {
    a->n_idx = 0;
    a->video[0].frames = a->video[1].frames = 0;
    a->audio.chunks = 0, a->audio.bytes = 0, a->data.chunks = 0;
    char tag2[5] = {0};
    // Frame headers of the rear camera use the number after the data stream, although no stream
    // header declares it.
    if (a->data.stream >= 0) make_tag(tag2, a->data.stream + 1, "tx");
    // A repair cut while it left an empty rear stream out (drop_empty_video2) has renumbered
    // some audio and frame-header chunks already: they are taken under the header's numbers,
    // as long as the rear stream stays empty.
    char audio1[5] = {0}, data1[5] = {0};
    // In a file with all four streams, audio is 02wb and frame headers are 03tx. After the
    // renumbering they read 01wb and 02tx, so these are the second names accepted below.
    if (declared_v2(a)) {
        if (declared_audio(a) && a->audio.channels) make_tag(audio1, a->audio.stream - 1, "wb");
        if (declared_data(a)) make_tag(data1, a->data.stream - 1, "tx");
    }
    bool renumbered = false;
    int64_t off = a->movi_start;
    a->pos = off;
    uint8_t h[28];
    // Index entries hold 32-bit offsets, so no chunk can be taken that starts beyond that range.
    while (off + 8 <= size && off <= (int64_t)UINT32_MAX) {
        if (!read_at(a->fp, off, h, 8)) break;
        uint32_t len = rd32(h + 4);
        if (is_id(h, "LIST")) {
            off += 12;
            continue;
        }
        // The payload must be complete, but the padding byte may be missing. The position then
        // ends one byte past the file, and writing there leaves a zero byte in the gap.
        if (off + 8 + (int64_t)len > size) break;
        char id[5];
        memcpy(id, h, 4), id[4] = 0;
        uint32_t flags = 0;
        const char* kind = id + 2;
        if (!strcmp(kind, "dc")) {
            int cam = !strcmp(id, a->video[0].tag)                     ? 0
                      : declared_v2(a) && !strcmp(id, a->video[1].tag) ? 1
                                                                       : -1;
            // A rear picture after a renumbered chunk contradicts the assumption that the rear
            // stream is empty, so the scan ends rather than mix two numberings.
            if (cam < 0 || (cam == 1 && renumbered)) break;
            uint32_t want = len < 8 ? len : 8;
            if (want && !read_at(a->fp, off + 8, h, want)) break;
            // A picture is marked as key frame when its fifth payload byte is 0x67; a payload
            // shorter than five bytes is never one. The length and tag were taken out before, as
            // this read overwrites h.
            if (want >= 5 && h[4] == 0x67) flags = AVI_KEY_FRAME;
            a->video[cam].frames++;
        } else if (!strcmp(kind, "wb")) {
            bool moved = audio1[0] && !strcmp(id, audio1) && a->video[1].frames == 0;
            if (!declared_audio(a) || (strcmp(id, a->audio.tag) && !moved)) break;
            // The entry is stored under the number in the header, so index and counts are uniform
            // whichever number the card holds. drop_empty_video2 then renames all of them.
            if (moved) memcpy(id, a->audio.tag, 4), renumbered = true;
            flags = AVI_KEY_FRAME;
            a->audio.chunks++;
            a->audio.bytes += len;
        } else if (!strcmp(kind, "tx")) {
            bool moved = data1[0] && !strcmp(id, data1) && a->video[1].frames == 0;
            if (moved) memcpy(id, a->data.tag, 4), renumbered = true;
            bool cam1 = declared_data(a) && !strcmp(id, a->data.tag);
            if (!cam1 && !(declared_data(a) && !strcmp(id, tag2))) break;
            if (len < 28 || !read_at(a->fp, off + 8, h, 28)) break;
            uint32_t word = rd32(h);
            if (word != FSH_START_CODE) {
                printf("PREMBLE ERROR:%#lx, %#x\n", (unsigned long)word, FSH_START_CODE);
                break;
            }
            if (cam1) a->data.chunks++;
            if (times) {
                int cam = cam1 ? 0 : 1;
                // Seconds times 1000 plus a 16-bit little-endian millisecond field. Seconds 100
                // with bytes 0xF4 0x01 give 100000 + 500 = 100500.
                int64_t t = (int64_t)rd32(h + 12) * 1000 + (h[26] | h[27] << 8);
                if (times->first[cam] < 0) times->first[cam] = t;
                times->last[cam] = t;
            }
        } else {
            break;
        }
        if (AVI_append_index(a, id, flags, off, len) != 0) return AVI_ERR_NO_MEM;
        off += 8 + pad2(len);
        a->pos = off;
    }
    return AVI_ERR_NONE;
}

// Leaves an empty rear stream out of a scanned recording: no reader can tell the format of an
// H.264 stream without a picture. The chunks after it take the numbers of a one-camera
// recording, on the card before the header says so; a cut in between is finished by the next
// scan, which takes either number.
int drop_empty_video2(avi_t* a) {
    a->video[1] = avi_video_stream{};
    a->video[1].stream = -1;
    if (declared_audio(a)) a->audio.stream--;
    if (declared_data(a)) a->data.stream--;
    a->stream_count--;
    make_tags(a);
    for (uint32_t i = 0; i < a->n_idx; i++) {
        avi_index_entry& e = a->idx[i];
        const char* tag = !memcmp(e.id + 2, "wb", 2)   ? a->audio.tag
                          : !memcmp(e.id + 2, "tx", 2) ? a->data.tag
                                                       : nullptr;
        if (!tag || !memcmp(e.id, tag, 4)) continue;
        memcpy(e.id, tag, 4);
        // Only the two digits change on the card, for example 03tx to 02tx. Chunks that an
        // earlier, interrupted run already renumbered get the same digits again, so repeating the
        // step does no harm.
        if (!seek_to(a->fp, e.offset) || !write_all(a->fp, tag, 2)) return AVI_ERR_WRITE;
    }
    // The new numbers must be on the card before the header is rewritten. The scan understands new
    // numbers under the old header, but not old numbers under a header without the rear stream.
    if (fflush(a->fp) != 0 || !sync_data(a)) return AVI_ERR_WRITE;
    return AVI_ERR_NONE;
}

// Stored idx1 of a file opened for reading: usable when its first video entry points at a
// matching chunk header, counted from byte 0 or from the movi list.
bool load_stored_index(avi_t* a, const TopLevel& t, int64_t size, int64_t& base) {
    // A false result only means the index cannot be used, even after a read or memory failure; the
    // caller scans the file instead, and that scan clears whatever entries were loaded here.
    if (t.idx1_off < 0 || t.idx1_count == 0) return false;
    uint64_t bytes = (uint64_t)t.idx1_count * 16;
    uint8_t* raw = (uint8_t*)malloc(bytes);
    if (!raw) return false;
    bool ok = read_at(a->fp, t.idx1_off, raw, bytes);
    a->n_idx = 0;
    for (uint32_t i = 0; ok && i < t.idx1_count; i++) {
        const uint8_t* e = raw + 16 * i;
        char id[5] = {(char)e[0], (char)e[1], (char)e[2], (char)e[3], 0};
        if (AVI_append_index(a, id, rd32(e + 4), rd32(e + 8), rd32(e + 12)) != 0) ok = false;
    }
    free(raw);
    if (!ok) return false;
    for (uint32_t i = 0; i < a->n_idx; i++) {
        const avi_index_entry& e = a->idx[i];
        // Three characters are compared, so both 00dc and 00db count as video of stream 0. Only
        // the first such entry is checked against the file, and it decides for the whole index.
        if (memcmp(e.id, a->video[0].tag, 3) != 0) continue;
        uint8_t h[8];
        // A first frame at byte 2048 is stored either as 2048, with base 0, or as 4, counted from
        // the movi type at 2044. The base that fits is added to each offset afterwards.
        for (int64_t b : {(int64_t)0, a->movi_start - 4}) {
            if (b + (int64_t)e.offset + 8 <= size && read_at(a->fp, b + e.offset, h, 8) &&
                !memcmp(h, e.id, 4) && rd32(h + 4) == e.len) {
                base = b;
                return true;
            }
        }
        return false;
    }
    return false;
}

int build_reader_tables(avi_t* a, int64_t base) {
    uint32_t nv = 0, na = 0;
    // The first pass counts, the second fills with the same tag tests, so neither table can
    // overrun. On failure, tables already allocated stay in the context and are released by
    // scan_fail.
    for (uint32_t i = 0; i < a->n_idx; i++) {
        if (!memcmp(a->idx[i].id, a->video[0].tag, 3)) nv++;
        if (declared_audio(a) && !memcmp(a->idx[i].id, a->audio.tag, 4)) na++;
    }
    a->video[0].frames = nv;
    if (nv == 0) return AVI_ERR_NO_VIDS;
    a->video_index = (avi_video_index_entry*)calloc(nv, sizeof *a->video_index);
    a->audio_index = na ? (avi_audio_index_entry*)calloc(na, sizeof *a->audio_index) : nullptr;
    if (!a->video_index || (na && !a->audio_index)) return AVI_ERR_NO_MEM;
    uint32_t v = 0, k = 0;
    int64_t tot = 0;
    for (uint32_t i = 0; i < a->n_idx; i++) {
        const avi_index_entry& e = a->idx[i];
        int64_t data = base + (int64_t)e.offset + 8;
        if (!memcmp(e.id, a->video[0].tag, 3)) {
            a->video_index[v++] = {data, e.len};
        } else if (na && !memcmp(e.id, a->audio.tag, 4)) {
            // The third value is the number of audio bytes before this chunk. Chunks of 320, 320
            // and 160 bytes get 0, 320 and 640, which lets a reader find a chunk by its position
            // in the sound.
            a->audio_index[k++] = {data, e.len, tot};
            tot += e.len;
        }
    }
    a->audio.chunks = na;
    a->audio.bytes = (uint64_t)tot;
    return AVI_ERR_NONE;
}

avi_t* scan_fail(avi_t* a, int code) {
    // The stream is closed before the context is released. Returning null lets AVI_open_scan_file
    // clean up and leave in one statement.
    if (a && a->fp) fclose(a->fp);
    free_context(a);
    AVI_error_code = code;
    return nullptr;
}

}  // namespace

// ---- writing ------------------------------------------------------------------------------

void AVI_set_backlog_probe(int (*probe)(void)) {
    g_backlog_probe = probe;
}

int AVI_set_sync_interval_ms(int ms) {
    // Returns the previous interval, so a caller can put it back later.
    return g_sync_interval_ms.exchange(ms);
}

uint64_t AVI_sync_calls(void) {
    return g_sync_calls.load();
}

void AVI_set_sync_clock(int64_t (*now_ms)(void)) {
    // Null restores the platform's monotonic clock, so the pointer that sync_data calls is never
    // null.
    g_sync_clock = now_ms ? now_ms : platform_monotonic_ms;
}

// Tries the given rate, then the declared one, then 30, whose period is valid at any width. The
// result is therefore never 0, even for a rate that is negative or not a number.
uint32_t AVI_usec_per_frame(double fps, int width1, double fallback_fps) {
    uint32_t us = timing_rule(fps, width1);
    if (!us) us = timing_rule(fallback_fps, width1);
    if (!us) us = timing_rule(30.0, width1);
    return us;
}

avi_t* AVI_create_output_file(const char* path) {
    avi_t* a = (avi_t*)calloc(1, sizeof(avi_t));
    if (!a) {
        AVI_error_code = AVI_ERR_NO_MEM;
        return nullptr;
    }
    init_streams(a);
    a->iobuf = (char*)malloc(kIoBuffer);
    if (!a->iobuf) {
        free_context(a);
        AVI_error_code = AVI_ERR_NO_MEM;
        return nullptr;
    }
    // A file this call makes and cannot start is removed again: a full card must not fill
    // its folder with empty recordings, one per retry.
    struct stat before;
    // Checked before the open, which creates the file or empties an existing one. Only a path that
    // did not exist is removed again on failure.
    const bool made_here = stat(path, &before) != 0 && errno == ENOENT;
    a->fp = fopen(path, "w+");
    if (!a->fp) {
        free_context(a);
        AVI_error_code = AVI_ERR_OPEN;
        return nullptr;
    }
    // The buffer must be set before the first read or write on the stream, and must live until
    // fclose.
    setvbuf(a->fp, a->iobuf, _IOFBF, kIoBuffer);
    // These zeros hold the place of the header, so chunks start at a fixed offset before any count
    // is known. pos is still 0 during this sync, so synced_pos is 0 too and the early sync at
    // AVI_FIRST_SYNC_BYTES remains to come.
    static const uint8_t zero[AVI_HEADER_BYTES] = {0};
    // The new name and its first sectors reach the card now, not with the first periodic sync;
    // a card that does not take them (pulled) gets no file.
    if (!write_all(a->fp, zero, sizeof zero) || fflush(a->fp) != 0 || !sync_data(a)) {
        fclose(a->fp);
        if (made_here) unlink(path);
        free_context(a);
        AVI_error_code = AVI_ERR_WRITE;
        return nullptr;
    }
    a->mode = AVI_MODE_WRITE;
    a->pos = AVI_HEADER_BYTES;
    commit(a);
    return a;
}

static void set_video(avi_t* a, int n, int width, int height, double fps, const char* comp) {
    if (!a || a->mode == AVI_MODE_READ) return;
    avi_video_stream& v = a->video[n];
    v.width = width, v.height = height, v.fps = fps, v.fps_declared = fps;
    copy_fourcc(v.compressor, comp);
    // Numbers follow the order of the calls, but the header lists streams as front video, rear
    // video, audio, data. Declare them in that order and once each, or the tags will not match the
    // header and a repair refuses the file.
    v.stream = a->stream_count++;
    make_tag(v.tag, v.stream, "dc");
}

void AVI_set_video_stream(avi_t* a, int width, int height, double fps, const char* comp) {
    set_video(a, 0, width, height, fps, comp);
}

void AVI_set_video2_stream(avi_t* a, int width, int height, double fps, const char* comp) {
    set_video(a, 1, width, height, fps, comp);
}

void AVI_set_audio_stream(avi_t* a, int channels, long rate, int bits, int format) {
    if (!a || a->mode == AVI_MODE_READ) return;
    a->audio.channels = channels, a->audio.rate = (int)rate, a->audio.bits = bits;
    a->audio.format = format;
    a->audio.stream = a->stream_count++;
    make_tag(a->audio.tag, a->audio.stream, "wb");
}

void AVI_set_data_stream(avi_t* a, int value) {
    if (!a || a->mode == AVI_MODE_READ) return;
    a->data.value = (uint32_t)value;
    a->data.stream = a->stream_count++;
    make_tag(a->data.tag, a->data.stream, "tx");
}

int AVI_append_index(avi_t* a, const char* id, uint32_t flags, int64_t offset, uint32_t len) {
    if (offset < 0 || offset > (int64_t)UINT32_MAX) return fail(AVI_ERR_SIZELIM);
    if (a->n_idx == a->max_idx) {
        // Keeps both the entry count and the byte size within 32 bits, since size_t has only that
        // width on the 32-bit board.
        if (a->max_idx > UINT32_MAX / sizeof(avi_index_entry) - AVI_INDEX_GROW)
            return fail(AVI_ERR_NO_MEM);
        uint32_t want = a->max_idx + AVI_INDEX_GROW;
        // The result goes to a separate pointer first: when realloc fails the old array is still
        // valid and still owned by the context.
        void* p = realloc(a->idx, (size_t)want * sizeof(avi_index_entry));
        if (!p) return fail(AVI_ERR_NO_MEM);
        a->idx = (avi_index_entry*)p;
        a->max_idx = want;
    }
    avi_index_entry& e = a->idx[a->n_idx++];
    memcpy(e.id, id, 4);
    e.flags = flags, e.offset = (uint32_t)offset, e.len = len;
    return 0;
}

int AVI_write_chunk_data(avi_t* a, const char* id, const void* data, uint32_t len) {
    uint8_t h[8];
    memcpy(h, id, 4);
    wr32(h + 4, len);
    static const uint8_t pad = 0;
    // The length field holds the unpadded size. A payload of 5 bytes is written as 8 + 5 + 1, and
    // pos advances by 14. Nothing is flushed here, so an error may only show in a later call.
    if (!write_all(a->fp, h, 8) || !write_all(a->fp, data, len) ||
        ((len & 1) && !write_all(a->fp, &pad, 1))) {
        // The rollback seeks and may change errno, so the value of the failed write is kept for
        // fail to record.
        int e = errno;
        rollback(a);
        errno = e;
        return fail(AVI_ERR_WRITE);
    }
    a->pos += 8 + pad2(len);
    return 0;
}

// What a written chunk adds to the counts.
static void count_chunk(avi_t* a, int kind, int64_t at, long len) {
    switch (kind) {
        case AVI_KIND_VIDEO:
        case AVI_KIND_VIDEO2:
            a->video[kind == AVI_KIND_VIDEO ? 0 : 1].frames++;
            a->last_pos = at, a->last_len = (uint32_t)len;
            break;
        case AVI_KIND_AUDIO:
            a->audio.bytes += (uint64_t)len;
            a->audio.chunks++;
            break;
        case AVI_KIND_TEXT:
        case AVI_KIND_TEXT2:
            // Only frame headers of camera 0 count, as the data stream's length in the header is
            // tied to that camera. Rear ones are still indexed and still move last_pos.
            if (kind == AVI_KIND_TEXT) a->data.chunks++;
            a->last_pos = at, a->last_len = (uint32_t)len;
            break;
    }
}

int AVI_write_stream_chunk(avi_t* a, const void* data, long len, int kind, int key) {
    if (!a || a->mode != AVI_MODE_WRITE) return fail(AVI_ERR_NOT_PERM);
    char id[5];
    uint32_t flags = 0;
    switch (kind) {
        case AVI_KIND_VIDEO:
        case AVI_KIND_VIDEO2: {
            const avi_video_stream& v = a->video[kind == AVI_KIND_VIDEO ? 0 : 1];
            if (v.stream < 0) return fail(AVI_ERR_NOT_PERM);
            make_tag(id, v.stream, "dc");
            flags = key ? (uint32_t)AVI_KEY_FRAME : 0u;
            break;
        }
        case AVI_KIND_AUDIO:
            if (!declared_audio(a)) return fail(AVI_ERR_NOT_PERM);
            make_tag(id, a->audio.stream, "wb");
            flags = AVI_KEY_FRAME;
            break;
        case AVI_KIND_TEXT:
        case AVI_KIND_TEXT2:
            if (!declared_data(a)) return fail(AVI_ERR_NOT_PERM);
            make_tag(id, a->data.stream + (kind == AVI_KIND_TEXT2 ? 1 : 0), "tx");
            break;
        default:
            return -1;
    }
    // Checked before the length is narrowed to 32 bits. Null data is accepted only for an empty
    // chunk, which writes just its header.
    if (len < 0 || len > (long)AVI_MAX_LEN || (data == nullptr && len > 0))
        return fail(AVI_ERR_WRITE);
    // Leaves room for the index that must follow: 16 bytes for each present entry, plus 32 for
    // this chunk's header, its own entry and the idx1 header (8 + 16 + 8). Without this, a
    // recording could grow so far that its index no longer fits.
    if (a->pos + 16 * (int64_t)a->n_idx + 32 + len > (int64_t)AVI_MAX_LEN)
        return fail(AVI_ERR_SIZELIM);
    int64_t at = a->pos;
    if (AVI_write_chunk_data(a, id, data, (uint32_t)len) != 0) return -1;
    // Indexed only once the chunk is whole in the stream.
    if (AVI_append_index(a, id, flags, at, (uint32_t)len) != 0) {
        // The chunk is in the stream but has no entry, so the position goes back and the next
        // chunk overwrites it. Earlier chunks are kept unless even the seek fails.
        a->pos = at;
        if (!seek_to(a->fp, at)) rollback(a);
        return -1;
    }
    // Counting comes before the flush so that the commit after it includes this chunk. If the
    // flush fails, rollback takes the count back too.
    count_chunk(a, kind, at, len);
    if (!g_backlog_probe || g_backlog_probe() < kBacklogNoFlush) {
        if (fflush(a->fp) != 0) {
            int e = errno;
            rollback(a);
            errno = e;
            return fail(AVI_ERR_WRITE);
        }
        commit(a);
        // The chunk stays counted: the file is ended next, and its index may still reach the
        // card; what does not is left for the start-up repair.
        if (!sync_when_due(a)) return fail(AVI_ERR_WRITE);
    }
    return 0;
}

static int write_video(avi_t* a, int n, const void* data, long len, int type) {
    if (!a || a->mode != AVI_MODE_WRITE) return fail(AVI_ERR_NOT_PERM);
    avi_video_stream& me = a->video[n];
    const avi_video_stream& other = a->video[1 - n];
    uint32_t start = me.start;
    // Applies to the first picture of a camera that begins while the other already has pictures,
    // and only when it is a key frame. The delay is expressed in this camera's own frame periods.
    if (type && me.frames == 0 && other.stream >= 0 && other.frames > 0) {
        uint64_t us_other = video_scale(a, 1 - n), us_me = video_scale(a, n);
        // With 31 pictures on the other camera at 33333 microseconds and 66666 here, 30 * 33333 /
        // 66666 gives a start of 15. The product is made in 64 bits because it soon exceeds 32.
        start = (uint32_t)((uint64_t)(other.frames - 1) * us_other / us_me);
    }
    uint32_t before = me.start;
    // Set before the write, because the commit inside it saves the start together with the first
    // frame.
    me.start = start;
    int r = AVI_write_stream_chunk(a, data, len, n == 0 ? AVI_KIND_VIDEO : AVI_KIND_VIDEO2, type);
    // Restored only if the frame was not counted. After a failed sync the call reports an error
    // although the frame stays in the recording, and its start must stay with it.
    if (r != 0 && me.frames == 0) me.start = before;
    return r;
}

int AVI_write_video_frame(avi_t* a, const void* data, long len, int type) {
    return write_video(a, 0, data, len, type);
}

int AVI_write_video2_frame(avi_t* a, const void* data, long len, int type) {
    return write_video(a, 1, data, len, type);
}

int AVI_write_audio_chunk(avi_t* a, const void* data, long len) {
    return AVI_write_stream_chunk(a, data, len, AVI_KIND_AUDIO, 1);
}

int AVI_write_text_chunk(avi_t* a, const void* header, long len) {
    return AVI_write_stream_chunk(a, header, len, AVI_KIND_TEXT, 0);
}

int AVI_write_text2_chunk(avi_t* a, const void* header, long len) {
    return AVI_write_stream_chunk(a, header, len, AVI_KIND_TEXT2, 0);
}

// Builds the header image in img from the current counts; it neither writes nor closes the file.
// Returns 1 on success, and img must hold AVI_HEADER_BYTES. With index_written set, pos must
// already include the index.
int AVI_close_output_file(avi_t* a, uint8_t* img, int index_written) {
    uint32_t end = 88 + kVideoList;
    if (declared_v2(a)) end += kVideoList;
    if (declared_audio(a)) end += kAudioList;
    if (declared_data(a)) end += kDataList;
    if (end + 8 + 1 > AVI_MOVI_LIST_OFFSET) {
        fprintf(stderr, "AVI_close_output_file: # of header bytes too small\n");
        return fail(AVI_ERR_WRITE);
    }
    memset(img, 0, AVI_HEADER_BYTES);
    uint32_t usec1 = video_scale(a, 0);
    // The movi list ends where the index begins, so the idx1 header and its entries are taken off
    // again. The list size is counted from byte 2044: a recording without chunks ends at 2048 and
    // gets 4, just the type.
    int64_t list_end = index_written ? a->pos - 8 - 16 * (int64_t)a->n_idx : a->pos;
    memcpy(img, "RIFF", 4), wr32(img + 4, (uint32_t)(a->pos - 8)), memcpy(img + 8, "AVI ", 4);
    memcpy(img + 12, "LIST", 4), wr32(img + 16, end - 20), memcpy(img + 20, "hdrl", 4);
    memcpy(img + 24, "avih", 4), wr32(img + 28, 56);
    uint32_t flags = 0x00010000u;
    if (index_written) flags |= 0x10 | (a->must_use_index ? 0x20 : 0);
    wr32(img + 32, usec1), wr32(img + 36, 10000000), wr32(img + 44, flags);
    wr32(img + 48, a->video[0].frames);
    img[56] = (uint8_t)(1 + declared_v2(a) + declared_audio(a) + declared_data(a));
    wr32(img + 64, (uint32_t)a->video[0].width), wr32(img + 68, (uint32_t)a->video[0].height);
    uint32_t p = 88;
    fill_video_list(img + p, a, 0), p += kVideoList;
    if (declared_v2(a)) fill_video_list(img + p, a, 1), p += kVideoList;
    if (declared_audio(a)) fill_audio_list(img + p, a), p += kAudioList;
    if (declared_data(a)) fill_data_list(img + p, a, usec1), p += kDataList;
    // Filler takes up the space between the last stream list and byte 2036, so movi stays in place
    // for any set of streams. With one camera p is 220, the filler body 1808, and 220 + 8 + 1808 =
    // 2036.
    memcpy(img + p, "JUNK", 4), wr32(img + p + 4, 2028 - p);
    memcpy(img + 2036, "LIST", 4), wr32(img + 2040, (uint32_t)(list_end - 2044));
    memcpy(img + 2044, "movi", 4);
    return 1;
}

int AVI_update_header(avi_t* a) {
    if (!a || a->mode != AVI_MODE_WRITE) return fail(AVI_ERR_NOT_PERM);
    uint8_t img[AVI_HEADER_BYTES];
    // No index exists while recording goes on, so the header is built without the index flag. That
    // missing flag later tells the repair that the file was never closed.
    if (AVI_close_output_file(a, img, 0) != 1) return -1;
    if (!write_header_at_zero(a, img)) return fail(AVI_ERR_WRITE);
    return 0;
}

// Leaves pos alone, so the caller decides whether the index counts as part of the file. The final
// flush matters, as a full card may show up only when the buffer is written out.
static bool write_idx1(avi_t* a) {
    if (!seek_to(a->fp, a->pos)) return false;
    uint8_t h[8];
    memcpy(h, "idx1", 4), wr32(h + 4, 16 * a->n_idx);
    if (!write_all(a->fp, h, 8)) return false;
    uint8_t block[16 * kIdx1Block];
    for (uint32_t i = 0; i < a->n_idx;) {
        uint32_t n = a->n_idx - i < kIdx1Block ? a->n_idx - i : kIdx1Block;
        for (uint32_t k = 0; k < n; k++) {
            const avi_index_entry& e = a->idx[i + k];
            uint8_t* q = block + 16 * k;
            memcpy(q, e.id, 4), wr32(q + 4, e.flags), wr32(q + 8, e.offset), wr32(q + 12, e.len);
        }
        if (!write_all(a->fp, block, 16 * (size_t)n)) return false;
        i += n;
    }
    return fflush(a->fp) == 0;
}

int AVI_write_index_and_header(avi_t* a) {
    if (!a || a->mode != AVI_MODE_WRITE) return fail(AVI_ERR_NOT_PERM);
    // Chunks still in the stream buffer go out first; what cannot be written is dropped (unless
    // the caller cut the file back behind the last flush).
    if (fflush(a->fp) != 0 && a->committed.pos < a->pos) rollback(a);
    clearerr(a->fp);
    // Fixes the end of the chunks as the state to return to before the index is attempted.
    commit(a);
    int64_t movi_end = a->pos;
    bool indexed = write_idx1(a);
    if (indexed) {
        a->pos = movi_end + 8 + 16 * (int64_t)a->n_idx;
    } else {
        clearerr(a->fp);
        // A failed index is given up and the header is written without one. The chunks remain
        // usable and readers can scan them, but the call still returns -1.
        a->pos = movi_end;
        AVI_error_code = AVI_ERR_WRITE_INDEX;
    }
    uint8_t img[AVI_HEADER_BYTES];
    bool ok = AVI_close_output_file(a, img, indexed) == 1 && write_header_at_zero(a, img) &&
              fflush(a->fp) == 0 && ftruncate(fileno(a->fp), (off_t)a->pos) == 0;
    if (!ok) return fail(AVI_ERR_CLOSE);
    return indexed ? 0 : -1;
}

// Consumes the context: it is freed whether or not an error occurred, and must not be used
// afterwards. In write mode, -1 can also mean that just the index is missing.
int AVI_finish_file(avi_t* a) {
    if (!a) return fail(AVI_ERR_NOT_PERM);
    int ret = 0;
    if (a->mode == AVI_MODE_WRITE) {
        ret = AVI_write_index_and_header(a);
        // The caller renames the file next: its data must be on the card first.
        if (fflush(a->fp) != 0 || !sync_data(a)) {
            // An earlier error code is kept, since it tells more than the failure that followed
            // it.
            if (ret == 0) AVI_error_code = AVI_ERR_CLOSE;
            ret = -1;
        }
    }
    if (fclose(a->fp) != 0 && a->mode == AVI_MODE_WRITE) {
        AVI_error_code = AVI_ERR_CLOSE;
        ret = -1;
    }
    free_context(a);
    return ret;
}

int AVI_audio_sample_size(const avi_t* a) {
    // Bits are rounded up to whole bytes, so 12-bit stereo takes 2 * 2 = 4. The minimum of 1
    // protects the division in fill_audio_list when no format is known.
    int s = a->audio.channels * ((a->audio.bits + 7) / 8);
    return s < 1 ? 1 : s;
}

long AVI_video_frame_count(const avi_t* a) {
    return (long)a->video[0].frames;
}

double AVI_video_fps(const avi_t* a) {
    return a->video[0].fps;
}

// ---- reading ------------------------------------------------------------------------------

avi_t* AVI_open_scan_file(const char* path, int index_wanted, int rebuild) {
    avi_t* a = (avi_t*)calloc(1, sizeof(avi_t));
    if (!a) return scan_fail(nullptr, AVI_ERR_NO_MEM);
    init_streams(a);
    a->fp = fopen(path, rebuild ? "r+b" : "rb");
    if (!a->fp) return scan_fail(a, AVI_ERR_OPEN);
    a->mode = rebuild ? AVI_MODE_WRITE : AVI_MODE_READ;
    int64_t size = file_size(a->fp);
    if (size < 0) return scan_fail(a, AVI_ERR_READ);
    TopLevel t;
    int err = walk_top_level(a->fp, size, t, rebuild != 0);
    if (err) return scan_fail(a, err);
    a->movi_start = t.movi_start;

    uint8_t* body = (uint8_t*)malloc(t.hdrl_len ? t.hdrl_len : 1);
    if (!body) return scan_fail(a, AVI_ERR_NO_MEM);
    if (!read_at(a->fp, t.hdrl_off, body, t.hdrl_len)) {
        free(body);
        return scan_fail(a, AVI_ERR_READ);
    }
    HeaderFound f;
    err = parse_hdrl(a, body, t.hdrl_len, f);
    free(body);
    if (err) return scan_fail(a, err);
    a->stream_count = f.streams;
    // A recording cut before its first header rewrite still shows 0 frames: the scan counts them.
    if (!f.v1_strh || !f.v1_strf || (!rebuild && a->video[0].frames == 0))
        return scan_fail(a, AVI_ERR_NO_VIDS);
    make_tags(a);
    // The header's rate is kept as the fallback for AVI_usec_per_frame in case a measured rate
    // gives no usable period.
    for (avi_video_stream& v : a->video) v.fps_declared = v.fps;

    if (rebuild) {
        // The repair writes our 2048-byte header back: only over a file laid out like ours.
        if (!canonical_streams(a) || a->movi_start != AVI_HEADER_BYTES)
            return scan_fail(a, AVI_ERR_NO_HDRL);
        scan_times times;
        err = rebuild_index(a, size, &times);
        if (!err && declared_v2(a) && a->video[1].frames == 0 && times.first[1] < 0)
            err = drop_empty_video2(a);
        if (err) return scan_fail(a, err);
        // A file never closed carries the rate asked of the camera; the frame headers hold what
        // it delivered, which a proper close stores (and flags with the index bit).
        uint8_t avih_flags[4] = {0x10, 0, 0, 0};
        read_at(a->fp, 44, avih_flags, 4);
        bool closed_once = (rd32(avih_flags) & 0x10) != 0;
        for (int n = 0; n < 2 && !closed_once; n++) {
            avi_video_stream& v = a->video[n];
            // For example, 601 frames with headers 20000 ms apart give 30.05. A camera without
            // frame headers, or with a single time, keeps the rate from the header.
            double fps = AVI_measured_fps(v.frames, times.last[n] - times.first[n]);
            if (times.first[n] < 0 || fps <= 0) continue;
            v.fps = fps;
            // Clearing the stored pair makes video_scale compute the period from the new fps; left
            // in place, the old timing would win.
            v.scale = v.rate = 0;
            if (n == 0) a->data.scale = a->data.rate = 0;  // the frame headers follow camera 0
        }
        // The scanned state becomes the one to fall back to, so a write error while finishing does
        // not lose the chunks found.
        commit(a);
        return a;
    }
    if (!seek_to(a->fp, a->movi_start)) return scan_fail(a, AVI_ERR_READ);
    if (!index_wanted) return a;

    int64_t base = 0;
    if (!load_stored_index(a, t, size, base)) {
        // Reached when no index is stored or it does not match the file. A scan records offsets
        // from byte 0, so the base is 0.
        err = rebuild_index(a, size);
        if (err) return scan_fail(a, err);
        base = 0;
    }
    err = build_reader_tables(a, base);
    if (err) return scan_fail(a, err);
    if (!seek_to(a->fp, a->movi_start)) return scan_fail(a, AVI_ERR_READ);
    return a;
}

// Returns the entries of kind dc with nonzero flags, from both cameras and in stored order.
// Offsets are handed over as they stand, without working out their base. The caller owns the array
// and must free it; on failure count is 0 and the result null.
avi_index_entry* AVI_read_video_index(const char* path, long* count) {
    *count = 0;
    FILE* fp = fopen(path, "r");
    if (!fp) {
        AVI_error_code = AVI_ERR_OPEN;
        return nullptr;
    }
    int64_t size = file_size(fp);
    TopLevel t;
    int err = size < 0 ? AVI_ERR_READ : walk_top_level(fp, size, t, false);
    if (err || t.idx1_off < 0 || t.idx1_count == 0) {
        fclose(fp);
        AVI_error_code = err ? err : AVI_ERR_NO_IDX;
        return nullptr;
    }
    uint64_t bytes = (uint64_t)t.idx1_count * 16;
    uint8_t* raw = (uint8_t*)malloc(bytes);
    // Sized for the case that each entry qualifies, so the filter below needs no bounds check.
    avi_index_entry* out = (avi_index_entry*)malloc((size_t)t.idx1_count * sizeof *out);
    if (!raw || !out) {
        printf("[%s:%d] AVI ERROOOOOOOOOOOOOR\n", "record/record.avilib", __LINE__);
        free(raw), free(out), fclose(fp);
        AVI_error_code = AVI_ERR_NO_MEM;
        return nullptr;
    }
    bool ok = read_at(fp, t.idx1_off, raw, bytes);
    fclose(fp);
    long n = 0;
    for (uint32_t i = 0; ok && i < t.idx1_count; i++) {
        const uint8_t* e = raw + 16 * i;
        uint32_t flags = rd32(e + 4);
        if (e[2] != 'd' || e[3] != 'c' || flags == 0) continue;
        avi_index_entry& o = out[n++];
        memcpy(o.id, e, 4);
        o.flags = flags, o.offset = rd32(e + 8), o.len = rd32(e + 12);
    }
    free(raw);
    if (!ok || n == 0) {
        free(out);
        AVI_error_code = ok ? AVI_ERR_NO_IDX : AVI_ERR_READ;
        return nullptr;
    }
    *count = n;
    return out;
}

// ---- errors -------------------------------------------------------------------------------

static const char* const kErrorText[] = {
    "avilib - No Error",
    "avilib - AVI file size limit reached",
    "avilib - Error opening AVI file",
    "avilib - Error reading from AVI file",
    "avilib - Error writing to AVI file",
    "avilib - Error writing index (file may still be useable)",
    "avilib - Error closing AVI file",
    "avilib - Operation (read/write) not permitted",
    "avilib - Out of memory (malloc failed)",
    "avilib - Not an AVI file",
    "avilib - AVI file has no header list (corrupted?)",
    "avilib - AVI file has no MOVI list (corrupted?)",
    "avilib - AVI file has no video data",
    "avilib - operation needs an index",
    "avilib - Unkown Error",
};

// The address belongs to the calling thread, so each thread sees only its own last error.
int* AVI_error_location(void) {
    return &g_error_code;
}

// errno as it was when fail recorded an input or output error. Later errors of other kinds leave
// it unchanged, so read it together with the error code.
int AVI_last_errno(void) {
    return g_sys_errno;
}

const char* AVI_strerror(void) {
    // One buffer per thread; a text built in it is overwritten by that thread's next call.
    static thread_local char buf[256];
    int code = AVI_error_code;
    int n = (int)(sizeof kErrorText / sizeof kErrorText[0]);
    // Codes outside the table get its last text. New codes need their text in the same position,
    // before that final entry.
    if (code < 0 || code >= n) code = n - 1;
    // The system's reason is added from errno as it is now, so this should be called before
    // anything else can change it.
    if (code >= AVI_ERR_OPEN && code <= AVI_ERR_CLOSE) {
        snprintf(buf, sizeof buf, "%s - %s", kErrorText[code], strerror(errno));
        return buf;
    }
    return kErrorText[code];
}
