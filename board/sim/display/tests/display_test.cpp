// The simulated display drivers keep every request's state, shared between processes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "board_path.h"
#include "device.h"
#include "display/sim_display.h"
#include "display/soc/soc_sim.h"

namespace {

class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zr::testing::make_board_root("display");
        zr::sim::register_display_devices();
    }
};

// The expected numbers fit together: 480 pixels of 2 bytes make the 960-byte line, 800 such lines
// make 768000 bytes, and 3072000 is four of those frames.
TEST_F(DisplayTest, Fb0AnswersTheScreenInformation) {
    int fd = dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_fix_screeninfo fix;
    fb_var_screeninfo var;
    ASSERT_EQ(dev_ioctl(fd, FBIOGET_FSCREENINFO, &fix), 0);
    ASSERT_EQ(dev_ioctl(fd, FBIOGET_VSCREENINFO, &var), 0);
    EXPECT_EQ(fix.smem_len, 3072000u);
    // The portrait panel as wired; the GUI draws 800 x 480 and the display path turns it.
    EXPECT_EQ(fix.line_length, 960u);
    EXPECT_EQ(var.xres, 480u);
    EXPECT_EQ(var.yres, 800u);
    EXPECT_EQ(var.bits_per_pixel, 16u);
    // A null argument to a known request must give -1 with EFAULT; for the unknown request after
    // it only the -1 is checked.
    EXPECT_EQ(dev_ioctl(fd, FBIOGET_FSCREENINFO, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(dev_ioctl(fd, 0x7777, nullptr), -1);
    dev_close(fd);
}

// The child process opens and maps the device for itself, so the byte the parent then finds must
// have travelled through memory common to separate opens, not through an inherited pointer.
TEST_F(DisplayTest, Fb0MemoryIsSharedBetweenProcesses) {
    int fd = dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fd, 0);
    auto* p = static_cast<unsigned char*>(
        dev_mmap(nullptr, 3072000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(p, MAP_FAILED);
    // One byte more than smem_len must be refused, so a mapping cannot run past the framebuffer's
    // end.
    EXPECT_EQ(dev_mmap(nullptr, 3072001, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    pid_t pid = fork();
    if (pid == 0) {
        int cfd = dev_open("/dev/fb0", O_RDWR);
        auto* c = static_cast<unsigned char*>(
            dev_mmap(nullptr, 3072000, PROT_READ | PROT_WRITE, MAP_SHARED, cfd, 0));
        // _exit leaves the child without running the parent's test clean-up or exit handlers;
        // status 1 reaches the parent as a non-zero st.
        if (c == MAP_FAILED) _exit(1);
        // Byte 1536000 is the first of the second half of the 3072000, so the sharing is shown
        // well away from the mapping's start.
        c[1536000] = 0x5A;
        _exit(0);
    }
    int st = 0;
    // Waiting for the child orders its store before the read below. A zero st also rules out death
    // by a signal.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(p[1536000], 0x5A);
    dev_munmap(p, 3072000);
    dev_close(fd);
}

// Sends the requests of three devices first and only then reads the one DisplayState they all
// write to, so a request that disturbed another's field would show up here.
TEST_F(DisplayTest, EveryDisplayRequestIsKept) {
    int fb = dev_open("/dev/fb0", O_RDWR);
    int ov = dev_open("/dev/overlay", O_RDWR);
    int co = dev_open("/dev/composite", O_RDWR);
    ASSERT_GE(fb, 0);
    ASSERT_GE(ov, 0);
    ASSERT_GE(co, 0);
    zr_fb_colorkey key = {86, 87, 87};
    int on = 1, level = 160, zero = 0;
    zr_fb_output out = {ZR_FB_OUTPUT_COMPOSITE, 1, 1, {0, 0}};
    EXPECT_EQ(dev_ioctl(fb, ZR_FB_COLORKEY, &key), 0);
    EXPECT_EQ(dev_ioctl(fb, ZR_FB_ALPHA_LEVEL, &level), 0);
    EXPECT_EQ(dev_ioctl(fb, ZR_FB_ALPHA_ONOFF, &on), 0);
    EXPECT_EQ(dev_ioctl(fb, ZR_FB_VSYNC_ENABLE, nullptr), 0);
    // One start comes before the output is selected and one after it; output_started is checked
    // only after both.
    EXPECT_EQ(dev_ioctl(fb, ZR_FB_OUTPUT_START, &zero), 0);
    EXPECT_EQ(dev_ioctl(fb, ZR_FB_OUTPUT_SELECT, &out), 0);
    EXPECT_EQ(dev_ioctl(fb, ZR_FB_OUTPUT_START, &out), 0);
    EXPECT_EQ(dev_ioctl(fb, ZR_FB_REFRESH, nullptr), 0);
    zr_overlay_window win = {0, 0, 800, 480, 0};
    EXPECT_EQ(dev_ioctl(ov, ZR_OVERLAY_SET_WINDOW, &win), 0);
    EXPECT_EQ(dev_ioctl(ov, ZR_OVERLAY_VSYNC, nullptr), 0);
    zr_composite_block blk;
    // Clearing the whole block gives the words that are not set below a known value.
    memset(&blk, 0, sizeof blk);
    blk.word[0] = 2;
    blk.word[3] = 576;
    zr_composite_onoff start = {1, 1};
    EXPECT_EQ(dev_ioctl(co, ZR_COMPOSITE_INIT, &blk), 0);
    EXPECT_EQ(dev_ioctl(co, ZR_COMPOSITE_START, &start), 0);

    // The counters are compared with exactly 1, so the state has to begin at zero for this test;
    // counts left over from earlier requests would fail it.
    const zr::sim::DisplayState* s = zr::sim::display_state();
    EXPECT_EQ(s->colorkey.c0, 86);
    EXPECT_EQ(s->colorkey.c2, 87);
    EXPECT_EQ(s->alpha_level, 160);
    EXPECT_EQ(s->alpha_on, 1);
    EXPECT_EQ(s->vsync_on, 1);
    EXPECT_EQ(s->output.kind, ZR_FB_OUTPUT_COMPOSITE);
    EXPECT_EQ(s->output.pal, 1);
    EXPECT_EQ(s->output_started, 1);
    EXPECT_EQ(s->refresh_count, 1u);
    EXPECT_EQ(s->overlay.width, 800);
    EXPECT_EQ(s->overlay_vsync_count, 1u);
    EXPECT_EQ(s->composite.word[3], 576u);
    EXPECT_EQ(s->composite_on, 1);
    EXPECT_EQ(s->composite_pal, 1);
    dev_close(fb);
    dev_close(ov);
    dev_close(co);
}

}  // namespace

// Before the recorder loads the multiplexer module, the framebuffer's own refresh brings the
// GUI (drawn landscape in the second half of fb0) onto the portrait panel, the colour key black.
TEST(DisplayWithoutModule, RefreshPushesTheGuiFrameToTheLcd) {
    // This is a plain TEST without the fixture, so it has to make its board root and register the
    // devices before the first dev_open.
    zr::testing::make_board_root("display-gui");
    zr::sim::register_display_devices();
    int fb = dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fb, 0);
    zr_fb_colorkey key = {86, 87, 87};
    ASSERT_EQ(dev_ioctl(fb, ZR_FB_COLORKEY, &key), 0);
    auto* mem = static_cast<uint16_t*>(
        dev_mmap(nullptr, 3072000, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0));
    ASSERT_NE(mem, MAP_FAILED);
    // Both colours are RGB565. The key's 86, 87, 87 lose their low bits and become 10, 21, 10,
    // which packs to 0x52AA; GUI pixels must hold this reduced value to stand for the key.
    const uint16_t red = 0xF800, keyed = ((86 >> 3) << 11) | ((87 >> 2) << 5) | (87 >> 3);
    // mem counts 16-bit pixels, so 2 * 800 * 480 = 768000 pixels is byte 1536000, the start of the
    // second half.
    uint16_t* gui = mem + 2 * 800 * 480;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 800; x++) gui[y * 800 + x] = x < 400 ? red : keyed;
    ASSERT_EQ(dev_ioctl(fb, ZR_FB_REFRESH, nullptr), 0);
    zr::soc::Image lcd;
    ASSERT_TRUE(zr::soc::read_lcd(zr::soc::lcd_path(), &lcd));
    ASSERT_EQ(lcd.width, 480);
    ASSERT_EQ(lcd.height, 800);
    // Three bytes per pixel, 480 pixels per row. The lambda holds lcd by reference, so it reads
    // the new picture after lcd is loaded again below.
    auto at = [&](int x, int y) { return &lcd.rgb[(size_t(y) * 480 + x) * 3]; };
    // Turned clockwise, as the module turns it: the GUI's left half is the panel's top.
    EXPECT_EQ(at(240, 100)[0], 255);
    // A clockwise turn puts GUI pixel (x, y) at panel (479 - y, x). Panel (240, 100) therefore
    // comes from GUI (100, 239), in the red half, and panel (240, 700) from GUI (700, 239), in the
    // keyed half.
    EXPECT_EQ(at(240, 100)[1], 0);
    // The key colour itself is a dark grey with no zero channel, so zeros here show that it was
    // replaced by black and not just converted.
    EXPECT_EQ(at(240, 700)[0], 0);
    EXPECT_EQ(at(240, 700)[2], 0);
    // With the backlight switched off the panel shows nothing, as the driver sees it.
    zr::testing::write_file(board_path(zr::board_contract::kBacklight), "0\n");
    // The image is pushed and read again after the backlight file changes; lcd still holds the lit
    // picture until then.
    ASSERT_EQ(dev_ioctl(fb, ZR_FB_REFRESH, nullptr), 0);
    ASSERT_TRUE(zr::soc::read_lcd(zr::soc::lcd_path(), &lcd));
    EXPECT_EQ(at(240, 100)[0], 0);
    dev_munmap(mem, 3072000);
    dev_close(fb);
}
