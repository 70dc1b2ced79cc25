// Seed corpus for the fuzzers: small recordings from the writer, closed, cut and damaged.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "fsh.h"
#include "record/record_avilib.h"

// Writes one recording; with close false it is left as if the writer had stopped midway.
static void write(const std::string& path, bool two, bool audio, int frames, bool close) {
    avi_t* a = AVI_create_output_file(path.c_str());
    if (!a) return;
    AVI_set_video_stream(a, 1280, 720, 30, "H264");
    if (two) AVI_set_video2_stream(a, 720, 480, 30, "H264");
    if (audio) AVI_set_audio_stream(a, 1, 22050, 16, 1);
    AVI_set_data_stream(a, two ? 1 : 0);
    AVI_update_header(a);
    uint8_t key[21] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0, 0, 0, 1, 0x68, 0, 0, 0, 1, 0x65, 0x88};
    uint8_t p[12] = {0, 0, 0, 1, 0x41, 0x9a};
    uint8_t pcm[64] = {0};
    uint8_t h[FSH_SIZE];
    FshFields fs;
    for (int i = 0; i < frames; i++) {
        bool k = i % 3 == 0;
        fs.vop = k, fs.vl = k ? sizeof key : sizeof p, fs.fps = 30, fs.sec = 1800000000u + i;
        fsh::pack(fs, h);
        // Chunks alternate between 64 and 63 bytes, so the seeds hold odd lengths too.
        if (audio) AVI_write_audio_chunk(a, pcm, sizeof pcm - (i & 1));
        AVI_write_video_frame(a, k ? key : p, k ? sizeof key : sizeof p, k);
        AVI_write_text_chunk(a, h, FSH_SIZE);
        // The second stream misses frame 0, so it has one frame fewer and opens on a non-key
        // frame; its first key comes at i = 3.
        if (two && i > 0) {
            AVI_write_video2_frame(a, k ? key : p, k ? sizeof key : sizeof p, k);
            AVI_write_text2_chunk(a, h, FSH_SIZE);
        }
        // With 6 frames the last update is at i = 3, so an unclosed file has frames 4 and 5
        // written after it.
        if (k) AVI_update_header(a);
    }
    if (close) {
        AVI_finish_file(a);
    } else {
        // The real stream is closed first; AVI_finish_file then gets /dev/null in read mode, so it
        // ends the handle without finishing the recording.
        fflush(a->fp);
        fclose(a->fp);
        a->fp = fopen("/dev/null", "r");
        a->mode = AVI_MODE_READ;
        AVI_finish_file(a);
    }
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string d = argv[1];
    write(d + "/two_closed.avi", true, true, 7, true);
    write(d + "/one_closed.avi", false, true, 5, true);
    write(d + "/two_open.avi", true, true, 6, false);
    write(d + "/video_only.avi", false, false, 4, true);
    std::string cut = d + "/two_cut.avi";
    write(cut, true, true, 6, false);
    if (truncate(cut.c_str(), 2048 + 300) != 0) perror("truncate");
    return 0;
}
