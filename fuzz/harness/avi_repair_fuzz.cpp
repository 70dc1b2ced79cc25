// The start-up repair: scan, index rebuild and rewrite. A repaired file with frames must read
// back, and a second repair must not change it.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "fuzz_file.h"
#include "record/record_avilib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

static std::string contents(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) abort();
    std::string s((size_t)st.st_size, '\0');
    if (pread(fd, &s[0], s.size(), 0) != (ssize_t)s.size()) abort();
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFile f(data, size);
    if (f.fd < 0) return 0;
    avi_t* a = AVI_open_scan_file(f.path.c_str(), 1, 1);
    if (!a) {
        if (contents(f.fd) != std::string((const char*)data, size)) abort();  // left alone
        return 0;
    }
    long frames = AVI_video_frame_count(a);
    if (AVI_finish_file(a) != 0) abort();
    std::string once = contents(f.fd);
    if (frames > 0) {
        avi_t* r = AVI_open_scan_file(f.path.c_str(), 1, 0);
        if (!r || AVI_video_frame_count(r) != frames) abort();
        AVI_finish_file(r);
    }
    a = AVI_open_scan_file(f.path.c_str(), 1, 1);
    if (!a || AVI_finish_file(a) != 0 || contents(f.fd) != once) abort();
    return 0;
}
