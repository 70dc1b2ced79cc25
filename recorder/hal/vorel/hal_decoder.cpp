/*
 * Playback runs through one process-wide decoder handle and its shared mapping. The first start
 * opens the node, configures a channel and maps the stream buffer; later starts only repeat the
 * start request. Each push asks the driver for a write offset, copies the chunk there and then
 * reports its length. Until that set-up has succeeded, pushing and stopping return -1, while reset
 * and the debug switch skip the driver.
 */
#include "hal_decoder.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device.h"
#include "vpu_abi.h"

namespace {

#define SRC "hal/vorel/hal_decoder"
const char kDecPath[] = "/dev/vpu_dec";
const char kMgrPath[] = "/dev/vpu_mgr";

int dec_fd = -1;
int dec_mgr_fd = -1;
uint8_t* dec_map = nullptr;
size_t dec_map_size = 0;

// Returns the open descriptor, which the caller stores in dec_fd. The mapping variables are
// written only once mmap has succeeded, so they stay unchanged on -1.
int set_decoder_parameter(int channel) {
    int fd = dev_open(kDecPath, O_RDWR);
    if (fd < 0) {
        printf("[%s:%d] Open [%s] failed\n", SRC, __LINE__, kDecPath);
    } else {
        // The manager handle is kept between calls, and failing to open it is not fatal: only the
        // clock request is skipped.
        if (dec_mgr_fd < 0) dec_mgr_fd = dev_open(kMgrPath, O_RDWR);
        if (dec_mgr_fd < 0) {
            printf("#################################### %s open error\n", kMgrPath);
        } else {
            vpu_clock_block clk{};
            clk.kind = 0;
            clk.width = 1920;
            clk.height = 1080;
            clk.frame_rate = 30;
            dev_ioctl(dec_mgr_fd, VPU_MGR_SET_CLOCK, &clk);
            printf(">>>>> [%s:%d] set clock file\n", SRC, __LINE__);
        }
        dec_channel_block ch{};
        ch.word[DEC_CH_WORD_CHANNEL] = channel;
        ch.word[2] = 5;
        ch.word[5] = 5;
        ch.word[6] = 5;
        if (dev_ioctl(fd, DEC_SET_CHANNEL_PARAM, &ch) < 0) {
            printf("[%s:%d] Decoder DEC_SET_CHANNEL_PARAM failed\n", SRC, __LINE__);
            // Closing here and returning -1 leaves dec_fd unset, so a later start repeats the
            // whole set-up.
            dev_close(fd);
        } else {
            void* p =
                dev_mmap(nullptr, VPU_DEC_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) {
                printf("[%s:%d] Decoder mmap failed\n", SRC, __LINE__);
                dev_close(fd);
            } else {
                dec_map = static_cast<uint8_t*>(p);
                dec_map_size = VPU_DEC_MAP_SIZE;
                return fd;
            }
        }
    }
    printf("[%s:%s:%d] error ============>\n", SRC, "_set_decoder_parameter", __LINE__);
    return -1;
}

int send_start(void) {
    dec_start_block b{};
    const int32_t w[17] = {640, 360, 0, 0, 640, 360, 30, 0, 0, 0, 0, 720, 480, 1, 30, 0, 0};
    // Copies 17 words of 4 bytes, 68 in all; b was zeroed first, so anything beyond them goes out
    // as zero.
    memcpy(b.word, w, sizeof w);
    int ret = dev_ioctl(dec_fd, VDEC_START, &b);
    printf("[%s:%d] %d ch : dec_fd = %d, ret : %d, drx_playback_start. VDEC_START OK!!!\n", SRC,
           __LINE__, 0, dec_fd, ret);
    if (ret >= 0)
        printf("[%s:%d] %d ch : dec_fd = %d, drx_playback_start. VDEC_START OK!!!\n", SRC, __LINE__,
               0, dec_fd);
    return ret;
}

}  // namespace

int hal_decoder_start(void) {
    if (dec_fd >= 0) return send_start() < 0 ? -1 : 0;
    int fd = set_decoder_parameter(0);
    if (fd < 0) {
        printf("[%s:%d] open [%s] failed\n", SRC, __LINE__, kDecPath);
        return 0;
    }
    printf("[%s:%d] Open [%s] OK!!!\n", SRC, __LINE__, kDecPath);
    // Must come before send_start(), which issues its request on dec_fd. If that request fails the
    // handle stays, and the next call retries only the start.
    dec_fd = fd;
    if (send_start() < 0) {
        printf("[%s:%d] start decoder error!\n", SRC, __LINE__);
        return -1;
    }
    printf("[%s:%d] start decoder OK!!!\n", SRC, __LINE__);
    return 0;
}

int hal_decoder_push_stream(const void* data, size_t size) {
    if (!data) {
        printf(">>>>> [%s:%d] pData is NULL\n", SRC, __LINE__);
        return -1;
    }
    if (dec_fd < 0 || !dec_map) return -1;
    static int offset = 0;  // kept when the query fails, as the driver expects
    // The request writes into a copy, so a failed query cannot disturb the last good offset.
    int off = offset;
    if (dev_ioctl(dec_fd, V_DECODER_BUFFER_QUARY, &off) < 0)
        printf(">>>>> [%s:%d] vpu ioctl err : cmd(V_DECODER_BUFFER_QUARY) = 0x%x\n", SRC, __LINE__,
               0x28);
    else
        offset = off;
    // A chunk must lie whole inside the mapping.
    if (offset < 0 || (size_t)offset > dec_map_size || size > dec_map_size - (size_t)offset) {
        printf(">>>>> [%s:%d] stream chunk of %zu bytes at %d does not fit the decoder buffer\n",
               SRC, __LINE__, size, offset);
        return -1;
    }
    // The check above subtracts instead of adding, so a huge size cannot wrap past it. With the 5
    // MiB mapping (5242880 bytes) and offset 4096, at most 5238784 bytes fit.
    memcpy(dec_map + offset, data, size);
    int n = (int)size;
    // The request carries only the length, so the bytes must already be in the mapping.
    if (dev_ioctl(dec_fd, V_DECODER_STREAM_PUSH, &n) < 0)
        printf(">>>>> [%s:%d] vpu ioctl err : cmd(V_DECODER_STREAM_PUSH) = 0x%x\n", SRC, __LINE__,
               0x29);
    return 1;
}

// The handle and mapping stay in place, so the next start needs no new set-up.
int hal_decoder_stop(void) {
    if (dec_fd < 0 || dev_ioctl(dec_fd, VDEC_STOP, nullptr) < 0) {
        printf("[%s:%d] >>>>> stop decoder failed\n", SRC, __LINE__);
        return -1;
    }
    printf("[%s:%d] >>>>> stop decoder\n", SRC, __LINE__);
    return 0;
}

int hal_decoder_reset(void) {
    if (dec_fd >= 0) dev_ioctl(dec_fd, VDEC_RESET, nullptr);
    return 1;
}

int hal_decoder_set_debug_message(int on) {
    if (dec_fd >= 0) {
        dev_ioctl(dec_fd, VDEC_SET_DEBUG, &on);
        printf("[%s:%d][..... encoder debug message : %s .....\n", SRC, __LINE__,
               on == 1 ? "ON" : "OFF");
    }
    return 1;
}
