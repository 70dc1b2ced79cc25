// The text stamp: the line, its drawing, the speed in shared memory 1577 and the OSD hand-over.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <cstring>

#include "board_fixture.h"
#include "encoder/encoder_overlay.h"
#include "encoder/encoder_video.h"
#include "hal/vorel/hal_capture.h"
#include "hal/vorel/tests/fake_soc.h"
#include "system/system_config.h"
#include "system/system_device.h"

namespace {

// Converts calendar values to what struct tm stores: years since 1900 and months from 0, so 2016
// and 7 become 116 and 6. The remaining members, such as the weekday, stay zero.
struct tm day(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d;
    t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
    return t;
}

TEST(OverlayLine, ComposedAsTheUserSeesIt) {
    // Sixteen characters with no terminator: the composer has to stop at the sixteenth itself, as
    // a plain %s would read past the array.
    const char sixteen[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
                              'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};  // no NUL
    // The raw axis values are centred on 1024 with 512 counts per g, so 1536 gives +1.000 and 512
    // gives -1.000. The speed takes three columns, so 57 gains a leading space. Without a fix it
    // becomes dashes even when a speed is supplied, as in the second case.
    struct Case {
        const char* text;
        int x, y, z;
        bool fixed;
        int speed;
        bool rear;
        const char* want;
    } cases[] = {
        {"ABC", 1024, 1024, 1536, true, 57, true,
         "ABC +0.000/+0.000/+1.000 2016/07/13 11:14:37  57km/h R ON ZENTROVA"},
        {"", 512, 1536, 1024, false, 57, false,
         " -1.000/+1.000/+0.000 2016/07/13 11:14:37 ---km/h R OFF ZENTROVA"},
        {"X", 1024, 1024, 1024, true, 123, false,
         "X +0.000/+0.000/+0.000 2016/07/13 11:14:37 123km/h R OFF ZENTROVA"},
        {sixteen, 1024, 1024, 1024, false, 0, false,
         "ABCDEFGHIJKLMNOP +0.000/+0.000/+0.000 2016/07/13 11:14:37 ---km/h R OFF ZENTROVA"},
    };
    for (const Case& c : cases) {
        overlay_inputs in{};
        in.user_text = c.text;
        in.raw_x = c.x, in.raw_y = c.y, in.raw_z = c.z;
        in.local = day(2016, 7, 13, 11, 14, 37);
        in.gps_fixed = c.fixed;
        in.speed = c.speed;
        in.rear_on = c.rear;
        char out[128];
        overlay_compose_line(out, sizeof out, in);
        EXPECT_STREQ(c.want, out);
    }
    char out[128];
    overlay_inputs in{};
    in.user_text = sixteen;
    in.raw_x = in.raw_y = in.raw_z = 1024;
    in.local = day(2016, 7, 13, 11, 14, 37);
    // 16 text + 20 g-values + 19 date and time + 7 speed + 5 rear state + 8 name, with five
    // separating spaces, make 80 characters. At 16 pixels each that is the whole width.
    EXPECT_EQ(80, overlay_compose_line(out, sizeof out, in));  // fills the 1280 columns
    EXPECT_DOUBLE_EQ(-1.0, gsensor_raw_to_g(512));
}

// Pixels of character cell k in a drawn Y plane, as 16 rows of 16 bits.
std::vector<unsigned> cell(const uint8_t* y, int k) {
    std::vector<unsigned> rows;
    for (int r = 0; r < 16; r++) {
        unsigned bits = 0;
        // Only the value 255 counts as a set pixel. The leftmost column goes to the top bit, the
        // same layout glyph() builds, so the two vectors compare directly.
        for (int c = 0; c < 16; c++)
            if (y[r * OVERLAY_WIDTH + 16 * k + c] == 255) bits |= 0x8000u >> c;
        rows.push_back(bits);
    }
    return rows;
}
// Expected rows of a character, read straight from the font: two bytes per row, left half first,
// with the table starting at the space (0x20). 'A' (0x41) is therefore entry 33.
std::vector<unsigned> glyph(char c) {
    std::vector<unsigned> rows;
    for (int r = 0; r < 16; r++)
        rows.push_back((unsigned)overlay_font[c - 0x20][2 * r] << 8 |
                       overlay_font[c - 0x20][2 * r + 1]);
    return rows;
}

TEST(OverlayLine, DrawnWithTheFontsSubstitutionsAndBlanks) {
    std::vector<uint8_t> y(OVERLAY_Y_SIZE, 0);
    std::string line = "A7hkmu\x01x";
    // The first eight characters fill cells 0 to 7 and 72 Z's fill cells 8 to 79, which leaves the
    // W at index 80, just beyond the row.
    line += std::string(80 - line.size(), 'Z') + "W";  // the 81st character is not drawn
    overlay_draw_line(line.c_str(), y.data());
    EXPECT_EQ(glyph('A'), cell(y.data(), 0));
    EXPECT_EQ(glyph('7'), cell(y.data(), 1));
    EXPECT_EQ(glyph('@'), cell(y.data(), 2));
    EXPECT_EQ(glyph('>'), cell(y.data(), 3));
    EXPECT_EQ(glyph('?'), cell(y.data(), 4));
    EXPECT_EQ(glyph('_'), cell(y.data(), 5));
    EXPECT_EQ(glyph(' '), cell(y.data(), 6));
    EXPECT_EQ(glyph(' '), cell(y.data(), 7));
    // Guards the comparisons above: with an empty font each cell would match any glyph.
    EXPECT_NE(glyph(' '), glyph('A'));
    EXPECT_EQ(glyph('Z'), cell(y.data(), 79));
    for (int r = 16; r < OVERLAY_HEIGHT; r++)
        for (int x = 0; x < OVERLAY_WIDTH; x++) ASSERT_EQ(0, y[r * OVERLAY_WIDTH + x]);
}

class OverlayRender : public ::testing::Test {
  protected:
    void SetUp() override {
        zr::testing::make_board_root("stamp");
        DeviceConfigOpenFile((zr::testing::source_dir() + "/etc/DEV_TRX4870_HD4D1.cfg").c_str());
        SystemConfigInit();
        cfg_set_channel_count(2);
        fake_soc::install(&board_);
        int id = shmget(OVERLAY_SHM_KEY, OVERLAY_SHM_SIZE, IPC_CREAT | 0666);
        ASSERT_GE(id, 0);
        seg_ = static_cast<overlay_shm*>(shmat(id, nullptr, 0));
        // shmget returns an existing segment if there is one, so a speed or text left by an
        // earlier case has to be cleared.
        memset(seg_, 0, sizeof *seg_);
        // A non-zero fill that differs from neutral chroma (128), so a buffer the render never
        // wrote can be told apart.
        draw_.assign(OVERLAY_BUFFER_SIZE, 7);
        handover_.assign(OVERLAY_BUFFER_SIZE, 7);
    }
    void set_gps(bool fixed, double speed) {
        // The store's type sets how many bytes are written at the offset: the fix flag is a 32-bit
        // integer and the speed a double.
        sc_store<int32_t>(get_system_config(), SC_OFF(Gps.bFixed), fixed ? 1 : 0);
        sc_store<double>(get_system_config(), SC_OFF(Gps.dSpeed), speed);
    }
    fake_soc::Board board_;
    overlay_shm* seg_ = nullptr;
    std::vector<uint8_t> draw_, handover_;
};

TEST_F(OverlayRender, SpeedIsPublishedWhileFixedAndKeptAfterwards) {
    set_gps(true, 123.9);
    overlay_render(seg_, time(nullptr), draw_.data(), handover_.data());
    EXPECT_EQ(123, seg_->speed);
    // The record's speed drops to 0 along with the fix, yet the segment must keep 123: without a
    // fix the render leaves the published value alone.
    set_gps(false, 0);
    overlay_render(seg_, time(nullptr), draw_.data(), handover_.data());
    EXPECT_EQ(123, seg_->speed);
    // Chroma neutral, the picture handed over is the drawn one.
    EXPECT_EQ(128, handover_[OVERLAY_Y_SIZE]);
    // Both buffers start with the same fill, so equality alone would also hold if nothing were
    // written; the chroma check before it rules that out.
    EXPECT_EQ(0, memcmp(draw_.data(), handover_.data(), OVERLAY_IMAGE_SIZE));
}

// 1e10 km/h once printed "-2147483648km/h" (an overflowing cast): the speed is whole km/h
// within the stamp's three digits, whatever the record holds.
TEST_F(OverlayRender, SpeedConversionIsSafe) {
    // Fractions are cut, not rounded: 998.99 gives 998. Anything above 999 is held at 999,
    // infinity included, while negative values and NaN give 0.
    struct {
        double kmh;
        int want;
    } cases[] = {{123.9, 123}, {0.4, 0}, {998.99, 998}, {999.5, 999},   {185198.1, 999},
                 {1e10, 999},  {-3, 0},  {NAN, 0},      {INFINITY, 999}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.kmh);
        set_gps(true, c.kmh);
        overlay_render(seg_, time(nullptr), draw_.data(), handover_.data());
        EXPECT_EQ(c.want, seg_->speed);
    }
}

TEST_F(OverlayRender, StampSitsFortyLinesAboveTheBottomOfTheFrontPicture) {
    // The row is the picture height less 40: 720 - 40 = 680 and 576 - 40 = 536. The stamp starts
    // at column 60 and takes the remaining width, 1280 - 60 = 1220 or 720 - 60 = 660.
    struct {
        int resol, pal;
        const char* want;
    } cases[] = {{1, 0, "video0 osd3 first=1 60,680 1220x30"},
                 {2, 1, "video0 osd3 first=1 60,536 660x30"}};
    for (auto& c : cases) {
        cfg_set_record_resol(0, (unsigned char)c.resol);
        sc_store<uint8_t>(get_system_config(), SC_OFF(System.bPAL), (uint8_t)c.pal);
        // The order matters: the parameters are derived from the resolution and PAL settings
        // stored just before, and the capture layer is then initialised with them.
        EncoderVideoLoadParams(encoder_param);
        hal_capture_init(2, encoder_param);
        // Discards what the setup traced, so the lines collected below come from the render alone.
        board_.trace.take();
        // A user text with bytes outside the font and no NUL in its 16 bytes.
        memcpy(seg_->text,
               "abc\x7f"
               "DEFGHIJKLMNOPQ",
               16);
        overlay_render(seg_, time(nullptr), draw_.data(), handover_.data());
        std::vector<std::string> osd;
        for (auto& l : board_.trace.take())
            if (l.find("osd3") != std::string::npos) osd.push_back(l);
        // One render must issue exactly one osd3 request; other traced lines have been filtered
        // out.
        ASSERT_EQ(1u, osd.size());
        EXPECT_EQ(c.want, osd[0]);
    }
}

// The close paths join the stamp thread: a stop ends it while it waits for the encoder,
// and it can be started again.
TEST(OverlayThread, StopEndsItWhileItWaitsForTheEncoder) {
    zr::testing::make_board_root("stampstop");
    // The second round starts only after the first stop has joined its thread, so it also shows
    // that stopping resets the state init depends on. A thread that ignored the stop would hang
    // the test here instead of failing an assertion.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(1, overlay_manager_init());
        deinit_overlay_manager();
    }
    deinit_overlay_manager();  // not running: nothing to do
}

}  // namespace
