/*
 * One heap-allocated parameter context drives the video encoder. Opening allocates it and opens
 * the manager and encoder nodes; setting parameters fills its entries and sends it whole, and
 * start, stop and reset pass the same block again. Those calls open the encoder on demand, whereas
 * the audio, video mode, debug and change calls need it open already. Later rate and quality
 * changes are also written into the context, because the next start hands it to the driver again.
 */
#include "hal_encoder.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "device.h"
#include "system/system_malloc.h"
#include "system/system_time.h"

namespace {

#define SRC "hal/vorel/hal_encoder"
const char kMgrPath[] = "/dev/vpu_mgr";
const char kEncPath[] = "/dev/vpu_enc";

int mgr_fd = -1;
std::atomic<int> enc_fd{-1};  // opened by the encoder thread, used by the audio thread too
// Assigned last in hal_encoder_open(), so non-null means that both descriptors are open. It is not
// freed or replaced afterwards.
enc_param_block* ctx = nullptr;
std::mutex audio_lock;

// Needs mgr_fd open; both callers test it first. Fields not set here go out as zero.
void send_clock(int width, int height) {
    vpu_clock_block b{};
    b.kind = 2;
    b.width = width;
    b.height = height;
    b.param3 = 98304;
    b.frame_rate = 30;
    dev_ioctl(mgr_fd, VPU_MGR_SET_CLOCK, &b);
}

// The commands that need an open encoder and only log otherwise.
bool enc_open(int line) {
    // The line number comes from the caller, so the log points at the refused command and not at
    // this helper.
    if (enc_fd >= 0) return true;
    printf("[%s:%d] open yet\n", SRC, line);
    return false;
}

void print_entry(int i, const enc_channel_param& e, int substream) {
    printf(
        "\033[1;32m>>>>> app[%s:%d] enc[%d]: res:%dx%d, fps:%d, bitrate:%d, gop:%d, "
        "substream:%d, init_quant:%d, min_quant:%d, max_quant:%d <<<<<\n\33[0m",
        SRC, __LINE__, i, e.src_width, e.src_height, e.frame_rate, e.bitrate, e.gop, substream,
        e.init_quant, e.min_quant, e.max_quant);
}

}  // namespace

// Builds the entry from scratch, so nothing from an earlier configuration survives. An index
// outside the context's table leaves the entry untouched.
int get_default_encoder_parameter(enc_channel_param* e, int index, int enable,
                                  const encoder_param_t& p) {
    if (!e || index < 0 || index >= (int)VPU_ENC_ENTRIES) return 0;
    memset(e, 0, sizeof *e);
    e->index = index;
    e->enable = enable;
    e->init_quant = p.init_quant;
    e->max_quant = p.max_quant;
    e->min_quant = p.min_quant;
    e->frame_rate = p.fps;
    e->bitrate = p.bitrate;
    // A GOP as long as the frame rate covers one second of video: 30 frames at 30 fps.
    e->gop = p.fps;
    // Source and encoded size both come from the capture size, so the entry asks for no scaling.
    e->src_width = e->enc_width = p.cap_width;
    e->src_height = e->enc_height = p.cap_height;
    return 1;
}

int hal_encoder_open(void) {
    if (ctx) return 1;
    auto* c = static_cast<enc_param_block*>(ZRA_MALLOC(sizeof(enc_param_block)));
    if (!c) {
        printf("[%s:%d] MALLOC FAIL\n", SRC, __LINE__);
        return 0;
    }
    memset(c, 0, sizeof *c);
    // The manager stays open when the encoder node fails to open, so a retry skips this block and
    // its clock request.
    if (mgr_fd < 0) {
        mgr_fd = dev_open(kMgrPath, O_RDWR);
        if (mgr_fd < 0) {
            char what[64];
            snprintf(what, sizeof what, "Open [%s] failed:", kMgrPath);
            perror(what);
            ZRA_FREE(c);
            return 0;
        }
        printf("[%s:%d] >>>>> encoder management open success fd=%d\n", SRC, __LINE__, mgr_fd);
        if (mgr_fd > 0) send_clock(1920, 1080);
    }
    enc_fd = dev_open(kEncPath, O_RDWR);
    if (enc_fd < 0) {
        char what[64];
        snprintf(what, sizeof what, "Open [%s] failed:", kEncPath);
        perror(what);
        ZRA_FREE(c);
        return 0;
    }
    printf("[%s:%d] >>>>> encoder open success fd=%d\n", SRC, __LINE__, enc_fd.load());
    // Published only after every step has worked. On the failure paths above the block is freed
    // and ctx stays null, which makes the next call try again.
    ctx = c;
    return 1;
}

// Substream settings are read from params[2 + c], so the array needs n + 2 elements after
// clamping: indexes 0 to 3 for n = 2. Element 0 is read even when n is 0.
int hal_encoder_set_params(int n, const encoder_param_t* params) {
    if (!hal_encoder_open() || !params) return 0;
    // Main streams and their substreams must fit the context's five entries.
    if (n < 0) n = 0;
    // With five entries, n = 3 would need 6, so it becomes 5 / 2 = 2.
    if (2 * n > (int)VPU_ENC_ENTRIES) n = VPU_ENC_ENTRIES / 2;
    // The first stream's setting decides the mode for the whole encoder; values above 1 count as
    // 0.
    int mode = params[0].pal > 1 ? 0 : params[0].pal;
    printf("[%s:%d] set video mode : %d\n", SRC, __LINE__, mode);
    hal_encoder_set_video_mode(mode);
    // The count covers the whole table whatever n is, so the driver also receives the disabled and
    // unfilled entries.
    ctx->count = VPU_ENC_ENTRIES;
    for (int c = 0; c < n; c++) {
        enc_channel_param& main = ctx->entry[c];
        if (!get_default_encoder_parameter(&main, c, 1, params[c])) {
            printf("%s:%d:: get_default_encoder_parameter() fail.\n", SRC, __LINE__);
            return 0;
        }
        print_entry(c, main, params[c].substream);
        int sub_on = params[c].substream == 1;
        // Substreams follow directly after the main streams: with n = 2, mains take entries 0 and
        // 1 and substreams 2 and 3. A substream that is off is still filled in, but with enable 0.
        enc_channel_param& sub = ctx->entry[n + c];
        if (!get_default_encoder_parameter(&sub, n + c, sub_on, params[2 + c])) {
            printf("%s:%d:: get_default_encoder_parameter() fail.\n", SRC, __LINE__);
            return 0;
        }
        if (sub_on) print_entry(n + c, sub, params[2 + c].substream);
    }
    dev_ioctl(enc_fd, VPU_ENC_SET_PARAM, ctx);
    printf("HAL:: %s => OK\n", SRC);
    return enc_fd;
}

void hal_encoder_start(void) {
    if (!hal_encoder_open()) {
        printf("[%s:%d] >>>>> start encoder failed\n", SRC, __LINE__);
        return;
    }
    if (dev_ioctl(enc_fd, VPU_ENC_START, ctx) < 0)
        printf("[%s:%d] >>>>> start encoder failed\n", SRC, __LINE__);
    else
        printf("[%s:%d] >>>>> Start Encoder\n", SRC, __LINE__);
}

int hal_encoder_stop(void) {
    if (!hal_encoder_open() || dev_ioctl(enc_fd, VPU_ENC_STOP, ctx) < 0) {
        printf("[%s:%d] >>>>> stop encoder failed\n", SRC, __LINE__);
        return 0;
    }
    printf("[%s:%d] >>>>> stop Encoder\n", SRC, __LINE__);
    return 1;
}

int hal_encoder_reset(void) {
    sleep_ms(200);
    if (!hal_encoder_open() || dev_ioctl(enc_fd, VPU_ENC_RESET, ctx) < 0) {
        printf("[%s:%d] >>>>> reset encoder failed\n", SRC, __LINE__);
        return 0;
    }
    printf("[%s:%d] >>>>> reset Encoder\n", SRC, __LINE__);
    return 1;
}

int hal_encoder_set_clock(int level) {
    if (mgr_fd <= 0) {
        printf("[%s:%d] Not open vpu fd\n", SRC, __LINE__);
        return 0;
    }
    int w = level == 0 ? 1920 : level == 1 ? 1280 : 0;
    int h = level == 0 ? 1080 : level == 1 ? 1024 : 0;
    send_clock(w, h);
    printf("[%s:%d] set clock [%dx%d]\n", SRC, __LINE__, w, h);
    return 0;
}

int hal_encoder_change_params(const enc_change_block* block) {
    if (!enc_open(__LINE__)) return 0;
    enc_change_block b = *block;  // the driver takes a writable block
    dev_ioctl(enc_fd, VPU_ENC_CHANGE_PARAM, &b);
    // A start configures the encoder from the context: keep the changed streams there, or
    // the next capture start brings back the old frame rate under the new one's settings.
    for (int c = 0; ctx && c < (int)VPU_ENC_CHANNELS && c < (int)VPU_ENC_ENTRIES; c++) {
        // Only streams marked with exactly 1 are stored; the others keep their context values.
        if (block->enable[c] != 1) continue;
        enc_channel_param& e = ctx->entry[c];
        e.frame_rate = block->frame_rate[c];
        e.gop = block->gop[c];
        // A bitrate of zero or less keeps the one already in the context.
        if (block->bitrate[c] > 0) e.bitrate = block->bitrate[c];
        e.max_quant = block->max_quant[c];
        e.min_quant = block->min_quant[c];
    }
    return 1;
}

// Changes memory only and sends no request, so a running encoder is unaffected. Entries from n
// upwards, where substreams lie, stay as they are.
int hal_encoder_take_rates(int n, const encoder_param_t* params) {
    if (!ctx || !params) return 0;
    for (int c = 0; c < n && c < (int)VPU_ENC_CHANNELS && c < (int)VPU_ENC_ENTRIES; c++) {
        ctx->entry[c].frame_rate = params[c].fps;
        ctx->entry[c].gop = params[c].fps;
    }
    return 1;
}

int hal_encoder_set_audio_size(int bytes) {
    if (!enc_open(__LINE__)) return 0;
    return dev_ioctl(enc_fd, VPU_ENC_SET_AUDIO_SIZE, &bytes);
}

int hal_encoder_push_audio(const void* buffer) {
    if (enc_fd < 0) {
        printf("[%s:%d] open yet\n", SRC, __LINE__);
        return -1;
    }
    // Trying the lock instead of waiting keeps a second caller from queueing behind a push that is
    // still inside the driver. Its buffer is not inserted, so it must offer it again if it still
    // matters.
    std::unique_lock<std::mutex> lk(audio_lock, std::try_to_lock);
    if (!lk.owns_lock()) return -1;
    return dev_ioctl(enc_fd, VPU_ENC_PUSH_AUDIO, const_cast<void*>(buffer));
}

int hal_encoder_set_video_mode(int mode) {
    if (enc_fd < 0) return 0;
    return dev_ioctl(enc_fd, VPU_ENC_SET_VIDEO_MODE, &mode);
}

int hal_encoder_set_debug_message(int on) {
    if (!enc_open(__LINE__)) return 1;
    dev_ioctl(enc_fd, VPU_ENC_SET_DEBUG, &on);
    printf("[%s:%d][..... encoder debug message : %s .....\n", SRC, __LINE__,
           on == 1 ? "ON" : "OFF");
    return 1;
}

// Without an open encoder this returns at once, so a loop around it does not block.
int hal_encoder_wait_output(void) {
    if (enc_fd >= 0) dev_ioctl(enc_fd, VPU_ENC_WAIT_OUTPUT, nullptr);
    return 0;
}

void* hal_encoder_mmap(size_t length, int fd) {
    // Descriptor 0 is refused too, which fits hal_encoder_set_params() returning 0 on failure: its
    // result can be passed straight in.
    if (fd <= 0) return nullptr;
    void* p = dev_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

const enc_param_block* hal_encoder_context(void) {
    return ctx;
}
