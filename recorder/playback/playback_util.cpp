/*
 * Keeps a linked list of input formats, picks the first one whose probe accepts the start of a
 * file, and reads little-endian numbers from a stream. Formats have to be registered before a
 * probe, and the probe has to set ctx->iformat before the header read can run.
 */
#ifndef _FILE_OFFSET_BITS
// Takes effect only ahead of the first system header; it makes off_t, and with it fseeko and
// ftello, 64 bits wide on 32-bit targets.
#define _FILE_OFFSET_BITS 64
#endif

#include "playback/playback_util.h"

#include <cstdint>
#include <cstdlib>

#include "playback/playback_avidec.h"

namespace {

const char* const kSrc = "playback/playback.util";
input_format* g_first_format = nullptr;

}  // namespace

void av_register_input_format(input_format* format) {
    puts("av_register_input_format \r");
    // p walks the links rather than the nodes, so an empty list and the tail need no separate
    // case. A repeat returns before next is cleared, which would cut the list.
    input_format** p = &g_first_format;
    while (*p) {
        if (*p == format) return;
        p = &(*p)->next;
    }
    format->next = nullptr;
    *p = format;
}

void avi_register_format(void) {
    av_register_input_format(&avi_iformat);
}

const input_format* av_first_input_format(void) {
    return g_first_format;
}

static int probe_formats(play_format_context* ctx, const uint8_t* buf, int n);

int av_probe_input_format(play_format_context* ctx) {
    uint8_t* buf = ctx && ctx->fpv ? (uint8_t*)malloc(PROBE_BUF_SIZE) : nullptr;
    size_t n = buf ? fread(buf, 1, PROBE_BUF_SIZE, ctx->fpv) : 0;
    // A file shorter than the buffer is no error; n then carries the real length.
    if (!buf || ferror(ctx->fpv) || pb_seek(ctx->fpv, 0) != 0) {
        printf("[%s:%d] ERROR\n", kSrc, __LINE__);
        free(buf);
        return -1;
    }
    int r = probe_formats(ctx, buf, (int)n);
    free(buf);
    return r;
}

static int probe_formats(play_format_context* ctx, const uint8_t* buf, int n) {
    printf("av_probe_input_format \r");
    if (!g_first_format) {
        printf("NULL is RRRRRRRRRRRRRR \r");
        return -1;
    }
    probe_data pd = {buf, n};
    for (input_format* f = g_first_format; f; f = f->next) {
        if (f->read_probe && f->read_probe(&pd) > 0) {
            ctx->iformat = f;
            printf("find \r");
            printf("[%s:%d]%08X \r\n", kSrc, __LINE__, (unsigned)(uintptr_t)f);
            return 0;
        }
    }
    printf("[%s:%d] ERROR\n", kSrc, __LINE__);
    return -1;
}

int avi_read_format_header(play_format_context* ctx) {
    if (!ctx || !ctx->iformat || !ctx->iformat->read_header) return -1;
    return ctx->iformat->read_header(ctx);
}

unsigned pb_r8(FILE* fp) {
    int c = fgetc(fp);
    return c == EOF ? 0 : (unsigned)c;
}

unsigned pb_rl16(FILE* fp) {
    // Separate statements fix the read order, low byte first: 34 12 gives 0x1234.
    unsigned v = pb_r8(fp);
    return v | pb_r8(fp) << 8;
}

uint32_t pb_rl32(FILE* fp) {
    uint32_t v = pb_rl16(fp);
    return v | (uint32_t)pb_rl16(fp) << 16;
}

int pb_skip(FILE* fp, int64_t n) {
    return fseeko(fp, (off_t)n, SEEK_CUR);
}

int pb_seek(FILE* fp, int64_t offset) {
    return fseeko(fp, (off_t)offset, SEEK_SET);
}

int64_t pb_tell(FILE* fp) {
    return (int64_t)ftello(fp);
}
