// Playback's open path and chunk walk on a damaged recording: every read is bounded by the
// buffer it goes into and the walk always ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_file.h"
#include "playback/playback_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

namespace {

void walk_avi(const char* path) {
    FILE* fpv = nullptr;
    pb_avi_info info;
    long frames = 0;
    if (pb_avi_open(path, &fpv, &info, &frames) != 0) {
        if (fpv) abort();
        return;
    }
    if (info.video_streams < 1 || info.video_streams > 2) abort();
    FILE* fpa = nullptr;
    if (pb_avi_open_audio(path, fpv, &fpa) == 0) fclose(fpa);
    static std::vector<uint8_t> unit(PB_UNIT_BUF_SIZE);
    uint8_t fsh[PB_FSH_BUF_SIZE];
    // Each chunk moves the stream on by at least its header, so this ends at the file's end.
    for (;;) {
        uint32_t len = 0;
        int kind = pb_avi_next_chunk(fpv, &info.tags, &len);
        if (kind == PB_CHUNK_END) break;
        if (kind == PB_CHUNK_FSH) {
            pb_avi_read_data(fpv, len, fsh, sizeof fsh);
        } else if (kind == PB_CHUNK_OTHER) {
            pb_avi_skip_data(fpv, len);
        } else {
            long n = pb_avi_read_data(fpv, len, unit.data(), unit.size());
            if (n > 0) (void)pb_is_key_frame(unit.data(), n);
        }
    }
    for (long i = 0; i < info.kcount; i++) (void)info.kidx[i].offset;
    fclose(fpv);
    pb_avi_info_free(&info);
    int res = 0;
    pb_avi_fps_of_file(path, 0, &res);
    pb_avi_fps_of_file(path, 1, &res);
}

void walk_raw(const char* path) {
    uint8_t sfh[PB_RAW_HEADER_SIZE];
    int fd = pb_raw_open(path, sfh);
    if (fd < 0) return;
    uint64_t end = pb_raw_end_offset(sfh);
    uint8_t hdr[72];
    for (int guard = 0; guard < 1 << 20; guard++) {
        int r = pb_raw_next_record(fd, end, hdr);
        if (r == PB_RAW_DONE || r == PB_RAW_FAIL) break;
        if (r == PB_RAW_RECORD && pb_raw_skip_payload(fd, hdr) != 0) break;
    }
    close(fd);
    int res = 0;
    pb_raw_fps_of_file(path, 0, &res);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFile f(data, size);
    if (f.fd < 0) return 0;
    walk_avi(f.path.c_str());
    walk_raw(f.path.c_str());
    return 0;
}
