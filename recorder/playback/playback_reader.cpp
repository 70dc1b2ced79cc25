/*
 * Opens recordings of two layouts, AVI and raw stream files, and steps through them piece by
 * piece. Opening leaves a stream or descriptor at the first chunk or record. From there the caller
 * alternates: a header read that classifies what comes next, then a read or skip of exactly its
 * payload. The file position is the state these calls share, so a payload neither read nor skipped
 * would be taken for the next header. The two fps lookups open the file themselves and leave a
 * reader's position alone.
 */
#include "playback/playback_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fsh.h"
#include "playback/playback_avidec.h"
#include "playback/playback_util.h"

namespace {

#define SRC "playback_reader"

// Asks the descriptor, so the stream's read position stays where it is. -1 when fstat fails.
int64_t stream_size(FILE* fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0) return -1;
    return st.st_size;
}

// Opens "rb" and checks the size; null after the line when it fails or the file is empty.
FILE* open_sized(const char* path) {
    FILE* fp = fopen(path, "rb");
    if (!fp) {
        printf("error \n");
        return nullptr;
    }
    int64_t size = stream_size(fp);
    printf(" file size is %d byte : %s\n", (int)size, path);
    if (size <= 0) {
        fclose(fp);
        return nullptr;
    }
    return fp;
}

// `out` holds five bytes: two digits, two letters and the terminator, so stream 1 with "dc" gives
// "01dc". A number outside 0-99 would not fit two digits and gives "", which id_is matches with
// nothing.
void make_tag(char* out, int stream, const char* kind) {
    if (stream < 0 || stream > 99) {
        out[0] = '\0';
        return;
    }
    snprintf(out, 5, "%02d%s", stream, kind);
}

// `id` is raw file data without a terminator, hence memcmp over four bytes.
bool id_is(const char* id, const char* tag) {
    return tag[0] && memcmp(id, tag, 4) == 0;
}

}  // namespace

// Releases the index only. Nulling the pointer lets a second call free nothing.
void pb_avi_info_free(pb_avi_info* info) {
    free(info->kidx);
    info->kidx = nullptr;
    info->kcount = 0;
}

int pb_avi_open(const char* path, FILE** fpv, pb_avi_info* info, long* frames) {
    *fpv = nullptr;
    // Overwrites kidx without freeing it, so an info that already holds an index must go through
    // pb_avi_info_free first.
    memset(info, 0, sizeof *info);
    printf(" try. open video streamfile : %s\n", path);
    play_format_context ctx{};
    ctx.fpv = open_sized(path);
    if (!ctx.fpv) return -2;
    avi_register_format();
    if (av_probe_input_format(&ctx) != 0) {
        printf("can't detect file format \n");
        fclose(ctx.fpv);
        return -2;
    }
    printf("find file format \n");
    printf("fmt address : %#X \n", (unsigned)(uintptr_t)ctx.iformat);
    if (avi_read_format_header(&ctx) <= 0 || !ctx.priv_data) {
        printf("incorrect header format\n");
        free(ctx.priv_data);
        fclose(ctx.fpv);
        return -2;
    }
    const avi_dec_header* h = ctx.priv_data;
    // A second parse of the same file supplies sizes and stream numbers; the header in `ctx`
    // supplies timing and the chunk area. The scan handle is finished once the tags are made.
    avi_t* scan = AVI_open_scan_file(path, 0, 0);
    if (!scan || h->movi_start <= 0) {
        if (scan) AVI_finish_file(scan);
        free(ctx.priv_data);
        fclose(ctx.fpv);
        return -2;
    }
    for (int c = 0; c < 2; c++) {
        info->width[c] = scan->video[c].width;
        info->height[c] = scan->video[c].height;
        if (scan->video[c].stream >= 0 && info->width[c] && info->height[c]) info->video_streams++;
        make_tag(info->tags.video[c], scan->video[c].stream, "dc");
    }
    // A file whose only sized stream is video 2 is not one of ours.
    if (!info->width[0] || !info->height[0]) info->video_streams = 0;
    printf("0 ch [%d:%d], 1 ch [%d:%d], stream count=%d\n", info->width[0], info->height[0],
           info->width[1], info->height[1], info->video_streams);
    make_tag(info->tags.audio, scan->audio.stream, "wb");
    make_tag(info->tags.data, scan->data.stream, "tx");
    // Data stream 3 gives "03tx" and "04tx". Without a data stream -1 is passed on, since -1 + 1
    // would make a valid looking "00tx".
    make_tag(info->tags.data2, scan->data.stream >= 0 ? scan->data.stream + 1 : -1, "tx");
    AVI_finish_file(scan);
    if (info->video_streams == 0) {
        free(ctx.priv_data);
        fclose(ctx.fpv);
        return -2;
    }
    // Loaded after the last failure exit, so a return of -2 leaves no index behind.
    info->kidx = AVI_read_video_index(path, &info->kcount);
    *frames = (long)h->avih.total_frames;
    info->total_frames = *frames;
    // `v` counts video streams only, while `i` runs over all streams; the arrays have room for
    // two.
    int v = 0;
    for (int i = 0; i < h->nb_streams && v < 2; i++) {
        const avi_dec_stream& s = h->streams[i];
        if (s.kind != AVI_KIND_VIDS) continue;
        info->start[v] = (float)s.start;
        info->scale[v] = (float)s.scale;
        info->rate[v] = (float)s.rate;
        // Scale 1 and rate 25 give 40 ms per frame. A zero rate gives 0 instead of a division by
        // zero.
        info->frame_msec[v] = s.rate ? (float)s.scale / (float)s.rate * 1000.0f : 0.0f;
        printf(
            "channel : %d, g_video_start : %f, g_scale : %f, g_rate : %f, g_frame_msec : %f, "
            "totalframe : %ld\n",
            v, info->start[v], info->scale[v], info->rate[v], info->frame_msec[v], *frames);
        v++;
    }
    info->first_chunk = h->movi_start + 4;
    // `h` points into this block, so whatever is needed from the header must be copied before
    // here.
    free(ctx.priv_data);
    if (fseeko(ctx.fpv, info->first_chunk, SEEK_SET) != 0)
        printf("+++++++++++++++++++++++++++++\n");
    *fpv = ctx.fpv;
    return 0;
}

int pb_avi_open_audio(const char* path, FILE* fpv, FILE** fpa) {
    *fpa = nullptr;
    printf("try. open audio streamfile : %s\n", path);
    if (!fpv) return -2;
    FILE* fp = open_sized(path);
    if (!fp) return -2;
    // A separate FILE has its own position, so the two readers advance independently from the same
    // starting chunk. The position is taken at the time of the call.
    if (fseeko(fp, ftello(fpv), SEEK_SET) != 0) {
        fclose(fp);
        return -2;
    }
    *fpa = fp;
    return 0;
}

// Leaves the stream at the chunk's data. On PB_CHUNK_END *len is not written.
int pb_avi_next_chunk(FILE* fp, const pb_tags* t, uint32_t* len) {
    uint8_t h[8];
    if (fread(h, 1, 8, fp) != 8) return PB_CHUNK_END;
    const char* id = (const char*)h;
    *len = fsh::rd32(h + 4);
    if (id_is(id, t->video[0])) return PB_CHUNK_VIDEO0;
    if (id_is(id, t->video[1])) return PB_CHUNK_VIDEO1;
    if (id_is(id, t->audio)) return PB_CHUNK_AUDIO;
    // Matches on the letters alone, whatever the stream number, so the result does not tell which
    // camera the header belongs to.
    if (id[2] == 't' && id[3] == 'x') return PB_CHUNK_FSH;
    return PB_CHUNK_OTHER;
}

int pb_avi_skip_data(FILE* fp, uint32_t len) {
    // Chunks are padded to an even size: a length of 5 moves 6 bytes. The 64-bit sum keeps large
    // lengths from wrapping.
    int64_t to = ftello(fp) + (int64_t)len + (len & 1);
    if (fseeko(fp, to, SEEK_SET) != 0) return -1;
    int64_t size = stream_size(fp);
    // Seeking past the end succeeds, so the target is compared with the size. Ending exactly at
    // the end of the file is accepted, and an unknown size is not treated as an error.
    return size >= 0 && to > size ? -1 : 0;
}

// A chunk of length zero also returns 0, so 0 means there is nothing in `buf` to use.
long pb_avi_read_data(FILE* fp, uint32_t len, void* buf, size_t cap) {
    if (len > cap) {
        printf("[%s:%d] chunk of %u bytes does not fit %zu: skipped\n", SRC, __LINE__, len, cap);
        return pb_avi_skip_data(fp, len) == 0 ? 0 : -1;
    }
    size_t n = fread(buf, 1, len, fp);
    if (n != len) return -1;
    // The result is ignored: a last chunk whose pad byte is absent still counts as read.
    if (len & 1) fgetc(fp);
    return (long)len;
}

int pb_is_key_frame(const uint8_t* d, long len) {
    // The length test comes first, so a 0 or -1 from pb_avi_read_data never touches the buffer.
    return len >= 5 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1 && d[4] == 0x67;
}

int pb_avi_fps_of_file(const char* path, int camera, int* resolution) {
    FILE* fp = fopen(path, "r");
    if (!fp) {
        printf(">>>>> [%s][%d] file open error:%p!\n", "__get_fps_of_decoderfile", __LINE__,
               (void*)fp);
        return -1;
    }
    uint8_t hdr[128];
    uint8_t ch[8];
    int ret = -1;
    // The walk starts at a fixed offset, without parsing the file's header.
    if (fseeko(fp, AVI_HEADER_BYTES, SEEK_SET) == 0) {
        while (fread(ch, 1, 8, fp) == 8) {
            uint32_t len = fsh::rd32(ch + 4);
            // The lower bound ensures a whole frame header for the accessors, the upper one
            // protects `hdr`.
            if (ch[2] == 't' && ch[3] == 'x' && len >= FSH_SIZE && len <= sizeof hdr) {
                if (fread(hdr, 1, len, fp) != len) break;
                if (len & 1) fgetc(fp);
                if (fsh::start_code(hdr) == FSH_START_CODE && (int)fsh::ch(hdr) == camera) {
                    ret = (int)fsh::fps(hdr);
                    if (resolution) *resolution = (int)fsh::res(hdr);
                    printf("@@@@@@@@@@@@@@@@@ size = %ld, fps=%d @@@@@@@@@@@@@\n", (long)len, ret);
                    fclose(fp);
                    return ret;
                }
                // The data and padding are already consumed here, so skipping again would lose the
                // next chunk.
                continue;
            }
            if (pb_avi_skip_data(fp, len) != 0) break;
        }
    }
    printf("[%s:%d] video:: end of play_file. ftell=%ld\n", SRC, __LINE__, (long)ftello(fp));
    fclose(fp);
    return ret;
}

// ---- raw stream files ----------------------------------------------------------------------

uint64_t pb_raw_end_offset(const uint8_t sfh[PB_RAW_HEADER_SIZE]) {
    uint64_t v = 0;
    // Builds the value from bytes 15 down to 8, least significant first in the file: 00 01
    // followed by zeros gives 256.
    for (int i = 7; i >= 0; i--) v = v << 8 | sfh[8 + i];
    return v;
}

// The caller owns the returned descriptor; the failure exits after opening close it.
int pb_raw_open(const char* path, uint8_t sfh[PB_RAW_HEADER_SIZE]) {
    printf(" try. open streamfile : %s\n", path);
    int fd = open(path, O_RDONLY | O_LARGEFILE);
    if (fd < 0) {
        printf(" ERROR. open streamfile!!!\n");
        perror("open streamfile : ");
        return -1;
    }
    struct stat st;
    off_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    printf(" file size is %d byte : %s\n", (int)size, path);
    if (size <= 0) {
        close(fd);
        return -2;
    }
    printf(" ok. open streamfile : %s, fd=%d, offset=%lld. file size=%d\n", path, fd, 0LL,
           (int)size);
    ssize_t n = pread(fd, sfh, PB_RAW_HEADER_SIZE, 0);
    if (n != PB_RAW_HEADER_SIZE) {
        printf(" ERROR. read sfh. read_size=%d. offset=%lld. file size=%d\n", (int)n, 0LL,
               (int)size);
        perror("read sfh");
        close(fd);
        return -1;
    }
    uint8_t first[FSH_SIZE];
    n = pread(fd, first, FSH_SIZE, PB_RAW_HEADER_SIZE);
    if (n != (ssize_t)FSH_SIZE) printf(" ERROR. Read FSH\n");
    printf(" fd=%d, offset=%lld\n", fd, (long long)PB_RAW_HEADER_SIZE + (n > 0 ? n : 0));
    // Four bytes suffice for this test. A header cut short after them is only reported here.
    if (n < 4 || fsh::start_code(first) != FSH_START_CODE) {
        printf(" ERROR. Invalid PREAMBLE\n");
        close(fd);
        return -1;
    }
    // pread does not move the offset, which is still 0, and pb_raw_next_record reads from the
    // current position.
    lseek(fd, PB_RAW_HEADER_SIZE, SEEK_SET);
    printf(" ok. open streamfile : %s, offset=%lld\n", path, (long long)PB_RAW_HEADER_SIZE);
    return fd;
}

int pb_raw_next_record(int fd, uint64_t end, uint8_t* hdr) {
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return PB_RAW_FAIL;
    // `end` is exclusive and compared with the record's start, not with where its payload
    // finishes.
    if ((uint64_t)pos >= end) {
        printf(" reached file end\n");
        return PB_RAW_DONE;
    }
    ssize_t n = read(fd, hdr, FSH_SIZE);
    if (n != (ssize_t)FSH_SIZE) {
        printf(" nReadSize :: %d\n", (int)n);
        return PB_RAW_FAIL;
    }
    if (fsh::start_code(hdr) != FSH_START_CODE) {
        printf(" ERROR. Invalid PREAMBLE. %#x, %lld\n", fsh::start_code(hdr), (long long)pos);
        // One byte per call: the caller repeats the call until a start code lines up again.
        lseek(fd, pos + 1, SEEK_SET);
        return PB_RAW_RESYNC;
    }
    // The payload must be what the header says it is; anything else cannot be stepped over.
    if (fsh::len(hdr) != FSH_SIZE + fsh::vl(hdr) + fsh::al(hdr)) {
        printf("[%s:%d] record at %lld has an impossible length %u: end of file\n", SRC, __LINE__,
               (long long)pos, fsh::len(hdr));
        return PB_RAW_DONE;
    }
    return PB_RAW_RECORD;
}

int pb_raw_skip_payload(int fd, const uint8_t* hdr) {
    // Use after PB_RAW_RECORD, when the length has been checked: 1272 skips 1200 bytes. Seeking
    // past the end succeeds, so a truncated payload shows up only at the next header read.
    return lseek(fd, (off_t)(fsh::len(hdr) - FSH_SIZE), SEEK_CUR) < 0 ? -1 : 0;
}

int pb_raw_fps_of_file(const char* path, int camera, int* resolution) {
    FILE* fp = fopen(path, "r");
    if (!fp) {
        printf("[%s][%d] file open error:%p!\n", "__get_fps_of_decoderfile", __LINE__, (void*)fp);
        return -1;
    }
    uint8_t sfh[PB_RAW_HEADER_SIZE];
    size_t n = fread(sfh, 1, sizeof sfh, fp);
    if (n != sizeof sfh) {
        printf(">>>>> [%s:%d] read SFH failed:%d\n", SRC, __LINE__, (int)n);
        fclose(fp);
        return -1;
    }
    uint64_t end = pb_raw_end_offset(sfh);
    uint8_t h[FSH_SIZE];
    // Stays 0 when the file was readable but no record matched; -1 is returned for a failed open
    // or short file header.
    int ret = 0;
    while ((uint64_t)ftello(fp) < end) {
        n = fread(h, 1, FSH_SIZE, fp);
        if (n != FSH_SIZE) {
            printf(">>>>> [%s:%d] read FSH failed:%d\n", SRC, __LINE__, (int)n);
            break;
        }
        // There is no resync here: the first bad record ends the search.
        if (fsh::start_code(h) != FSH_START_CODE ||
            fsh::len(h) != FSH_SIZE + fsh::vl(h) + fsh::al(h))
            break;
        // Records without video are passed over, even for the right camera.
        if ((int)fsh::ch(h) == camera && fsh::vl(h) > 0) {
            ret = (int)fsh::fps(h);
            if (resolution) *resolution = (int)fsh::res(h);
            break;
        }
        if (fseeko(fp, (off_t)(fsh::vl(h) + fsh::al(h)), SEEK_CUR) != 0) break;
    }
    fclose(fp);
    return ret;
}
