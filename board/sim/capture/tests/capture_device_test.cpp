// The capture devices as the recorder drives them: the standard calls in its order, the
// private requests, pictures handed on while streaming (stepped by hand, not by the clock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "board_fixture.h"
#include "capture/capture_device.h"
#include "device.h"
#include "vpu/vpu_encoder.h"

namespace zr::sim {
namespace {

struct Captured {
    SimFrame f;
    std::vector<uint8_t> yv12;
};

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int d = 0; d < 4; ++d) {
            board_capture_device(d).set_manual_clock(true);
            board_capture_device(d).set_sink([this](const SimFrame& f) {
                std::lock_guard<std::mutex> lk(mu_);
                const size_t n = (size_t)f.pic.width * f.pic.height * 3 / 2;
                got_.push_back({f, std::vector<uint8_t>(f.pic.y, f.pic.y + n)});
            });
        }
    }

    // The recorder's start sequence on an open device; false at the first refusal.
    static bool start(int fd, uint32_t w, uint32_t h) {
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = w;
        fmt.fmt.pix.height = h;
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YVU420;
        fmt.fmt.pix.field = V4L2_FIELD_INTERLACED;
        fmt.fmt.pix.sizeimage = w * 3 * h / 2;
        if (dev_ioctl(fd, VIDIOC_S_FMT, &fmt) != 0) return false;
        v4l2_requestbuffers req{};
        req.count = 14;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (dev_ioctl(fd, VIDIOC_REQBUFS, &req) != 0 || req.count != 14) return false;
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (dev_ioctl(fd, VIDIOC_QUERYBUF, &b) != 0 || b.length != w * h * 3 / 2) return false;
        }
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (dev_ioctl(fd, VIDIOC_QBUF, &b) != 0) return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return dev_ioctl(fd, VIDIOC_STREAMON, &type) == 0;
    }

    std::vector<Captured> taken() {
        std::lock_guard<std::mutex> lk(mu_);
        return got_;
    }

    std::mutex mu_;
    std::vector<Captured> got_;
};

TEST_F(Capture, RecorderSequenceStreamsPicturesOfTheFormatSize) {
    int fd = dev_open("/dev/video1", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(start(fd, 720, 480));
    CaptureDevice& dev = board_capture_device(1);
    EXPECT_TRUE(dev.streaming());
    // A format change while streaming is refused.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = 320;
    fmt.fmt.pix.height = 240;
    EXPECT_EQ(dev_ioctl(fd, VIDIOC_S_FMT, &fmt), -1);
    EXPECT_EQ(errno, EBUSY);
    // The crop request opens the device a second time; closing that must not stop streaming.
    int fd2 = dev_open("/dev/video1", O_RDWR);
    cap_frame_block crop{0, 0, 720, 480};
    EXPECT_EQ(dev_ioctl(fd2, CAP_SET_CAMERA_FRAME, &crop), 0);
    dev_close(fd2);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(dev.step());
    std::vector<Captured> got = taken();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].f.dev, 1);
        EXPECT_EQ(got[i].f.sequence, i);
        EXPECT_EQ(got[i].f.pic.width, 720);
        EXPECT_EQ(got[i].f.pic.height, 480);
        EXPECT_EQ(got[i].f.buffer, (int)(i % 14));
        // YV12: V plane first, then U.
        EXPECT_EQ(got[i].f.pic.v, got[i].f.pic.y + 720 * 480);
        EXPECT_EQ(got[i].f.pic.u, got[i].f.pic.v + 720 * 480 / 4);
    }
    EXPECT_NE(got[0].yv12, got[1].yv12);  // a live picture: counter and scene move
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(dev_ioctl(fd, VIDIOC_STREAMOFF, &type), 0);
    EXPECT_FALSE(dev.streaming());
    EXPECT_FALSE(dev.step());
    // Restart as the recorder does after a mode change: format and buffers again.
    ASSERT_TRUE(start(fd, 720, 480));
    ASSERT_TRUE(dev.step());
    dev_close(fd);  // the owner's close ends streaming
    EXPECT_FALSE(dev.streaming());
}

TEST_F(Capture, StreamingNeedsBuffersOfTheCurrentFormat) {
    int fd = dev_open("/dev/video2", O_RDWR);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    EXPECT_EQ(dev_ioctl(fd, VIDIOC_STREAMON, &type), -1);
    v4l2_requestbuffers req{};
    req.count = 14;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_USERPTR;
    EXPECT_EQ(dev_ioctl(fd, VIDIOC_REQBUFS, &req), -1);
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.index = 99;
    EXPECT_EQ(dev_ioctl(fd, VIDIOC_QUERYBUF, &b), -1);
    EXPECT_EQ(dev_ioctl(fd, VIDIOC_QBUF, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // Odd or huge sizes are adjusted, the pixel format is YV12.
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = 5000;
    fmt.fmt.pix.height = 481;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    ASSERT_EQ(dev_ioctl(fd, VIDIOC_S_FMT, &fmt), 0);
    EXPECT_EQ(fmt.fmt.pix.width, 1920u);
    EXPECT_EQ(fmt.fmt.pix.height, 480u);
    EXPECT_EQ(fmt.fmt.pix.pixelformat, (uint32_t)V4L2_PIX_FMT_YVU420);
    EXPECT_EQ(fmt.fmt.pix.sizeimage, 1920u * 480 * 3 / 2);
    dev_close(fd);
}

TEST_F(Capture, OsdImageIsCopiedAtTheRequestAndClippedToThePicture) {
    int fd = dev_open("/dev/video0", O_RDWR);
    ASSERT_TRUE(start(fd, 1280, 720));
    // The text stamp: 1280 x 30 at x 60, y 680, so its right 60 columns fall off.
    const uint32_t w = 1280, h = 30;
    std::vector<uint8_t> img(w * h * 3 / 2);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) img[r * w + c] = (uint8_t)(c * 7 + r);
    memset(img.data() + w * h, 90, w * h / 4);           // U
    memset(img.data() + w * h * 5 / 4, 200, w * h / 4);  // V
    cap_osd_block osd{1, 60, 680, w, h, img.data()};
    ASSERT_EQ(dev_ioctl(fd, CAP_WRITE_OSD3, &osd), 0);
    memset(img.data(), 0, img.size());  // the driver kept its own copy
    // Kind 1 entirely outside the picture: accepted, draws nothing.
    std::vector<uint8_t> small(16 * 16 * 3 / 2, 255);
    cap_osd_block off{1, 4000, 10, 16, 16, small.data()};
    EXPECT_EQ(dev_ioctl(fd, CAP_WRITE_OSD1, &off), 0);
    cap_osd_block bad{1, 0, 0, 0, 16, small.data()};
    EXPECT_EQ(dev_ioctl(fd, CAP_WRITE_OSD2, &bad), -1);
    cap_osd_block null_image{1, 0, 0, 16, 16, nullptr};
    EXPECT_EQ(dev_ioctl(fd, CAP_WRITE_OSD2, &null_image), -1);

    ASSERT_TRUE(board_capture_device(0).step());
    std::vector<Captured> got = taken();
    ASSERT_EQ(got.size(), 1u);
    const uint8_t* Y = got[0].yv12.data();
    const uint8_t* V = Y + 1280 * 720;
    const uint8_t* U = V + 1280 * 720 / 4;
    for (uint32_t r = 0; r < h; r += 7)
        for (uint32_t c = 0; c < 1220; c += 13)
            ASSERT_EQ(Y[(680 + r) * 1280 + 60 + c], (uint8_t)(c * 7 + r)) << r << "," << c;
    EXPECT_EQ(U[(680 / 2) * 640 + 30], 90);
    EXPECT_EQ(V[(680 / 2 + 14) * 640 + 639], 200);
    EXPECT_NE(V[(678 / 2) * 640 + 100], 200);  // the row above the stamp is the scene

    // A first word of 0 removes the image.
    cap_osd_block hide{0, 0, 0, 0, 0, nullptr};
    ASSERT_EQ(dev_ioctl(fd, CAP_WRITE_OSD3, &hide), 0);
    ASSERT_TRUE(board_capture_device(0).step());
    got = taken();
    EXPECT_NE(got[1].yv12[(680 + 3) * 1280 + 60 + 10], (uint8_t)(10 * 7 + 3));
    dev_close(fd);
}

TEST_F(Capture, GpsAndGsensorBlocksTravelWithEveryPicture) {
    int fd = dev_open("/dev/video0", O_RDWR);
    ASSERT_TRUE(start(fd, 320, 240));
    cap_gps_info gps{cap_gps_flags(2, 1, 0x33), 0, 37.5f, 127.0f, 88.0f, 1700000000};
    cap_info_wrapper wg{1, (int32_t)sizeof gps, &gps};
    ASSERT_EQ(dev_ioctl(fd, CAP_SET_GPS_INFO, &wg), 0);
    cap_gsensor_info gs{0.1f, 0.2f, 0.9f};
    cap_info_wrapper ws{1, (int32_t)sizeof gs, &gs};
    ASSERT_EQ(dev_ioctl(fd, CAP_SET_GSENSOR_INFO, &ws), 0);
    // Blocks of the wrong size or without data are refused and change nothing.
    cap_info_wrapper wrong{1, 12, &gps};
    EXPECT_EQ(dev_ioctl(fd, CAP_SET_GPS_INFO, &wrong), -1);
    cap_info_wrapper none{1, 12, nullptr};
    EXPECT_EQ(dev_ioctl(fd, CAP_SET_GSENSOR_INFO, &none), -1);
    int dbg = 1;
    ASSERT_EQ(dev_ioctl(fd, CAP_SET_DEBUG, &dbg), 0);
    EXPECT_EQ(dbg, 1);
    ASSERT_TRUE(board_capture_device(0).step());
    std::vector<Captured> got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].f.gps.speed, 88.0f);
    EXPECT_EQ(got[0].f.gps.flags, gps.flags);
    EXPECT_EQ(got[0].f.gps.fix_time, 1700000000);
    EXPECT_EQ(got[0].f.gsensor.z, 0.9f);
    // The front substream's pictures carry the front camera's values too.
    int sub = dev_open("/dev/video2", O_RDWR);
    ASSERT_TRUE(start(sub, 160, 96));
    ASSERT_TRUE(board_capture_device(2).step());
    got = taken();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].f.dev, 2);
    EXPECT_EQ(got[1].f.gps.speed, 88.0f);
    EXPECT_EQ(got[1].f.gsensor.x, 0.1f);
    dev_close(sub);
    dev_close(fd);
}

TEST_F(Capture, SceneCanComeFromARawYuvFile) {
    const std::string dir = zr::testing::make_temp_dir("scene");
    const int w = 64, h = 48;
    std::string data;
    for (int f = 0; f < 2; ++f) {  // two I420 frames: luma 50 then 150, U 60, V 190
        data.append((size_t)w * h, (char)(50 + 100 * f));
        data.append((size_t)w * h / 4, (char)60);
        data.append((size_t)w * h / 4, (char)190);
    }
    zr::testing::write_file(dir + "/video3.yuv", data);
    setenv("ZR_SIM_SCENE_DIR", dir.c_str(), 1);
    int fd = dev_open("/dev/video3", O_RDWR);
    ASSERT_TRUE(start(fd, w, h));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(board_capture_device(3).step());
    std::vector<Captured> got = taken();
    ASSERT_EQ(got.size(), 3u);
    const size_t top = (size_t)w - 1;  // above the burned-in caption
    EXPECT_EQ(got[0].yv12[top], 50);
    EXPECT_EQ(got[1].yv12[top], 150);
    EXPECT_EQ(got[2].yv12[top], 50);                    // played in a loop
    EXPECT_EQ(got[0].yv12[(size_t)w * h], 190);         // V first in YV12
    EXPECT_EQ(got[0].yv12[(size_t)w * h * 5 / 4], 60);  // then U
    dev_close(fd);
}

// The rear sensor's brightness register (written by the UI's picture screen) shows in the
// picture: its brightest setting lightens every luma value by 24.
TEST_F(Capture, PictureFollowsTheSensorsBrightnessRegister) {
    const std::string root = zr::testing::make_board_root("bright");
    const std::string dir = zr::testing::make_temp_dir("scene");
    const int w = 64, h = 48;
    std::string frame((size_t)w * h, (char)100);
    frame.append((size_t)w * h / 2, (char)128);
    zr::testing::write_file(dir + "/video1.yuv", frame);
    setenv("ZR_SIM_SCENE_DIR", dir.c_str(), 1);
    zr::testing::write_file(root + "/run/rear_sensor.regs", "0x0010 0xF1\n0x0011 0x35\n");
    int fd = dev_open("/dev/video1", O_RDWR);
    ASSERT_TRUE(start(fd, w, h));
    ASSERT_TRUE(board_capture_device(1).step());
    std::vector<Captured> got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].yv12[(size_t)w - 1], 124);
    EXPECT_EQ(got[0].yv12[(size_t)w * h], 128) << "colour untouched";
    dev_close(fd);
}

// Capture device 0 feeds the board's encoder: frames become units in the queue.
TEST_F(Capture, TheCameraFrameChoosesThePartOfTheSensorShown) {
    // The horizon of the front camera's road, found as the first row whose chroma is not
    // the sky's, moves when the frame is the middle quarter of the sensor, enlarged.
    int fd = dev_open("/dev/video2", O_RDWR);
    ASSERT_TRUE(start(fd, 640, 360));
    auto horizon_row = [&]() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            got_.clear();
        }
        EXPECT_TRUE(board_capture_device(2).step());
        const std::vector<uint8_t> p = taken().at(0).yv12;
        const uint8_t* u = p.data() + 640 * 360 * 5 / 4;
        for (int r = 0; r < 180; ++r)
            if (u[r * 320 + 2] != 150) return 2 * r;
        return -1;
    };
    const int whole = horizon_row();  // the whole 1280 x 720 sensor by default
    cap_frame_block centre{320, 180, 640, 360};
    ASSERT_EQ(dev_ioctl(fd, CAP_SET_CAMERA_FRAME, &centre), 0);
    const int zoomed = horizon_row();
    EXPECT_NEAR(whole, 360 * 0.43, 3);
    EXPECT_NEAR(zoomed, (720 * 0.43 - 180) / 360 * 360, 3);
    // A frame reaching past the sensor shows what the sensor has; an empty one is refused.
    cap_frame_block past{1200, 0, 1280, 720};
    ASSERT_EQ(dev_ioctl(fd, CAP_SET_CAMERA_FRAME, &past), 0);
    EXPECT_TRUE(board_capture_device(2).step());
    cap_frame_block empty{0, 0, 0, 720};
    EXPECT_EQ(dev_ioctl(fd, CAP_SET_CAMERA_FRAME, &empty), -1);
    EXPECT_EQ(errno, EINVAL);
    cap_frame_block whole_sensor{0, 0, 1280, 720};
    ASSERT_EQ(dev_ioctl(fd, CAP_SET_CAMERA_FRAME, &whole_sensor), 0);
    EXPECT_EQ(horizon_row(), whole);
    dev_close(fd);
}

TEST_F(Capture, PicturesReachTheEncoder) {
    board_capture_device(0).set_sink([](const SimFrame& f) { board_vpu_encoder().feed(f); });
    int enc = dev_open("/dev/vpu_enc", O_RDWR);
    enc_param_block ctx{};
    ctx.count = 5;
    ctx.entry[0].enable = 1;
    ctx.entry[0].frame_rate = ctx.entry[0].gop = 30;
    ctx.entry[0].bitrate = 512;
    ctx.entry[0].enc_width = ctx.entry[0].src_width = 320;
    ctx.entry[0].enc_height = ctx.entry[0].src_height = 240;
    ctx.entry[1] = ctx.entry[0];
    ctx.entry[1].index = 1;
    ctx.entry[1].enable = 0;
    ASSERT_EQ(dev_ioctl(enc, VPU_ENC_SET_PARAM, &ctx), 0);
    ASSERT_EQ(dev_ioctl(enc, VPU_ENC_START, &ctx), 0);
    int fd = dev_open("/dev/video0", O_RDWR);
    ASSERT_TRUE(start(fd, 320, 240));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(board_capture_device(0).step());
    EXPECT_EQ(board_vpu_encoder().units_written(), 5u);
    const uint8_t* q = board_vpu_encoder().queue_memory();
    FqDesc d;
    memcpy(&d, q + FQ_DESC, sizeof d);
    EXPECT_EQ(fsh::ch(q + d.data_offset), 0u);
    EXPECT_EQ(fsh::vop(q + d.data_offset), 1u);
    dev_close(fd);
    dev_close(enc);
}

}  // namespace
}  // namespace zr::sim
