// Playback's format probe and AVI header reader.
#include <cstdio>
#include <cstdlib>

#include "fuzz_file.h"
#include "playback/playback_avidec.h"
#include "playback/playback_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    avi_register_format();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFile f(data, size);
    if (f.fd < 0) return 0;
    FILE* fp = fopen(f.path.c_str(), "rb");
    if (!fp) return 0;
    play_format_context ctx{};
    ctx.fpv = fp;
    if (av_probe_input_format(&ctx) == 0) {
        avi_read_format_header(&ctx);
    } else {
        avi_read_header(&ctx);  // the reader must cope with any input, recognised or not
    }
    if (ctx.priv_data &&
        (ctx.priv_data->nb_streams < 1 || ctx.priv_data->nb_streams > AVI_DEC_MAX_STREAMS))
        abort();
    free(ctx.priv_data);
    fclose(fp);
    return 0;
}
