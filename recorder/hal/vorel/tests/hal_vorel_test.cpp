// VPU, capture and display access against the fake SoC drivers: the blocks as decoded by the
// drivers, and the rules the callers rely on.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "board_fixture.h"
#include "hal/vorel/hal_capture.h"
#include "hal/vorel/hal_decoder.h"
#include "hal/vorel/hal_encoder.h"
#include "hal/vorel/tests/fake_soc.h"

namespace {

// Capture and encode sizes are set equal, so a width found in a context entry points to one
// parameter set whichever of the two fields it came from. Fields not named here, such as pal, stay
// 0.
encoder_param_t stream(int fps, int w, int h, int substream = 0) {
    encoder_param_t p{};
    p.fps = fps;
    p.bitrate = 1024;
    p.cap_width = p.enc_width = (uint16_t)w;
    p.cap_height = p.enc_height = (uint16_t)h;
    p.init_quant = p.min_quant = 20;
    p.max_quant = 50;
    p.substream = substream;
    return p;
}

// A new board with an empty trace is installed for each test, but what the HAL itself keeps open
// lives on between tests. Tests therefore discard the trace after their set-up calls and compare
// only what follows.
class HalVorel : public ::testing::Test {
  protected:
    void SetUp() override {
        zr::testing::make_board_root("hal");
        fake_soc::install(&board_);
        // The two main streams come first, front then rear, followed by their substreams in the
        // same order. All four widths differ, so src_width alone tells which set ended up in an
        // entry.
        params_[0] = stream(30, 1280, 720);
        params_[1] = stream(30, 720, 480);
        params_[2] = stream(30, 800, 480);
        params_[3] = stream(15, 360, 240);
    }
    // Taking the trace empties it, so lines that don't match are lost too. A test that wants two
    // kinds of line has to repeat the call or take the trace itself.
    std::vector<std::string> lines_with(const std::string& what) {
        std::vector<std::string> out;
        for (auto& l : board_.trace.take())
            if (l.find(what) != std::string::npos) out.push_back(l);
        return out;
    }
    fake_soc::Board board_;
    encoder_param_t params_[ENCODER_PARAM_COUNT] = {};
};

// These two come first: the drivers keep their descriptors for the whole process, so only
// before any test opened the encoder and the multiplexer is there nothing open to use.
TEST_F(HalVorel, EncoderCommandsWaitForTheOpenDevice) {
    enc_change_block b{};
    // Without a device this answers 0, and the audio push below answers -1; neither may reach the
    // driver.
    EXPECT_EQ(0, hal_encoder_change_params(&b));
    EXPECT_EQ(0, hal_encoder_set_audio_size(4096));
    uint8_t audio[4096] = {};
    EXPECT_EQ(-1, hal_encoder_push_audio(audio));
    EXPECT_TRUE(board_.trace.take().empty());
}

TEST_F(HalVorel, DisplayCommandsNeedTheMultiplexer) {
    // Switching the display on or off reports 0 even without the multiplexer, while the blend
    // calls report -1.
    EXPECT_EQ(0, hal_display_set_onoff(1));
    EXPECT_EQ(-1, hal_display_alphablend_set_level(160));
    EXPECT_EQ(-1, hal_display_alphablend_set_colorkey(255, 0, 255));
    EXPECT_EQ(-1, hal_capture_mux_fd());
    EXPECT_EQ(nullptr, hal_capture_mux_map());
    EXPECT_TRUE(board_.trace.take().empty());
    hal_capture_init(2, params_);
    EXPECT_GE(hal_capture_mux_fd(), 0);
    EXPECT_NE(nullptr, hal_capture_mux_map());
    board_.trace.take();
    // Even layouts give mode=1 and odd ones mode=0; layouts 0 and 1 have main=2, the others
    // main=1. Layout 2, for example, gives mode=1 main=1 pip=2.
    for (int layout = 0; layout < 4; layout++) hal_display_set_layout(layout);
    hal_display_set_zoom();
    hal_display_reset_zoom();
    hal_display_set_cvbs_res(1);
    hal_display_set_fps(15);
    hal_display_set_decoder_source(1);
    // This one goes to fb0 instead of the multiplexer, yet it succeeds only now that the
    // multiplexer is open.
    EXPECT_EQ(0, hal_display_alphablend_set_colorkey(86, 87, 87));
    const std::vector<std::string> want = {
        "zr_mux 0x200 mode=1 main=2 pip=1 480,240,320,240",
        "zr_mux 0x200 mode=0 main=2 pip=1 480,240,320,240",
        "zr_mux 0x200 mode=1 main=1 pip=2 480,240,320,240",
        "zr_mux 0x200 mode=0 main=1 pip=2 480,240,320,240",
        "zr_mux 0x300 34,19,412,234,0,0,480,272",
        "zr_mux 0x300 0,0,0,0,0,0,0,0",
        "zr_mux 0x600 0,0,720,576",
        "zr_mux 0x104 int=15",
        "zr_mux 0x101",
        "fb0 0x2100 86,87,87",
    };
    EXPECT_EQ(want, board_.trace.take());
}

TEST_F(HalVorel, OneChannelContextHoldsTheFrontStreamAndItsSubstream) {
    params_[0].substream = 1;
    params_[0].pal = 2;  // above 1: sent as NTSC
    ASSERT_GT(hal_encoder_set_params(1, params_), 0);
    const enc_param_block* c = hal_encoder_context();
    ASSERT_NE(nullptr, c);
    // The count stays 5 although only two entries are in use.
    EXPECT_EQ(5, c->count);
    EXPECT_EQ(1280, c->entry[0].src_width);
    EXPECT_EQ(1, c->entry[0].enable);
    EXPECT_EQ(30, c->entry[0].gop);
    EXPECT_EQ(1, c->entry[1].index);
    // 800 is the width of params_[2]: with one channel the front's substream moves up to entry 1
    // and the rear's 720 is left out.
    EXPECT_EQ(800, c->entry[1].enc_width);
    EXPECT_EQ(1, c->entry[1].enable);
    for (int i = 2; i < 5; i++) EXPECT_EQ(0, c->entry[i].src_width) << i;
    EXPECT_EQ(1u, lines_with("vpu_enc 41 int=0").size());
}

TEST_F(HalVorel, TwoChannelsWithoutSubstreamsFillButDisableThem) {
    ASSERT_GT(hal_encoder_set_params(2, params_), 0);
    const enc_param_block* c = hal_encoder_context();
    // Both main streams have substream 0, so entries 2 and 3 get their sizes but are not enabled.
    EXPECT_EQ(0, c->entry[2].enable);
    EXPECT_EQ(800, c->entry[2].src_width);
    EXPECT_EQ(0, c->entry[3].enable);
    EXPECT_EQ(360, c->entry[3].src_width);
    EXPECT_EQ(0, c->entry[4].src_width);
}

TEST_F(HalVorel, ChangedRatesSurviveTheNextStart) {
    ASSERT_GT(hal_encoder_set_params(2, params_), 0);
    const enc_param_block* c = hal_encoder_context();
    // A copy, because c points at the live context that the change below modifies.
    const enc_channel_param rear = c->entry[1];
    enc_change_block b{};
    b.enable[0] = 1;
    b.frame_rate[0] = b.gop[0] = 15;
    b.bitrate[0] = 4000;
    b.min_quant[0] = 10, b.max_quant[0] = 40;
    b.frame_rate[1] = b.gop[1] = 15;  // not enabled: the rear keeps its stream
    ASSERT_EQ(1, hal_encoder_change_params(&b));
    hal_encoder_start();  // the device is configured again from the context
    EXPECT_EQ(15, c->entry[0].frame_rate);
    EXPECT_EQ(15, c->entry[0].gop);
    EXPECT_EQ(4000, c->entry[0].bitrate);
    EXPECT_EQ(10, c->entry[0].min_quant);
    EXPECT_EQ(40, c->entry[0].max_quant);
    // The change block sets no picture size, so the size from the first set-up must still be
    // there.
    EXPECT_EQ(1280, c->entry[0].enc_width);
    EXPECT_EQ(rear.frame_rate, c->entry[1].frame_rate);
    EXPECT_EQ(rear.gop, c->entry[1].gop);
    EXPECT_EQ(rear.bitrate, c->entry[1].bitrate);
}

TEST_F(HalVorel, ClockLevels) {
    ASSERT_EQ(1, hal_encoder_open());
    board_.trace.take();
    hal_encoder_set_clock(0);
    hal_encoder_set_clock(1);
    hal_encoder_set_clock(2);
    auto l = lines_with("vpu_mgr 10");
    // The levels differ only in the size they pass: 1920x1080, 1280x1024 and 0x0.
    ASSERT_EQ(3u, l.size());
    EXPECT_EQ("vpu_mgr 10 clock 2,1920,1080,98304,30,0", l[0]);
    EXPECT_EQ("vpu_mgr 10 clock 2,1280,1024,98304,30,0", l[1]);
    EXPECT_EQ("vpu_mgr 10 clock 2,0,0,98304,30,0", l[2]);
}

TEST_F(HalVorel, DecoderOpensOnceAndRefusesChunksPastItsBuffer) {
    EXPECT_EQ(0, hal_decoder_start());
    EXPECT_EQ(0, hal_decoder_start());
    auto opens = lines_with("vpu_dec open");
    EXPECT_EQ(1u, opens.size());
    // The start lines of the first two calls went with the trace taken above, so a third start is
    // needed to see one.
    hal_decoder_start();
    auto l = lines_with("vpu_dec 42 start");
    ASSERT_EQ(1u, l.size());
    EXPECT_EQ("vpu_dec 42 start 640,360,0,0,640,360,30,0,0,0,0,720,480,1,30,0,0", l[0]);
    // The largest chunk that fits: from offset 4096 it ends exactly at the end of the map.
    std::vector<uint8_t> chunk(VPU_DEC_MAP_SIZE - 4096, 1);
    EXPECT_EQ(1, hal_decoder_push_stream(chunk.data(), chunk.size()));
    chunk.push_back(1);  // one byte too many from the driver's offset 4096
    EXPECT_EQ(-1, hal_decoder_push_stream(chunk.data(), chunk.size()));
    EXPECT_EQ(-1, hal_decoder_push_stream(nullptr, 10));
    // One line for three pushes: the oversized and the null chunk were refused before reaching the
    // driver.
    EXPECT_EQ(1u, lines_with("vpu_dec 41 int=").size());
}

TEST_F(HalVorel, GpsBlockCarriesTheLocalFixTimeAndGoesToBothMainDevices) {
    hal_capture_init(2, params_);
    board_.trace.take();
    hal_gps_block g{};
    g.hour = 8, g.minute = 30, g.second = 5;
    g.latitude = 37.5f, g.lat_flag = 1;
    g.longitude = 127.25f, g.lon_flag = 1;
    g.speed = 57.5f;
    // The month counts from 0 and the year from 2000, so 24 here corresponds to tm_year 124 below.
    g.day = 1, g.month = 0, g.year = 24;  // 1 January 2024
    g.reserved = 0x5A;
    hal_capture_set_gps_info(&g);
    hal_capture_set_gps_info(nullptr);
    struct tm t {};
    t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 1, t.tm_hour = 8, t.tm_min = 30, t.tm_sec = 5;
    // With -1 mktime decides on daylight saving itself, so the expected time follows whatever time
    // zone the test runs in.
    t.tm_isdst = -1;
    // The reserved byte sits above the low four bits and the two flags are bits 2 and 0: 0x5A0 + 4
    // + 1 = 0x5A5.
    const std::string want =
        fake_soc::fmt(" gps kind=1 size=20 flags=%#x 37.5000,127.2500 57.5km/h t=%d",
                      0x5A << 4 | 1 << 2 | 1, (int)mktime(&t));
    auto l = lines_with(" gps ");
    // One line per device from the first call; the null block added none.
    ASSERT_EQ(2u, l.size());
    EXPECT_EQ("video0" + want, l[0]);
    EXPECT_EQ("video1" + want, l[1]);
}

TEST_F(HalVorel, GsensorSendDuringAGpsSendIsDropped) {
    hal_capture_init(2, params_);
    // The hook runs in the middle of the GPS send and joins its thread. A G-sensor send that
    // waited for the GPS send to end, instead of giving up, would hang the test here.
    board_.during_gps = [] {
        std::thread t([] { hal_capture_set_gsensor_info(0.5f, 0.f, 1.f); });
        t.join();
    };
    hal_gps_block g{};
    hal_capture_set_gps_info(&g);
    EXPECT_TRUE(lines_with("gsensor").empty());
    // With the hook gone the same send must get through, which shows that the drop affects one
    // call only.
    board_.during_gps = nullptr;
    hal_capture_set_gsensor_info(0.5f, 0.f, 1.f);
    auto l = lines_with("gsensor");
    ASSERT_EQ(2u, l.size());
    EXPECT_EQ("video0 gsensor kind=1 size=12 0.50/0.00/1.00", l[0]);
}

TEST_F(HalVorel, OsdIsClippedToThePictureAndKindsStopAtThree) {
    EXPECT_EQ(0, hal_capture_write_osd(1, 3, 60, 680, 1280, 30, nullptr));  // not open yet
    hal_capture_init(2, params_);
    board_.trace.take();
    // Y takes 1280 * 30 bytes and the chroma half as much again.
    std::vector<uint8_t> img(1280 * 30 * 3 / 2);
    for (int x = 0; x < 1280; x++) img[x] = (uint8_t)(x & 0xFF);  // row 0 of Y
    EXPECT_EQ(-1, hal_capture_write_osd(1, 4, 0, 0, 1280, 30, img.data()));
    // From column 60 only 1280 - 60 = 1220 columns fit; rows 680 to 709 all lie within 720.
    EXPECT_EQ(0, hal_capture_write_osd(1, 3, 60, 680, 1280, 30, img.data()));
    // From row 700 only 720 - 700 = 20 rows are left.
    EXPECT_EQ(0, hal_capture_write_osd(1, 3, 60, 700, 1280, 30, img.data()));
    // Starting at column 1280 leaves nothing to draw: the call returns 0 and sends no line.
    EXPECT_EQ(0, hal_capture_write_osd(1, 3, 1280, 0, 16, 16, img.data()));
    auto l = lines_with("osd");
    ASSERT_EQ(2u, l.size());
    EXPECT_EQ("video0 osd3 first=1 60,680 1220x30", l[0]);
    EXPECT_EQ("video0 osd3 first=1 60,700 1220x20", l[1]);
    ASSERT_EQ(2u, board_.osd_images.size());
    // The clipped image keeps its rows: row 1 starts with column 0 of the source row 1.
    EXPECT_EQ(img[1219], board_.osd_images[0][1219]);
    // Source row 1 is 0 here, whereas column 1220 of row 0 holds 196. A copy that ignored the
    // source's row length would deliver 196.
    EXPECT_EQ(img[1280], board_.osd_images[0][1220]);
}

}  // namespace
