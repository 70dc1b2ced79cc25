/*
 * Plays one recording from the card through a video reader and an audio reader thread, each with
 * its own open stream on the same file. Video goes to the decoder and audio to the sound output,
 * with pacing left to sleeps and the audio. Start opens the file and launches the threads; change
 * parks both readers before swapping files; stop joins them before closing anything. A seek pauses
 * both readers, moves the video stream, and lets the audio follow at the next key frame. The play
 * state, the pause pairs and `file_mu` tie the threads together.
 */
#include "playback/playback_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "board_path.h"
#include "fsh.h"
#include "hal/vorel/audio/hal_audio_output.h"
#include "hal/vorel/hal_capture.h"
#include "hal/vorel/hal_decoder.h"
#include "msg_codes.h"
#include "msgq.h"
#include "playback/playback_reader.h"
#include "record/record_manager.h"
#include "system/system_config.h"
#include "system/system_debug.h"
#include "system/system_log.h"
#include "system/system_malloc.h"
#include "system/system_time.h"
#include "system/system_util.h"

namespace {

#define SRC "playback/playback_manager"
const char kCard[] = "/mnt/SD0";

enum { ST_STOPPED = 0, ST_PLAYING = 1, ST_PAUSED = 2 };
enum { READER_VIDEO = 0, READER_AUDIO = 1 };

// One running playback. It is built in raw memory by playback_start and destroyed by playback_stop
// after its threads are joined.
struct play_manager {
    int thread_result;
    int started;
    std::atomic<int> state;
    // Chosen from the configuration at start and kept for the whole playback, across file changes.
    int avi;
    std::atomic<int> channel;
    int slots;
    std::atomic<int> streams;
    // Per camera: 0 until a key frame has been met. Opening a file and seeking clear both, a
    // camera switch clears the new one.
    std::atomic<int> key_found[2];
    std::atomic<int> running;
    std::thread th_play, th_video, th_audio;
    // Sizes from the last AVI opened, all 0 in a new playback.
    uint16_t prev_w[2], prev_h[2];
};

// A reader's pause request and its answer; the request is set and cleared under the mutex so
// that a pause that timed out can never leave a reader waiting for nobody.
struct PausePair {
    explicit PausePair(const char* n) : name(n) {}
    const char* name;
    bool request = false;
    bool paused = false;
    bool wake = false;
    std::mutex mu;
    std::condition_variable cv;
};

struct Playback {
    std::mutex mu;       // serialises start and stop
    std::mutex file_mu;  // open and close of the streams against their use from other threads
    // Null while nothing plays. It is published before the file is opened and cleared before the
    // memory goes.
    std::atomic<play_manager*> pm{nullptr};
    // slot 0
    FILE* fpv = nullptr;
    FILE* fpa = nullptr;
    int fdv = -1, fda = -1;
    uint8_t sfh[PB_RAW_HEADER_SIZE] = {};
    uint64_t raw_end = 0;
    pb_avi_info info{};
    std::string path;
    std::atomic<int> front_fps{-1}, rear_fps{-1}, last_fps{0};
    std::atomic<int64_t> sync_offset{0};
    PausePair pv{"video"};
    PausePair pa{"audio"};
    // Set by a reader that has seen a state other than playing and is outside its file code.
    // playback_change_file waits for both.
    std::atomic<int> idle[2] = {{0}, {0}};
    std::atomic<int> changing{0}, file_changed{0}, resolution_flag{-1}, audio_wait{0};
    std::atomic<int> applied_channel{0};
    // Start offsets in frames, per camera. A negative value means nothing to apply or already
    // applied.
    float align_start[2] = {-1, -1};
    int start_count = 0;
    std::atomic<int> delay_scale{100};
};

Playback g;

void thread_line(const char* name) {
    log_thread_start(SRC, name);
}

// With a scale of 10, 1500 ms becomes 150. The clamp is needed because converting a double beyond
// the int range is undefined.
int scaled(double ms) {
    double v = ms * g.delay_scale.load() / 100.0;
    return v > INT_MAX ? INT_MAX : (int)v;
}

// Sleeps up to `ms` (scaled) in short steps; ends early once the playback leaves `state`, so
// that a stop or a change never waits for a pacing or resolution wait.
void nap(double ms, play_manager* pm, int state) {
    // Steps of at most 10 ms bound how late a state change is noticed. With a null `pm` the full
    // time is slept.
    int left = scaled(ms);
    while (left > 0 && (!pm || pm->state.load() == state)) {
        int step = left < 10 ? left : 10;
        sleep_ms(step);
        left -= step;
    }
}

void send_ui(int code, int value) {
    playback_send_ui(MSG_TYPE_UI, code, value);
}

bool video_open() {
    std::lock_guard<std::mutex> lk(g.file_mu);
    return g.fpv || g.fdv >= 0;
}

bool audio_open() {
    std::lock_guard<std::mutex> lk(g.file_mu);
    return g.fpa || g.fda >= 0;
}

// ---- pause pairs ----------------------------------------------------------------------------

// Reader side: waits while a pause is requested, until woken or the playback leaves playing.
void pause_point(PausePair& p, play_manager* pm) {
    std::unique_lock<std::mutex> lk(p.mu);
    if (!p.request) return;
    if (p.paused) printf(" aleady read %s thread is pause\n", p.name);
    p.paused = true;
    // Drops a wake left over from wake_all_readers, which would otherwise end this new pause at
    // once.
    p.wake = false;
    // The predicate also covers spurious wake-ups. Those who leave the playing state must call
    // wake_all_readers afterwards, because a state change alone does not signal the condition.
    p.cv.wait(lk, [&] { return p.wake || pm->state.load() != ST_PLAYING; });
    p.paused = false;
    p.wake = false;
    printf("%s file is WAKEUP\n", p.name);
}

// Asks a reader to pause and waits for it while it can still get there. true when paused.
bool pause_reader(PausePair& p, play_manager* pm, bool (*stream_open)()) {
    {
        std::lock_guard<std::mutex> lk(p.mu);
        p.request = true;
    }
    // 300 rounds of 10 ms give up after about 3 s. The mutex is free during each sleep, so the
    // reader can enter its pause.
    for (int i = 0; i < 300; i++) {  // the audio reader waits up to 1 s before it pauses
        {
            std::lock_guard<std::mutex> lk(p.mu);
            if (p.paused) {
                p.request = false;
                printf("%s file is PAUSE\n", p.name);
                return true;
            }
        }
        // A reader whose stream is closed, or that is no longer playing, never reaches its pause
        // point, so waiting on would be pointless.
        if (pm->state.load() != ST_PLAYING || !stream_open()) break;
        sleep_ms(10);
    }
    // The reader may have paused after the last check. Withdrawing the request and reading the
    // answer under one lock leaves no gap between the two.
    std::lock_guard<std::mutex> lk(p.mu);
    p.request = false;
    if (p.paused) printf("%s file is PAUSE\n", p.name);
    return p.paused;
}

void wake_reader(PausePair& p) {
    std::lock_guard<std::mutex> lk(p.mu);
    if (p.paused) {
        // Not paused from here on: a second sync before the reader runs again (the video
        // reaching its end right after the key frame) must not move its stream again.
        p.paused = false;
        p.wake = true;
        p.cv.notify_all();
    } else {
        printf(" read %s thread is not pause\n", p.name);
    }
}

// Used when the playback leaves playing: it also withdraws open requests, so a reader does not
// pause again for a seek that has been overtaken.
void wake_all_readers() {
    for (PausePair* p : {&g.pv, &g.pa}) {
        std::lock_guard<std::mutex> lk(p->mu);
        p->request = false;
        p->wake = true;
        p->cv.notify_all();
    }
}

bool audio_paused() {
    std::lock_guard<std::mutex> lk(g.pa.mu);
    return g.pa.paused;
}

// The audio reader resumes at the video position.
void sync_audio() {
    {
        // The block ends before wake_reader, so `file_mu` and the pause mutex are never held
        // together here. The audio stream is in place before its reader can run.
        std::lock_guard<std::mutex> lk(g.file_mu);
        if (g.fpv) {
            // Called from the video reader after it has read the key frame, so this offset lies
            // just behind that frame's data. Both streams are on the same file, which makes one
            // offset good for both.
            g.sync_offset = ftello(g.fpv);
            if (g.fpa) fseeko(g.fpa, g.sync_offset.load(), SEEK_SET);
        } else if (g.fdv >= 0) {
            g.sync_offset = lseek(g.fdv, 0, SEEK_CUR);
            if (g.fda >= 0) lseek(g.fda, (off_t)g.sync_offset.load(), SEEK_SET);
        }
    }
    wake_reader(g.pa);
}

// ---- files ----------------------------------------------------------------------------------

void close_video_streams() {
    // Clearing the handles under the lock is what video_open reports on, and it makes a repeated
    // close do nothing.
    std::lock_guard<std::mutex> lk(g.file_mu);
    if (g.fpv) {
        fclose(g.fpv);
        g.fpv = nullptr;
        printf("%s: %d close\n", "close_playback_files", __LINE__);
    }
    if (g.fdv >= 0) close(g.fdv);
    g.fdv = -1;
}

void close_audio_streams() {
    std::lock_guard<std::mutex> lk(g.file_mu);
    if (g.fpa) {
        fclose(g.fpa);
        g.fpa = nullptr;
        printf("%s: %d close\n", "close_playback_files", __LINE__);
    }
    if (g.fda >= 0) close(g.fda);
    g.fda = -1;
}

// The message's path, accepted only when it names a regular file on the card.
bool card_file(const char* text, std::string* out) {
    char path[MSGQ_TEXT_SIZE + 1];
    // The precision stops the copy after MSGQ_TEXT_SIZE bytes even when the text has no
    // terminator; the array has one more byte for its own.
    snprintf(path, sizeof path, "%.*s", MSGQ_TEXT_SIZE, text ? text : "");
    // realpath resolves links and ".." and gives null for a missing file, so the comparison below
    // is made on the true location.
    char* real = realpath(board_path(path).c_str(), nullptr);
    char* card = realpath(board_path(kCard).c_str(), nullptr);
    bool ok = false;
    if (real && card) {
        size_t n = strlen(card);
        struct stat st;
        // The slash test keeps out siblings with the same prefix: for a card at /mnt/SD0, the path
        // /mnt/SD01/a.avi matches 8 characters but has '1' next.
        ok = strncmp(real, card, n) == 0 && real[n] == '/' && stat(real, &st) == 0 &&
             S_ISREG(st.st_mode);
    }
    if (ok) *out = real;
    if (!ok) printf("[%s:%d] not a recording on the card: %s\n", SRC, __LINE__, path);
    free(real);
    free(card);
    return ok;
}

int open_avi(play_manager* pm, const std::string& path) {
    FILE* fpv = nullptr;
    pb_avi_info info;
    long frames = 0;
    if (pb_avi_open(path.c_str(), &fpv, &info, &frames) != 0) {
        printf("VIDEO file size is zero. retry open to prev file\n");
        return -2;
    }
    send_ui(MSG_UI_PLAYER_FRAMES, (int)frames);
    // Camera 0's new size is compared with both earlier sizes, and a reset needs width and height
    // to differ together. Going from 1280x720 to 1920x1080 resets the decoder, while a change of
    // height alone does not. The first file compares against zeros.
    bool w0 = info.width[0] != pm->prev_w[0], h0 = info.height[0] != pm->prev_h[0];
    bool w1 = info.width[0] != pm->prev_w[1], h1 = info.height[0] != pm->prev_h[1];
    if ((w0 && h0) || (w1 && h1)) {
        printf("change Resolution .....\n");
        playback_decoder_reset_after(1500);
    }
    for (int c = 0; c < 2; c++) {
        pm->prev_w[c] = (uint16_t)info.width[c];
        pm->prev_h[c] = (uint16_t)info.height[c];
    }
    pm->streams = info.video_streams;
    // The earlier choice of camera 1 would find no frames in a one-camera file.
    if (info.video_streams == 1) pm->channel = 0;
    {
        // g.info takes over what `info` holds, so the local is not freed. The old contents are
        // released first, under the lock that also guards the stream.
        std::lock_guard<std::mutex> lk(g.file_mu);
        pb_avi_info_free(&g.info);
        g.info = info;
        g.fpv = fpv;
    }
    printf(" Success. Open AVI Video Stream File : %s, ret=%d\n", path.c_str(), 0);
    printf(" AVI OPEN : AUDIO ***************************\n");
    FILE* fpa = nullptr;
    // The video stream is already in `g` at this point. When the audio fails it stays open, and
    // close_playback_files closes it later.
    if (pb_avi_open_audio(path.c_str(), fpv, &fpa) != 0) {
        printf("AUDIO file size is zero. retry open to prev file\n");
        return -2;
    }
    std::lock_guard<std::mutex> lk(g.file_mu);
    g.fpa = fpa;
    printf(" Success. Open AVI Audio Stream File : %s, ret=%d\n", path.c_str(), 0);
    return 0;
}

int open_raw(const std::string& path) {
    // The file is opened twice, first for video and then for audio, because each reader needs a
    // position of its own.
    for (int i = 0; i < 2; i++) {
        if (i == 1) printf(" AVS OPEN : AUDIO ***************************\n");
        uint8_t sfh[PB_RAW_HEADER_SIZE];
        int fd = pb_raw_open(path.c_str(), sfh);
        if (fd == -1) {
            printf("pb_open_stream_file FAIL!!! : %s\n", path.c_str());
            return -2;
        }
        if (fd < 0) {
            printf("%s file size is zero. retry open to prev file\n", i ? "AUDIO" : "VIDEO");
            return -2;
        }
        printf(i ? " Success. Open AVS Audio Stream File : %s, fda=%d\n"
                 : " Success. Open AVS Video Stream File : %s, fdv=%d\n",
               path.c_str(), fd);
        std::lock_guard<std::mutex> lk(g.file_mu);
        memcpy(g.sfh, sfh, sizeof sfh);
        g.raw_end = pb_raw_end_offset(sfh);
        (i ? g.fda : g.fdv) = fd;
        printf(i ? " Success. Open Stream File : fda=%d, getpos=%lld\n"
                 : " Success. Open Stream File : fdv=%d, getpos=%lld\n",
               fd, (long long)lseek(fd, 0, SEEK_CUR));
    }
    return 0;
}

int pb_open_stream_file(play_manager* pm, const char* text) {
    // Frames of the new file are held back until its own first key frame, whatever the previous
    // file had reached.
    pm->key_found[0] = 0;
    pm->key_found[1] = 0;
    std::string path;
    if (!card_file(text, &path)) return -2;
    g.path = path;
    // The path has to be stored first, since the frame rate is later looked up through g.path.
    return pm->avi ? open_avi(pm, path) : open_raw(path);
}

// Display rate of the file's cameras; the display gets the shown camera's when it changed.
void playback_setup_fps(play_manager* pm) {
    int front = g.front_fps, rear = g.rear_fps;
    const char* p = g.path.c_str();
    // A one-camera file refreshes only the front rate. With a two-camera AVI both are looked up
    // again on each call.
    if (pm->streams == 1) {
        front = __get_fps_of_decoderfile(p, 0, nullptr);
        printf("......... [%s:%d] avi, front fps:%d ........\n", SRC, __LINE__, front);
    } else if (pm->avi || g.last_fps.load() != (pm->channel ? g.rear_fps : g.front_fps)) {
        front = __get_fps_of_decoderfile(p, 0, nullptr);
        rear = __get_fps_of_decoderfile(p, 1, nullptr);
        printf("......... [%s:%d] avi, front fps:%d, rear fps:%d ........\n", SRC, __LINE__, front,
               rear);
    }
    g.front_fps = front;
    g.rear_fps = rear;
    int shown = pm->channel ? rear : front;
    if (shown != g.last_fps.load()) {
        // A rate of 0 or less is remembered but not passed to the display.
        if (shown > 0) hal_display_set_fps(shown);
        g.last_fps = shown;
    }
}

void give_display_fps(play_manager* pm) {
    int fps = pm->channel ? g.rear_fps : g.front_fps;
    if (fps > 0) hal_display_set_fps(fps);
    g.last_fps = fps;
}

// ---- video reader ---------------------------------------------------------------------------

// Sleep after a run of skipped frames on a two-camera file, so that the shown camera keeps
// roughly to the audio.
void skip_pacing(int cam, int skipped) {
    float p = g.info.frame_msec[cam];
    // Frame times are compared by their whole milliseconds: 33.3 counts as 33 and 66.7 as 66.
    // Rates without a branch below get no sleep at all.
    int P = (int)p, f = g.resolution_flag;
    double k = skipped;
    double ms = -1;
    const char* label = nullptr;
    if (P == 33) {
        // Three skipped frames at 33.3 ms sleep (3 + 20) * 33.3, about 767 ms before scaling.
        ms = (k + 20) * p, label = "HD_30_FRAME_MSEC";
    } else if (P == 50 || P == 51) {
        ms = p, label = "HD_20_FRAME_MSEC";
    } else if (cam == 0 && (P == 40 || P == 41) && f == 0) {
        ms = k * p, label = "g_resolution_flag FHD_25_FRAME_MSEC";
    } else if (cam == 0 && (P == 66 || P == 67)) {
        ms = (k + (f != 0 ? 25 : 30)) * p;
        label = f != 0 ? "g_resolution_flag HD_15_FRAME_MSEC" : "HD_15_FRAME_MSEC";
    } else if (cam == 1 && (P == 66 || P == 67)) {
        ms = (k + (f == 1 ? 20 : 25)) * p;
        label = f == 1 ? "g_resolution_flag_15_FRAME_MSEC" : "HD_15_FRAME_MSEC";
    }
    if (!label) return;
    printf(
        " skip_count : %f, frame_msec : %d, g_frame_msec[0]:%f, g_frame_msec[1]:%f, "
        "g_resolution_flag:%d\n",
        k, P, g.info.frame_msec[0], g.info.frame_msec[1], f);
    printf(" >>>>>>>>>>>>>>>>>>>>>>>>> %s <<<<<<<<<<<<<<<<<<<<<<<<<<\n", label);
    nap(ms, g.pm, ST_PLAYING);
}

// Next frame of camera `ch` into buf; its length, -1 at the end of the file.
long pb_read_avi_video(play_manager* pm, int ch, uint8_t* buf, uint8_t* fshbuf, int* cam) {
    FILE* fp;
    {
        // The lock covers just the copy of the pointer, not the reads that follow. That holds
        // because a change closes the file only once the readers are idle, a stop only after
        // joining them, and a seek moves it only while this reader is paused.
        std::lock_guard<std::mutex> lk(g.file_mu);
        fp = g.fpv;
    }
    if (!fp) return -1;
    int skipped = 0;
    for (;;) {
        uint32_t len = 0;
        int kind = pb_avi_next_chunk(fp, &g.info.tags, &len);
        if (kind == PB_CHUNK_END) {
            printf(" VIDEO end of file : %#x\n", (unsigned)ftello(fp));
            // After a seek near the end no key frame may follow. The audio reader would then stay
            // paused for good, so it is released here too.
            if (audio_paused()) sync_audio();
            return -1;
        }
        if (kind == PB_CHUNK_FSH) {
            // Read only to move past the chunk; nothing here uses its contents.
            if (pb_avi_read_data(fp, len, fshbuf, PB_FSH_BUF_SIZE) <= 0) printf("fsh read error\n");
            continue;
        }
        if (kind == PB_CHUNK_VIDEO0 || kind == PB_CHUNK_VIDEO1) {
            int c = kind == PB_CHUNK_VIDEO0 ? 0 : 1;
            if (c != ch) {
                pb_avi_skip_data(fp, len);
                continue;
            }
            long n = pb_avi_read_data(fp, len, buf, PB_UNIT_BUF_SIZE);
            if (n <= 0) {
                if (n < 0) printf(" ERROR. read data size. %d : %d\n", (int)n, (int)len);
                continue;
            }
            if (!pm->key_found[c]) {
                // A decoder cannot start on a frame that refers to earlier ones, so frames are
                // read and dropped until a key frame. The count later sets the pacing sleep.
                if (!pb_is_key_frame(buf, n)) {
                    skipped++;
                    continue;
                }
                pm->key_found[c] = 1;
                if (audio_paused()) sync_audio();
            }
            *cam = c;
            // `skipped` is above 0 only in the call that has just found a key frame, so normal
            // frames pass without this sleep.
            if (pm->streams == 2 && skipped > 0) skip_pacing(c, skipped);
            return n;
        }
        pb_avi_skip_data(fp, len);  // a failed skip leaves the stream at its end
    }
}

// Next record of camera `ch` with video, header included; 0 at the end, -1 on a bad record.
long pb_read_stream_video(play_manager* pm, int ch, uint8_t* buf) {
    int fd;
    uint64_t end;
    {
        std::lock_guard<std::mutex> lk(g.file_mu);
        fd = g.fdv;
        end = g.raw_end;
    }
    if (fd < 0) return -1;
    for (;;) {
        int r = pb_raw_next_record(fd, end, buf);
        if (r == PB_RAW_DONE) return 0;
        if (r != PB_RAW_RECORD) return -1;
        uint32_t vl = fsh::vl(buf);
        int c = (int)fsh::ch(buf);
        // The camera number comes from the file, so `& 1` keeps the index within the two entries
        // before it has been compared with `ch`.
        bool early = !pm->key_found[c & 1] && fsh::vop(buf) == 0;
        // Records without video, of the other camera, ahead of the key frame, or too big for the
        // buffer behind the header are skipped whole.
        if (vl == 0 || c != ch || early || vl > PB_UNIT_BUF_SIZE - FSH_SIZE) {
            if (pb_raw_skip_payload(fd, buf) != 0) return -1;
            continue;
        }
        ssize_t n = read(fd, buf + FSH_SIZE, vl);
        if (n != (ssize_t)vl) {
            printf(" ERROR. Read Video Data:%d / %d\n", (int)n, (int)vl);
            return -1;
        }
        // The audio follows the video in a record. Stepping over it puts the next read on a record
        // header.
        lseek(fd, fsh::al(buf), SEEK_CUR);
        if (!pm->key_found[c] && fsh::vop(buf) == 1) {
            pm->key_found[c] = 1;
            if (audio_paused()) sync_audio();
        }
        return (long)(FSH_SIZE + vl);
    }
}

long pb_read_video(play_manager* pm, uint8_t* buf, uint8_t* fshbuf, int* cam) {
    int ch = pm->channel;
    // A camera switch is carried out here, in the reader's own thread and between two frames, and
    // not in playback_switch_channel.
    if (ch != g.applied_channel) {
        // Refuses further switches until the reader's loop clears it after this frame.
        g.changing = 1;
        if (!pm->avi) {
            printf("change Resolution .....\n");
            nap(1500, pm, ST_PLAYING);
            hal_decoder_reset();
            give_display_fps(pm);
        } else if (pm->streams == 2) {
            // Cameras that share a width or a height need only the new display rate. Otherwise
            // resolution_flag is set for skip_pacing.
            if (g.info.width[0] == g.info.width[1] || g.info.height[0] == g.info.height[1]) {
                give_display_fps(pm);
            } else {
                printf("change Resolution .....\n");
                // 1 only when camera 0 runs at 40 ms and the switch goes to camera 1. That case
                // also makes the audio reader wait once.
                g.resolution_flag = ((int)g.info.frame_msec[0] == 40 && ch == 1) ? 1 : 0;
                if (g.resolution_flag == 1) g.audio_wait = 1;
                give_display_fps(pm);
            }
        }
        g.applied_channel = ch;
        send_ui(MSG_UI_PLAYER_SWITCH_CFM, ch);
    }
    *cam = ch;
    return pm->avi ? pb_read_avi_video(pm, ch, buf, fshbuf, cam)
                   : pb_read_stream_video(pm, ch, buf);
}

// Delay of the first frames so that the two cameras of a file start as they were recorded.
void playback_start_alignment(play_manager* pm, int cam) {
    float* s = g.align_start;
    const float* p = g.info.frame_msec;
    int P0 = (int)p[0], P1 = (int)p[1];
    double sleep = 0;
    auto line = [&](int c) {
        printf(" g_video_start[%d] : %f, g_frame_msec[%d] : %f\n", c, s[c], c, p[c]);
    };
    if (pm->streams == 1) {
        // A one-camera offset of 0 sleeps one frame. From 1 up it sleeps that many frames at 33
        // ms, and a single frame at other rates: an offset of 4 gives about 133 ms at 33.3, but 40
        // ms at 40.
        if (cam != 0 || s[0] < 0) return;
        if (s[0] == 0 || s[0] >= 1) {
            sleep = s[0] == 0 ? p[0] : (P0 == 33 ? s[0] * p[0] : p[0]);
            line(0);
            s[0] = -1;
        }
    } else {
        int o = 1 - cam;
        int Pc = cam == 0 ? P0 : P1;
        bool fast = cam == 0 ? (P0 == 33 || P0 == 40) : P1 == 33;
        if (s[cam] == 0) {
            if (cam == 0 ? (P0 == 33 || P0 == 40 || P0 == 66 || P0 == 67) : P1 == 33)
                sleep += p[cam];
            line(cam);
            s[cam] = -1;
        } else if (s[cam] >= 1) {
            double k = s[cam];
            // At the fast rates offsets up to 3 are doubled: 3 sleeps 6 frames and 4 sleeps 4.
            // Slower rates sleep one frame whatever the offset.
            sleep += fast ? (k <= 3 ? 2 * k : k) * p[cam] : p[cam];
            line(cam);
            s[cam] = -1;
        } else {
            return;  // already applied, or a value between 0 and 1 that is left as it is
        }
        (void)Pc;
        // The camera not shown gets its share now as well.
        if (s[o] == 0) {
            bool applies = o == 1 ? (P1 == 33 || P1 == 66 || P1 == 67) : P0 == 33;
            if (applies) sleep += p[o], line(o);
            s[o] = -1;
        } else if (s[o] > 0) {
            // The size of the offset plays no part here: a positive one costs 3 frames for camera
            // 1 and 5 for camera 0.
            sleep += (o == 1 ? 3 : 5) * p[o];
            line(o);
            s[o] = -1;
        }
    }
    if (sleep > 0) nap(sleep, pm, ST_PLAYING);
}

// Closes the video side only, so the audio reader can play on to its own end. The video reader
// then finds no open stream and polls until another file is opened.
void end_of_video(play_manager* pm) {
    printf(" try. video file close\n");
    close_video_streams();
    send_ui(MSG_UI_PLAYER_STOP, 0);
    printf(" ok. video file close\n");
    if (pm->avi) {
        std::lock_guard<std::mutex> lk(g.file_mu);
        pb_avi_info_free(&g.info);
    }
}

void t_proc_playback_read_video(play_manager* pm) {
    thread_line("t_proc_playback_read_video");
    uint8_t* buf = (uint8_t*)ZRA_MALLOC(PB_UNIT_BUF_SIZE);
    uint8_t fshbuf[PB_FSH_BUF_SIZE];
    while (pm->state.load() != ST_STOPPED && pm->running.load()) {
        int st = pm->state;
        if (st != ST_PLAYING) {
            // Tells playback_change_file that this thread is away from the file. The nap ends as
            // soon as the state differs from `st`, so resuming is quick.
            g.idle[READER_VIDEO] = 1;
            nap(100, pm, st);
            continue;
        }
        g.idle[READER_VIDEO] = 0;
        if (!video_open()) {
            sleep_ms(10);
            continue;
        }
        pause_point(g.pv, pm);
        // pause_point also returns when the playback leaves playing, and the file must not be
        // touched then.
        if (pm->state.load() != ST_PLAYING) continue;
        int cam = 0;
        long n = pb_read_video(pm, buf, fshbuf, &cam);
        if (n > 0) {
            // file_changed stays set after the first playback_change_file, so start offsets apply
            // only to the file the playback began with.
            if (!g.file_changed) playback_start_alignment(pm, cam);
            if (pm->avi) {
                // Checked again because another thread may have cleared the flag since the read: a
                // camera switch or a file change starts the search for a key frame anew.
                if (pm->key_found[cam]) hal_decoder_push_stream(buf, (size_t)n);
            } else if (fsh::vl(buf) > 0 && pm->key_found[cam]) {
                // The record header is for this program's own use; the decoder gets only the video
                // bytes behind it.
                hal_decoder_push_stream(buf + FSH_SIZE, (size_t)(n - FSH_SIZE));
            } else {
                printf("----- vop_type = %d, [find_i=%d]\n", (int)fsh::vop(buf),
                       pm->key_found[cam].load());
                dump_fsh(buf, nullptr);
            }
        } else if (pm->state.load() == ST_PLAYING) {
            end_of_video(pm);
        }
        // The switch counts as finished after the read and push, which lets
        // playback_switch_channel accept the next one.
        g.changing = 0;
    }
    ZRA_FREE(buf);
}

// ---- audio reader ---------------------------------------------------------------------------

// Next audio chunk after a 72-byte header of our own; header + audio bytes, -1 at the end.
long pb_read_avi_audio(uint8_t* buf) {
    FILE* fp;
    {
        std::lock_guard<std::mutex> lk(g.file_mu);
        fp = g.fpa;
    }
    if (!fp) {
        printf(" AVI playfile fpa is NULL\n");
        return -1;
    }
    for (;;) {
        uint32_t len = 0;
        int kind = pb_avi_next_chunk(fp, &g.info.tags, &len);
        if (kind == PB_CHUNK_END) {
            printf(" AUDIO end of play_file. ftell=%ld\n", (long)ftello(fp));
            return -1;
        }
        if (kind != PB_CHUNK_AUDIO) {
            pb_avi_skip_data(fp, len);
            continue;
        }
        if (len == 0) {
            printf(" ERROR. invalide audio size. %#x\n", len);
            continue;
        }
        // The data goes behind space left for the header, so the caller can treat AVI audio and
        // raw records alike.
        long n = pb_avi_read_data(fp, len, buf + FSH_SIZE, PB_UNIT_BUF_SIZE - FSH_SIZE);
        if (n <= 0) {
            if (n < 0) printf(" ERROR. read data size. %d : %d\n", (int)n, (int)len);
            continue;
        }
        FshFields f;
        // The header's audio length is capped at PB_AUDIO_PLAY_BYTES, and that is the length the
        // caller plays. The returned length still counts the whole chunk.
        f.al = (uint32_t)(n < (long)PB_AUDIO_PLAY_BYTES ? n : (long)PB_AUDIO_PLAY_BYTES);
        f.len = FSH_SIZE + f.al;
        fsh::pack(f, buf);
        return (long)(FSH_SIZE + n);
    }
}

long pb_read_stream_audio(play_manager* pm, uint8_t* buf) {
    int fd;
    uint64_t end;
    {
        std::lock_guard<std::mutex> lk(g.file_mu);
        fd = g.fda;
        end = g.raw_end;
    }
    if (fd < 0) return -1;
    // Records without audio are skipped in a loop, so the state is tested each time round. Leaving
    // because of it returns 0, which the caller tells from a real end by looking at the state.
    while (pm->state.load() == ST_PLAYING) {
        int r = pb_raw_next_record(fd, end, buf);
        if (r == PB_RAW_DONE) return 0;
        if (r != PB_RAW_RECORD) return -1;
        uint32_t vl = fsh::vl(buf), al = fsh::al(buf);
        if (al == 0) {
            if (pb_raw_skip_payload(fd, buf) != 0) return -1;
            continue;
        }
        // The video part comes first in a record and has to be stepped over before the audio can
        // be read.
        lseek(fd, vl, SEEK_CUR);
        ssize_t n = read(fd, buf + FSH_SIZE, al);
        if (n != (ssize_t)al) {
            printf(" ERROR. Read Audio Data:%d / %d\n", (int)n, (int)al);
            return -1;
        }
        return (long)(FSH_SIZE + al);
    }
    return 0;
}

void t_proc_playback_read_audio(play_manager* pm) {
    thread_line("t_proc_playback_read_audio");
    uint8_t* buf = (uint8_t*)ZRA_MALLOC(PB_UNIT_BUF_SIZE);
    while (pm->state.load() != ST_STOPPED && pm->running.load()) {
        int st = pm->state;
        if (st != ST_PLAYING) {
            g.idle[READER_AUDIO] = 1;
            nap(100, pm, st);
            continue;
        }
        g.idle[READER_AUDIO] = 0;
        if (!audio_open()) {
            sleep_ms(10);
            continue;
        }
        bool requested;
        {
            // The request is copied and the mutex released, because the nap below is long and
            // pause_point locks the same mutex.
            std::lock_guard<std::mutex> lk(g.pa.mu);
            requested = g.pa.request;
        }
        if (requested) {
            for (int i = 0; i < 6; i++) printf(" 111111111111111111111111111111111\n");
            int P = (int)g.info.frame_msec[0];
            // The pause is answered only after this wait, 1 s for 66 or 67 ms frames and 0.5 s
            // otherwise. The limit in pause_reader has to stay longer than that.
            nap(P == 66 || P == 67 ? 1000 : 500, pm, ST_PLAYING);
            pause_point(g.pa, pm);
            continue;  // the video reader may have moved this stream
        }
        long n = pm->avi ? pb_read_avi_audio(buf) : pb_read_stream_audio(pm, buf);
        if (n > 0) {
            // exchange reads and clears the flag in one step, so a switch that sets it costs a
            // single wait of 3 s.
            if (g.audio_wait.exchange(0)) {
                printf(">>>>>>>>>>>>>>>>>>>>>>>> g_audio_status : %d <<<<<<<<<<<<<<<<<<<<<<\n", 1);
                nap(3000, pm, ST_PLAYING);
            }
            hal_audio_output_play(buf + FSH_SIZE, fsh::al(buf));
        } else if (pm->state.load() == ST_PLAYING) {
            printf("try. audio file close\n");
            // Only the audio stream is closed; the video reader deals with its own.
            close_audio_streams();
            printf("ok. audio file close\n");
        }
    }
    hal_audio_output_drain();
    ZRA_FREE(buf);
}

void ThreadProcPlayback(play_manager* pm) {
    thread_line("ThreadProcPlayback");
    // playback_start has set the state to playing already: setting it here could undo a stop
    // that came first.
    pm->th_audio = std::thread(t_proc_playback_read_audio, pm);
    pm->th_video = std::thread(t_proc_playback_read_video, pm);
    // This loop only watches. When it ends the readers are not joined here; playback_stop does
    // that.
    while (pm->running.load()) {
        int st = pm->state;
        if (st == ST_STOPPED) break;
        if (st == ST_PLAYING && !video_open() && !audio_open()) {
            g.idle[READER_VIDEO] = 1;
            g.idle[READER_AUDIO] = 1;
        }
        sleep_ms(100);
    }
}

// Must run after the file is opened, as it takes the offsets from g.info. Taking the present
// channel as applied keeps a new file from being handled as a camera switch.
void reset_file_state(play_manager* pm) {
    g.applied_channel = pm->channel.load();
    g.align_start[0] = g.info.video_streams ? g.info.start[0] : -1;
    g.align_start[1] = g.info.video_streams == 2 ? g.info.start[1] : -1;
}

}  // namespace

int init_playback_manager(void) {
    // The pause pairs are ready from the start of the process.
    return 1;
}

void playback_set_delay_scale(int percent) {
    // 0 turns the scaled waits into none, and a negative value is treated as 0. The fixed 10 ms
    // and 100 ms polls are not affected.
    g.delay_scale = percent < 0 ? 0 : percent;
}

bool playback_video_pause_requested(void) {
    std::lock_guard<std::mutex> lk(g.pv.mu);
    return g.pv.request;
}

int playback_send_ui(long type, int code, int value) {
    msgq_send_code(type, code, value, 0, SRC, __LINE__);
    return 1;
}

int __get_fps_of_decoderfile(const char* path, int camera, int* resolution) {
    play_manager* pm = g.pm;
    // A running playback decides by its own format; the configuration is asked only when nothing
    // plays.
    bool avi = pm ? pm->avi : get_system_config()->RecMan.bAVI == 1;
    return avi ? pb_avi_fps_of_file(path, camera, resolution)
               : pb_raw_fps_of_file(path, camera, resolution);
}

int playback_decoder_reset_after(int ms) {
    // This sleep does not watch the play state, unlike nap.
    if (ms > 0) sleep_ms(scaled(ms));
    return hal_decoder_reset();
}

int close_playback_files(void) {
    close_video_streams();
    close_audio_streams();
    std::lock_guard<std::mutex> lk(g.file_mu);
    pb_avi_info_free(&g.info);
    // Besides freeing, the record is set back to its defaults, so no sizes, offsets or stream
    // count of the old file can be picked up.
    g.info = pb_avi_info{};
    return 0;
}

int playback_play_file(const char* path) {
    if (g.pm.load())
        playback_change_file(path);
    else
        playback_start(path);
    return 0;
}

int playback_start(const char* path) {
    printf(
        ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> 1:decoder start :: LOCK "
        "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
    std::unique_lock<std::mutex> lk(g.mu);
    if (g.pm.load()) return 0;  // a second start while one is running is a change
    // Writing 1 to this Linux file makes the kernel drop its page cache.
    run_system_command(echo_command("1", "/proc/sys/vm/drop_caches"));
    void* mem = ZRA_MALLOC(sizeof(play_manager));
    if (!mem) {
        printf(" memory allocation failed\n");
        return -1;
    }
    // ZRA_MALLOC gives raw bytes, and the atomics and threads have to be constructed in them. The
    // destructor is therefore called by hand in playback_stop.
    play_manager* pm = new (mem) play_manager();
    pm->avi = get_system_config()->RecMan.bAVI == 1;
    pm->slots = 1;
    pm->channel = 0;
    close_playback_files();
    g.file_changed = 0;
    g.front_fps = -1;
    g.rear_fps = -1;
    g.path.clear();
    // Set before the file is opened, so that the frame rate lookup below uses this playback's
    // format.
    g.pm = pm;
    // A failed open does not end the start: the threads still run, and playback_change_file can
    // bring in another file.
    if (pb_open_stream_file(pm, path) == 0) printf(" open playfile : %s \n", g.path.c_str());
    reset_file_state(pm);
    playback_setup_fps(pm);
    send_ui(MSG_UI_PLAYER_FPS, g.front_fps);
    hal_display_set_decoder_source(1);
    hal_decoder_start();
    hal_decoder_reset();
    hal_display_set_onoff(1);
    g.idle[0] = 0;
    g.idle[1] = 0;
    pm->started = 1;
    // Both flags come before the thread: it and the readers leave their loops at once when
    // `running` is 0.
    pm->running = 1;
    pm->state = ST_PLAYING;  // the readers must not see a stopped playback before it begins
    pm->th_play = std::thread(ThreadProcPlayback, pm);
    lk.unlock();
    printf(
        ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> 1:decoder start :: UNLOCK[cnt:%d] "
        "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n",
        ++g.start_count);
    hal_decoder_set_debug_message(0);
    return 0;
}

int playback_change_file(const char* path) {
    play_manager* pm = g.pm;
    if (!pm) return playback_start(path);
    // The order matters: the state first, then the wake-up, so that a reader leaving its pause
    // sees it is no longer playing and goes idle.
    pm->state = ST_PAUSED;
    wake_all_readers();
    printf(" Try. pause to audio/video thread for goto prev file\n");
    while (!(g.idle[READER_VIDEO] && g.idle[READER_AUDIO])) sleep_ms(10);
    printf(" Ok. pause to audio/video thread for goto prev file\n");
    // Only after both readers are idle, since they use the streams outside the lock.
    close_playback_files();
    g.file_changed = 1;
    if (pb_open_stream_file(pm, path) == 0) printf(" open playfile : %s \n", g.path.c_str());
    reset_file_state(pm);
    playback_setup_fps(pm);
    send_ui(MSG_UI_PLAYER_FPS, g.front_fps);
    // Last, when streams, offsets and rates are all those of the new file. The threads are the
    // same ones throughout.
    pm->state = ST_PLAYING;
    return 0;
}

int playback_stop(void) {
    play_manager* pm = g.pm;
    if (pm) {
        std::lock_guard<std::mutex> lk(g.mu);
        printf(
            ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> 2:decoder stop :: LOCK "
            "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
        // Set before the wake-up and the joins: a reader in a pause or nap ends it on seeing this
        // state, and its loop then ends too.
        pm->state = ST_STOPPED;
        pm->running = 0;
        pm->channel = 0;
        g.front_fps = -1;
        g.rear_fps = -1;
        g.last_fps = 0;
        g.file_changed = 0;
        wake_all_readers();
        if (pm->th_play.joinable()) pm->th_play.join();  // it started the readers
        if (pm->th_video.joinable()) pm->th_video.join();
        if (pm->th_audio.joinable()) pm->th_audio.join();
        // From here on no playback thread is left, so display, decoder and files can be shut down
        // without a reader using them.
        hal_display_set_onoff(0);
        hal_decoder_stop();
        playback_decoder_reset_after(0);
        close_playback_files();
        // Cleared before the memory is released, so later callers find no playback and not a freed
        // one.
        g.pm = nullptr;
        pm->~play_manager();
        ZRA_FREE(pm);
        printf(" ok. end of decoding\n");
        printf(
            ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> 2:decoder stop :: UNLOCK "
            "<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n");
    }
    // Sent even when nothing was playing.
    send_ui(MSG_UI_PLAYER_QUIT, 0);
    return 0;
}

int playback_get_state(void) {
    play_manager* pm = g.pm;
    return pm ? pm->state.load() : -1;
}

int playback_set_state(int state) {
    play_manager* pm = g.pm;
    if (!pm) {
        printf(" Not yet inited the play manager\n");
        return 0;
    }
    if (state < 0 || state > 2) {
        printf(" Invalid play state value : %d\n", state);
        return 0;
    }
    pm->state = state;
    // A reader held in a seek's pause has to return to the top of its loop, where it can go idle
    // or end.
    if (state != ST_PLAYING) wake_all_readers();
    return 1;
}

int playback_switch_channel(void) {
    play_manager* pm = g.pm;
    // A switch still being carried out by the video reader refuses the next one.
    if (!pm || pm->state.load() != ST_PLAYING || g.changing.load()) return -1;
    int streams = pm->streams;
    int ch;
    if (pm->avi && streams == 2)
        ch = (pm->channel + 1) % streams;
    else if (!pm->avi && streams == 2)
        ch = 1 - pm->channel;
    else
        return -1;
    // Cleared before the channel changes. The other way round, the reader could take up the new
    // camera with an old flag and send the decoder a frame that is not a key frame.
    pm->key_found[ch] = 0;
    pm->channel = ch;
    return 0;
}

int playback_get_position(void) {
    // A start or stop can hold this lock for long, so the caller gets -1 at once and does not
    // wait.
    std::unique_lock<std::mutex> lk(g.mu, std::try_to_lock);
    if (!lk.owns_lock()) return -1;
    if (!g.pm.load()) return -1;
    std::lock_guard<std::mutex> fl(g.file_mu);
    if (!g.fpv) return -1;
    struct stat st;
    if (fstat(fileno(g.fpv), &st) != 0 || st.st_size <= 0) return -1;
    // The position is that of the video stream, in bytes and not in time: 50 MB into 200 MB gives
    // 25. Raw recordings have no fpv and give -1.
    int64_t pos = ftello(g.fpv);
    return (int)((float)pos / (float)st.st_size * 100.0f);
}

int playback_seek_percent(int percent) {
    play_manager* pm = g.pm;
    if (percent < 2 || percent > 98 || !pm) return -1;
    int fd;
    {
        std::lock_guard<std::mutex> lk(g.file_mu);
        fd = g.fpv ? fileno(g.fpv) : g.fdv;
    }
    if (fd < 0) {
        printf("ERROR. video fd=%d\n", fd);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        printf("ERROR. fstat : %s\n", strerror(errno));
        return -1;
    }
    // The video pause is required. The audio may fail to pause, for example when its stream has
    // ended, and the seek still goes on.
    bool vp = pause_reader(g.pv, pm, video_open);
    bool ap = pause_reader(g.pa, pm, audio_open);
    // Wakes just the readers that did pause, so each refusal below lets playback carry on where it
    // was. `file_mu` is released before it is called.
    auto fail = [&] {
        if (vp) wake_reader(g.pv);
        if (ap) wake_reader(g.pa);
        return -1;
    };
    if (!vp) return fail();
    std::unique_lock<std::mutex> fl(g.file_mu);
    if (!g.fpv) {
        if (g.fdv >= 0)
            printf(" AVI Video playfile is NULL\n");
        else
            printf("Error. play_file->fpv : %d\n", 0);
        fl.unlock();
        return fail();
    }
    int ch = pm->channel;
    const char* tag = g.info.tags.video[ch];
    long offset = -1;
    if (g.info.kidx && g.info.kcount > 0) {
        // The percentage picks an index entry, not a byte: of 200 entries, 50 percent starts at
        // entry 100. The search goes forward to the first flagged entry of the shown camera and
        // fails if none follows.
        for (long i = g.info.kcount * percent / 100; i < g.info.kcount; i++) {
            const avi_index_entry& e = g.info.kidx[i];
            if (memcmp(e.id, tag, 4) == 0 && e.flags != 0) {
                offset = (long)e.offset;
                break;
            }
        }
    }
    if (offset < 0) {
        printf("file_offset : %d\n", (int)offset);
        fl.unlock();
        return fail();
    }
    printf("file_size=%d, file_offset=%d, percent=%d\n", (int)st.st_size, (int)offset, percent);
    // Kept so that a failed seek can put the stream back where it was.
    int64_t old = ftello(g.fpv);
    if (fseeko(g.fpv, offset, SEEK_SET) != 0) {
        printf("Error. old offset=%d, change file offset %d : %s\n", (int)old, (int)offset,
               strerror(errno));
        fseeko(g.fpv, old, SEEK_SET);
        fl.unlock();
        return fail();
    }
    fl.unlock();
    // Cleared while the video reader is still paused. It then drops frames up to the next key
    // frame, and finding that one is what moves and wakes the audio reader.
    pm->key_found[0] = 0;
    pm->key_found[1] = 0;
    wake_reader(g.pv);  // the audio reader follows at the next key frame
    return 0;
}
