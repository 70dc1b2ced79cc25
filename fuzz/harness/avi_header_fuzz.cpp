// Header parse, stored-index reader tables and the key-frame index of the recording library.
#include <cstdlib>

#include "fuzz_file.h"
#include "record/record_avilib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFile f(data, size);
    if (f.fd < 0) return 0;
    for (int want : {0, 1}) {
        avi_t* a = AVI_open_scan_file(f.path.c_str(), want, 0);
        if (a) AVI_finish_file(a);
    }
    long n = 0;
    avi_index_entry* e = AVI_read_video_index(f.path.c_str(), &n);
    if ((e == nullptr) != (n == 0)) abort();
    free(e);
    return 0;
}
