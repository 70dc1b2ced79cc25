// The decoder through its device node: chunks written at the offset it gives are decoded
// into pictures; it refuses chunks before start and beyond its mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "capture/scene.h"
#include "device.h"
#include "vpu/h264_codec.h"
#include "vpu/vpu_decoder.h"

namespace zr::sim {
namespace {

// Encodes n rendered pictures and returns one access unit per picture. An IDR is requested at 0,
// 10, 20 and so on, and the encoder must produce one exactly there, so every clip can be decoded
// from its first unit.
std::vector<std::vector<uint8_t>> encode_clip(int w, int h, int n) {
    H264Encoder enc;
    H264Config cfg;
    cfg.width = w, cfg.height = h, cfg.fps = 30, cfg.bitrate_kbps = 300;
    EXPECT_TRUE(enc.open(cfg));
    Scene scene(0, w, h);
    std::vector<uint8_t> yv12((size_t)w * h * 3 / 2);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < n; ++i) {
        timespec t{1700000000 + i, 0};
        scene.render((uint32_t)i, t, yv12.data());
        // The buffer holds Y, then V, then U, while Picture takes U before V. For 320x180, V
        // starts at 57600 and U at 72000 of 86400 bytes.
        Picture p{w, h, yv12.data(), yv12.data() + w * h * 5 / 4, yv12.data() + w * h, w, w / 2};
        std::vector<uint8_t> au;
        bool idr = false;
        EXPECT_TRUE(enc.encode(p, i % 10 == 0, (uint64_t)i * 33, au, idr));
        EXPECT_EQ(idr, i % 10 == 0);
        out.push_back(au);
    }
    return out;
}

TEST(VpuDecoder, DecodesPushedChunksIntoPictures) {
    int fd = dev_open("/dev/vpu_dec", O_RDWR);
    ASSERT_GE(fd, 0);
    dec_channel_block ch{};
    ch.word[2] = ch.word[5] = ch.word[6] = 5;
    ASSERT_EQ(dev_ioctl(fd, DEC_SET_CHANNEL_PARAM, &ch), 0);
    auto* map = static_cast<uint8_t*>(
        dev_mmap(nullptr, VPU_DEC_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(map, MAP_FAILED);
    int seen_w = 0, seen_h = 0;
    // The observer runs inside push with the decoder's mutex held, so it must not call pictures().
    // It captures locals by reference and the decoder outlives the test, hence the reset to
    // nullptr at the end.
    board_vpu_decoder().set_picture_observer([&](const Picture& p) {
        seen_w = p.width;
        seen_h = p.height;
    });

    auto clip = encode_clip(320, 180, 20);
    auto push = [&](const std::vector<uint8_t>& au) {
        int off = -1;
        EXPECT_EQ(dev_ioctl(fd, V_DECODER_BUFFER_QUARY, &off), 0);
        EXPECT_GE(off, 0);
        memcpy(map + off, au.data(), au.size());
        int n = (int)au.size();
        return dev_ioctl(fd, V_DECODER_STREAM_PUSH, &n);
    };
    errno = 0;
    // The size is valid, so the call gets past the EINVAL check and fails on the missing start.
    EXPECT_EQ(push(clip[0]), -1);  // not started
    EXPECT_EQ(errno, EPERM);

    dec_start_block st{};
    int words[] = {640, 360, 0, 0, 640, 360, 30, 0, 0, 0, 0, 720, 480, 1, 30, 0, 0};
    memcpy(st.word, words, sizeof words);
    ASSERT_EQ(dev_ioctl(fd, VDEC_START, &st), 0);
    for (const auto& au : clip) EXPECT_EQ(push(au), 0);
    // Neither start nor reset clears this count, so 20 holds only if nothing was decoded earlier
    // in the process.
    EXPECT_EQ(board_vpu_decoder().pictures(), 20u);
    EXPECT_EQ(seen_w, 320);
    EXPECT_EQ(seen_h, 180);

    // Beyond the mapping, or nothing at all: refused, nothing decoded.
    for (int n : {(int)VPU_DEC_MAP_SIZE + 1, 0, -5}) {
        errno = 0;
        EXPECT_EQ(dev_ioctl(fd, V_DECODER_STREAM_PUSH, &n), -1) << n;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(dev_mmap(nullptr, VPU_DEC_MAP_SIZE + 1, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);

    // After a reset a new stream starts from its own IDR.
    EXPECT_EQ(dev_ioctl(fd, VDEC_RESET, nullptr), 0);
    auto clip2 = encode_clip(160, 96, 3);
    for (const auto& au : clip2) EXPECT_EQ(push(au), 0);
    EXPECT_EQ(seen_w, 160);
    EXPECT_EQ(dev_ioctl(fd, VDEC_STOP, nullptr), 0);
    // Stop leaves the codec open but clears the started flag, which alone makes this push fail.
    EXPECT_EQ(push(clip2[0]), -1);
    board_vpu_decoder().set_picture_observer(nullptr);
    dev_munmap(map, VPU_DEC_MAP_SIZE);
    dev_close(fd);
}

}  // namespace
}  // namespace zr::sim
