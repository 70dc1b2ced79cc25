// Video encoder control against the fake SoC drivers: parameter sets, and the decoded call
// traces of start-up, capture stop and start, a mode change and the TV switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "board_fixture.h"
#include "encoder/encoder_data_queue.h"
#include "encoder/encoder_video.h"
#include "hal/vorel/hal_capture.h"
#include "hal/vorel/hal_encoder.h"
#include "hal/vorel/tests/fake_soc.h"
#include "system/system_config.h"
#include "system/system_device.h"

namespace {

void no_sleep(int) {}

std::string profile_with(const std::string& from, const std::string& to) {
    std::string p =
        zr::testing::read_file(zr::testing::source_dir() + "/etc/DEV_TRX4870_HD4D1.cfg");
    if (!from.empty()) {
        size_t at = p.find(from);
        if (at != std::string::npos) p.replace(at, from.size(), to);
    }
    std::string path = zr::testing::make_temp_dir("profile") + "/profile.cfg";
    zr::testing::write_file(path, p);
    return path;
}

class EncoderVideo : public ::testing::Test {
  protected:
    void SetUp() override { zr::testing::make_board_root("encvideo"); }
    // Capture and the queue start again in the next case; the encoder and the multiplexer
    // stay open for the life of the process, as in the recorder.
    void TearDown() override {
        EncoderVideoStopAll();
        data_queue_shutdown();
    }
    // Profile (optionally edited by one regex), settings with `channels` cameras, fake drivers.
    void start(int channels, const std::string& from = "", const std::string& to = "") {
        DeviceConfigOpenFile(profile_with(from, to).c_str());
        SystemConfigInit();
        cfg_set_channel_count((unsigned char)channels);
        encoder_video_set_sleep(no_sleep);
        fake_soc::install(&board_);
        // An earlier case may have left capture open (no recorder path does: it opens
        // capture once, and closes it only on the way out).
        hal_capture_close();
        board_.trace.take();
        enc_before_ = hal_encoder_context() != nullptr;
        mux_before_ = hal_capture_mux_fd() >= 0;
    }
    // Compares the trace with tests/golden/<name>.txt; ZR_GOLDEN_DUMP=<dir> writes it there
    // instead, for review.
    void expect_golden(const char* name) {
        std::string t = board_.trace.joined();
        if (const char* dir = getenv("ZR_GOLDEN_DUMP")) {
            std::ofstream(std::string(dir) + "/" + name + ".txt") << t;
            return;
        }
        std::string want = zr::testing::read_file(
            zr::testing::source_dir() + "/recorder/encoder/tests/golden/" + name + ".txt");
        // An earlier case of this process opened what opens once per process; the display
        // switch sent before the first capture init then reaches an open multiplexer.
        auto erase = [&](const std::string& line) {
            if (size_t at = want.find(line); at != std::string::npos) want.erase(at, line.size());
        };
        if (enc_before_) {
            erase("vpu_mgr open\nvpu_mgr 10 clock 2,1920,1080,98304,30,0\n");
            erase("vpu_enc open\n");
        }
        if (mux_before_) {
            erase("zr_mux open\nzr_mux mmap 8294400\n");
            const std::string first_init = "vpu_enc 42 int=4096\nvideo0 open\n";
            if (size_t at = want.find(first_init); at != std::string::npos)
                want.insert(at + first_init.find("video0"), "zr_mux 0x403 int=0\n");
        }
        EXPECT_EQ(want, t);
    }
    bool traced(const std::string& line) {
        for (auto& l : board_.trace.take())
            if (l.find(line) != std::string::npos) return true;
        return false;
    }
    fake_soc::Board board_;
    bool enc_before_ = false, mux_before_ = false;
};

TEST_F(EncoderVideo, StartupTrace) {
    start(2);
    EXPECT_GT(EncoderVideoOpen(), 0);
    expect_golden("startup");
}

TEST_F(EncoderVideo, CaptureStopAndRestartTrace) {
    start(2);
    EncoderVideoOpen();
    board_.trace.take();
    hal_capture_stop_all();
    hal_encoder_stop();
    hal_encoder_reset();
    hal_encoder_start();
    hal_capture_init(2, encoder_param);  // devices stay open: only the parameters are copied
    hal_capture_start(0);
    expect_golden("stop_restart");
}

TEST_F(EncoderVideo, ParkingModeChangeTrace) {
    start(2);
    EncoderVideoOpen();
    board_.trace.take();
    EXPECT_EQ(0, EncoderVideoChangeMode(0));
    expect_golden("change_mode");
}

TEST_F(EncoderVideo, TvSwitchTrace) {
    start(2);
    EncoderVideoOpen();
    board_.trace.take();
    hal_display_set_mode(DISPLAY_MODE_CVBS_ON);
    hal_display_set_mode(DISPLAY_MODE_CVBS_ON);  // already set: nothing sent
    hal_display_set_mode(DISPLAY_MODE_LCD_ON);
    expect_golden("tv_switch");
}

TEST_F(EncoderVideo, StopAllClosesCaptureAndKeepsTheMultiplexer) {
    start(2);
    ASSERT_EQ(1, EncoderVideoInit());
    EXPECT_EQ(1, EncoderVideoIsRunning());
    board_.trace.take();
    EXPECT_EQ(1, EncoderVideoStopAll());
    EXPECT_EQ(0, EncoderVideoIsRunning());
    expect_golden("stop_all");
    EXPECT_GE(hal_capture_mux_fd(), 0);
    EXPECT_NE(nullptr, hal_capture_mux_map());
    // Not running: a second stop sends nothing.
    EXPECT_EQ(1, EncoderVideoStop(0));
    EXPECT_TRUE(board_.trace.take().empty());
    // Opened again, the encoder captures from devices opened again.
    EncoderVideoOpen();
    EXPECT_TRUE(traced("video0 open"));
    for (int dev = 0; dev < 4; dev++) EXPECT_EQ(1, hal_capture_is_streaming(dev)) << dev;
}

TEST(EncoderVideoTables, ResolutionCodes) {
    struct {
        int code, pal, w, h;
    } cases[] = {{0, 1, 1920, 1080}, {1, 0, 1280, 720}, {2, 1, 720, 576},
                 {2, 0, 720, 480},   {3, 1, 720, 288},  {3, 0, 720, 240},
                 {4, 0, 360, 240},   {5, 1, 800, 480},  {6, 0, 640, 480}};
    for (auto& c : cases) {
        uint16_t w = 0, h = 0;
        EXPECT_EQ(1, EncoderVideoGetResolution(c.code, c.pal, &w, &h)) << c.code;
        EXPECT_EQ(c.w, w) << c.code << "/" << c.pal;
        EXPECT_EQ(c.h, h) << c.code << "/" << c.pal;
    }
    uint16_t w = 7, h = 7;
    EXPECT_EQ(0, EncoderVideoGetResolution(7, 0, &w, &h));
    EXPECT_EQ(7, w);
    EXPECT_EQ(0, EncoderVideoGetResolution(-1, 0, &w, &h));
    EXPECT_EQ(12288, EncoderVideoBitrate(0, 2));
    EXPECT_EQ(1024, EncoderVideoBitrate(3, 2));
    EXPECT_EQ(0, EncoderVideoBitrate(1, 3));
}

TEST_F(EncoderVideo, FifteenFpsHalvesTheBitrateOnlyOnceTheCommandLoopRuns) {
    start(2);
    cfg_set_record_resol(0, 1);
    cfg_set_record_quality(0, 2);
    cfg_set_front_fps(15);
    encoder_param_t p[ENCODER_PARAM_COUNT] = {};
    EncoderVideoLoadParams(p);
    EXPECT_EQ(6144, p[0].bitrate);
    cfg_set_app_started(1);
    EncoderVideoLoadParams(p);
    EXPECT_EQ(3072, p[0].bitrate);
    EXPECT_EQ(1280, p[0].cap_width);
    EXPECT_EQ(10, p[0].init_quant);
    EXPECT_EQ(50, p[0].max_quant);
    EXPECT_EQ(1024, p[2].bitrate);
    for (int i = 4; i < ENCODER_PARAM_COUNT; i++) EXPECT_EQ(0, p[i].fps);
}

TEST_F(EncoderVideo, OneChannelStartsDevicesZeroAndTwoAndChangesChannelZeroOnly) {
    start(1);
    EncoderVideoOpen();
    const auto lines = board_.trace.take();
    auto has = [&](const std::string& s) {
        for (auto& l : lines)
            if (l == s) return true;
        return false;
    };
    EXPECT_TRUE(has("video0 STREAMON"));
    EXPECT_TRUE(has("video2 STREAMON"));
    EXPECT_FALSE(has("video1 STREAMON"));
    EXPECT_FALSE(has("video3 STREAMON"));
    EncoderVideoChangeMode(1);
    EXPECT_TRUE(traced("change [1 fps=30 gop=30 br=6144 q=10..50] [0 fps=0"));
}

TEST_F(EncoderVideo, RearSensorTypeFiveLeavesDeviceThreeStopped) {
    start(2, "sensorType = 2", "sensorType = 5");
    EncoderVideoOpen();
    EXPECT_EQ(1, hal_capture_is_streaming(1));
    EXPECT_EQ(0, hal_capture_is_streaming(3));
}

TEST_F(EncoderVideo, PortraitPanelRotates) {
    start(2);
    board_.lcd_w = 480;
    board_.lcd_h = 800;
    EncoderVideoOpen();
    int w = 0, h = 0;
    hal_display_get_lcd_size(&w, &h);
    EXPECT_EQ(480, w);
    EXPECT_EQ(800, h);
    EXPECT_TRUE(traced("zr_mux 0x500 int=1"));
}

// The picture is composed before its turn onto the panel: without a substream size it takes
// the panel's size the other way round.
TEST_F(EncoderVideo, PortraitPanelWithoutSubstreamSizeComposesLandscape) {
    start(2, "subWidth = 800", "subWidth = 0");
    board_.lcd_w = 480;
    board_.lcd_h = 800;
    EncoderVideoOpen();
    EXPECT_TRUE(traced("zr_mux 0x601 0,0,800,480"));
}

TEST_F(EncoderVideo, CompositeOnlyProfileSetsNeitherRotationNorPanelSize) {
    start(2, "liveDisplay = 1", "liveDisplay = 4");
    EncoderVideoOpen();
    const auto lines = board_.trace.take();
    for (auto& l : lines) {
        EXPECT_EQ(std::string::npos, l.find("zr_mux 0x500")) << l;
        EXPECT_EQ(std::string::npos, l.find("zr_mux 0x601")) << l;
    }
}

}  // namespace
