/*
 * Recognises an AVI file by its first bytes and walks its chunks to collect stream headers,
 * stopping at the movi list. The walk keeps one position per chunk and seeks to the next from it,
 * so a case may read as much or as little of its chunk as it needs. Streams are appended in file
 * order, and a format chunk belongs to the stream header just before it. The record is built
 * privately and reaches the context only on success. The 64-bit offset macro has to come before
 * the system headers to take effect.
 */
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "playback/playback_avidec.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* const kSrc = "playback/playback.avidec";
constexpr uint32_t kMaxOtherChunk = 1000000;
constexpr uint32_t kStrhBytes = 56;
constexpr uint32_t kBitmapHeader = 40;

// Packs the first letter into the lowest byte, the order in which a little-endian read delivers a
// fourcc: "LIST" becomes 0x5453494C. Being constexpr, it can serve as a case label.
constexpr uint32_t tag(const char (&s)[5]) {
    return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 | (uint32_t)(uint8_t)s[2] << 16 |
           (uint32_t)(uint8_t)s[3] << 24;
}

// bytes 0-3 and 8-11 of the file
const uint8_t kSignatures[][8] = {
    {'R', 'I', 'F', 'F', 'A', 'V', 'I', ' '},  {'R', 'I', 'F', 'F', 'A', 'V', 'I', 'X'},
    {'R', 'I', 'F', 'F', 'A', 'V', 'I', 0x19}, {'O', 'N', '2', ' ', 'O', 'N', '2', 'f'},
    {'R', 'I', 'F', 'F', 'A', 'M', 'V', ' '},
};

// RIFF chunks start on even offsets, so a chunk of 5 bytes takes up 6. The sum is 64-bit so that a
// size of 0xFFFFFFFF does not wrap to 0.
int64_t padded(uint32_t size) {
    return (int64_t)size + (size & 1);
}

int fail_at(int line) {
    printf("[%s:%d] ERROR\n", kSrc, line);
    return -1;
}

// Reads the stream header whose type and handler were just read; -1 ends the whole read.
int read_strh(FILE* pb, avi_dec_header* h, uint32_t type, uint32_t handler) {
    // The slot is filled in place but counted only at the end, so a header refused halfway is not
    // part of the list.
    if (h->nb_streams >= AVI_DEC_MAX_STREAMS) return -1;
    avi_dec_stream& st = h->streams[h->nb_streams];
    memset(&st, 0, sizeof st);
    st.type = type, st.handler = handler;
    st.flags = pb_rl32(pb);
    st.priority = (uint16_t)pb_rl16(pb);
    st.language = (uint16_t)pb_rl16(pb);
    st.initial_frames = pb_rl32(pb);
    st.scale = pb_rl32(pb);
    st.rate = pb_rl32(pb);
    // Rate over scale is the frame rate, so neither may stay 0. The avih frame time stands in when
    // it has been read already: 40000 us gives 1000000 / 40000 = 25 per second. Without it the
    // rate is a plain 25.
    if (!st.scale || !st.rate) {
        if (h->avih.usec_per_frame) {
            st.scale = h->avih.usec_per_frame;
            st.rate = 1000000;
        } else {
            st.scale = 1;
            st.rate = 25;
        }
    }
    st.start = pb_rl32(pb);
    st.length = pb_rl32(pb);
    st.suggested_buffer_size = pb_rl32(pb);
    st.quality = pb_rl32(pb);
    st.sample_size = pb_rl32(pb);
    for (uint16_t& r : st.rect) r = (uint16_t)pb_rl16(pb);
    switch (type) {
        case tag("vids"):
            st.kind = AVI_KIND_VIDS;
            // Cleared before start_samples is worked out below, so that a video start is
            // multiplied by 1 and stays in the header's own units.
            st.sample_size = 0;
            break;
        case tag("auds"):
            st.kind = AVI_KIND_AUDS;
            break;
        case tag("dats"):
            st.kind = AVI_KIND_DATS;
            break;
        case tag("txts"):
            st.kind = AVI_KIND_TXTS;
            break;
        default:
            return -1;
    }
    // Widened before multiplying, since two 32-bit fields can overflow 32 bits.
    st.start_samples = (uint64_t)st.start * (st.sample_size ? st.sample_size : 1);
    h->nb_streams++;
    return 0;
}

void read_video_strf(FILE* pb, avi_dec_stream& st) {
    // The reads must follow the layout of the bitmap header: 4 + 4 + 4 + 2 + 2 + 24 bytes make the
    // 40 the caller has checked for.
    pb_rl32(pb);  // header size
    st.width = (int32_t)pb_rl32(pb);
    st.height = (int32_t)pb_rl32(pb);
    pb_rl16(pb);  // planes
    st.bits_per_pixel = (uint16_t)pb_rl16(pb);
    pb_skip(pb, 24);  // compression, image size, resolution, colours
}

// Leaves the read position alone. A result of -1 turns off the end-of-file comparison in the chunk
// walk.
int64_t stream_size(FILE* pb) {
    struct stat s;
    return fstat(fileno(pb), &s) == 0 ? (int64_t)s.st_size : -1;
}

}  // namespace

input_format avi_iformat = {
    "avi", "AVI format", (int)sizeof(avi_dec_header), avi_check_signature, avi_read_header, nullptr,
};

int avi_check_signature(const probe_data* pd) {
    // The form type ends at byte 11, so a shorter probe buffer cannot be compared.
    if (!pd || !pd->buf || pd->buf_size < 12) return 0;
    for (const uint8_t* sig : kSignatures)
        if (!memcmp(pd->buf, sig, 4) && !memcmp(pd->buf + 8, sig + 4, 4)) return 1;
    return 0;
}

int avi_read_header(play_format_context* s) {
    if (!s) {
        printf("[%s:%d] NULL\n", kSrc, __LINE__);
        return -1;
    }
    avi_dec_header* h = (avi_dec_header*)calloc(1, sizeof *h);
    if (!h) return fail_at(__LINE__);
    s->header_read = 1;
    printf("avi_read_header \r");
    FILE* pb = s->fpv;
    if (!pb) {
        printf("[%s:%d] s->fpv : %p\n", kSrc, __LINE__, (void*)pb);
        free(h);
        return -1;
    }
    int64_t real_size = stream_size(pb);

    pb_rl32(pb);  // "RIFF"
    h->file_size = pb_rl32(pb);
    if (h->file_size == 0) {
        printf("invaild AVI File Size \r");
        printf("[%s:%d] AVI File Size : %lld\n", kSrc, __LINE__, (long long)h->file_size);
        free(h);
        return -1;
    }
    pb_rl32(pb);  // form type

    int last_kind = -1;  // kind of the latest stream header, for its strf
    for (;;) {
        int64_t at = pb_tell(pb);
        uint32_t id = pb_rl32(pb);
        uint32_t size = pb_rl32(pb);
        // At the end of the file the id and size just read are meaningless, so this comes before
        // they are used. Streams found so far still count as success.
        if (feof(pb) || ferror(pb) || at < 0) break;
        int64_t data = at + 8;
        int64_t next = data + padded(size);
        switch (id) {
            case tag("LIST"): {
                uint32_t type = pb_rl32(pb);
                if (type == tag("movi")) {
                    h->movi_start = data;
                    // The RIFF size leaves out its own id and size words, hence the 8. A movi size
                    // of 0 is taken to mean that the list runs to the end of the file.
                    h->movi_end = size ? data + padded(size) : h->file_size + 8;
                    goto end_of_header;
                }
                // Only the 4-byte list type is passed over, so the chunks inside are met by this
                // same loop and nesting needs no stack.
                next = data + 4;  // step into the list
                break;
            }
            case tag("avih"):
                if (size < 40) goto fail;
                h->avih.usec_per_frame = pb_rl32(pb);
                h->avih.max_bytes_per_sec = pb_rl32(pb);
                h->avih.padding_granularity = pb_rl32(pb);
                h->avih.flags = pb_rl32(pb);
                h->avih.total_frames = pb_rl32(pb);
                h->avih.initial_frames = pb_rl32(pb);
                h->avih.streams = pb_rl32(pb);
                h->avih.suggested_buffer_size = pb_rl32(pb);
                h->avih.width = pb_rl32(pb);
                h->avih.height = pb_rl32(pb);
                break;
            case tag("strh"): {
                if (size < 8) goto fail;
                uint32_t type = pb_rl32(pb);
                uint32_t handler = pb_rl32(pb);
                // Cleared before the "pads" exit, so that the format chunk of a padding stream is
                // not applied to the stream counted before it.
                last_kind = -1;
                if (type == tag("pads")) break;
                if (size < kStrhBytes || read_strh(pb, h, type, handler) != 0) goto fail;
                last_kind = h->streams[h->nb_streams - 1].kind;
                break;
            }
            case tag("strf"):
                if (h->nb_streams > 0 && last_kind == AVI_KIND_VIDS) {
                    if (size < kBitmapHeader) goto fail;
                    read_video_strf(pb, h->streams[h->nb_streams - 1]);
                }
                last_kind = -1;
                break;
            case tag("dmlh"):
                break;
            default:
                // A large unknown chunk ends the walk without an error. The result then depends on
                // whether a stream was found, and movi_start stays 0.
                if (size > kMaxOtherChunk) goto end_of_header;
                break;
        }
        if (feof(pb) || ferror(pb)) break;
        // Past the end of the file the next read meets EOF and ends the walk.
        if (real_size >= 0 && next > real_size) break;
        if (pb_seek(pb, next) != 0) break;
    }

end_of_header:
    if (h->nb_streams == 0) goto fail;
    printf("END_OF_HEADER \r");
    // An earlier record is released only now, so a failed read leaves the context's old one in
    // place.
    free(s->priv_data);
    s->priv_data = h;
    return 1;

fail:
    free(h);
    return fail_at(__LINE__);
}
