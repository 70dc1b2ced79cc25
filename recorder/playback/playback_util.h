// Input-format registry and probe of playback, and the little-endian byte readers the format
// readers use on a file stream.
#pragma once

#include <cstdint>
#include <cstdio>

struct play_format_context;

// What a recogniser is offered: up to 32 KiB from the start of the file.
struct probe_data {
    const uint8_t* buf;
    int buf_size;
};

struct input_format {
    const char* name;
    const char* long_name;
    int priv_data_size;                        // size of the format's header record
    int (*read_probe)(const probe_data*);      // > 0 when the data is of this format
    int (*read_header)(play_format_context*);  // > 0 on success, -1 on failure
    input_format* next;
};

struct avi_dec_header;

// One open playback file: its format, the header record the reader made, the file stream.
struct play_format_context {
    const input_format* iformat;
    int header_read;            // set to 1 by the header reader
    avi_dec_header* priv_data;  // freed by the caller (free) once it has taken its values
    FILE* fpv;                  // opened and closed by the caller
};

enum { PROBE_BUF_SIZE = 32768 };

// Appends a format to the registry; a format already registered is not added again.
void av_register_input_format(input_format* format);
// Registers the AVI format (idempotent); playback calls it before every probe.
void avi_register_format(void);
// First registered format of the list (null when none).
const input_format* av_first_input_format(void);
// Reads up to 32 KiB from the start of ctx->fpv, seeks back to 0 and picks the first format
// that recognises it. 0 on success, -1 when none does or the file cannot be read.
int av_probe_input_format(play_format_context* ctx);
// Runs the chosen format's header reader; -1 when there is none.
int avi_read_format_header(play_format_context* ctx);

// Byte readers: values past the end of the file read as 0 and leave feof() set.
unsigned pb_r8(FILE* fp);
unsigned pb_rl16(FILE* fp);
uint32_t pb_rl32(FILE* fp);
int pb_skip(FILE* fp, int64_t n);
int pb_seek(FILE* fp, int64_t offset);
int64_t pb_tell(FILE* fp);
