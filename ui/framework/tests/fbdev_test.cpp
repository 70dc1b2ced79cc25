// The framebuffer back-end on the simulated fb0, and mmsInit's failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_path.h"
#include "device.h"
#include "display/sim_display.h"
#include "fw_fixture.h"
#include "mms.h"

namespace {

// Just the simulated board is set up, not the framework, so the tests open and close MMSFBDev
// themselves. The exceptions are the MMSInitTest cases below, which make their own board.
class FBDevTest : public ::testing::Test {
  protected:
    void SetUp() override { zr::testing::make_board_root("fbdev"); }

    // Puts the device into another mode, as a previous user might have left it.
    void deviceShows(int w, int h, int virtual_h = 0) {
        int fd = dev_open("/dev/fb0", O_RDWR);
        ASSERT_GE(fd, 0);
        // The current settings are read first and then changed, so fields not touched here, such
        // as the pixel format, keep the device's values.
        fb_var_screeninfo v;
        ASSERT_EQ(dev_ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
        v.xres = v.xres_virtual = w;
        v.yres = h;
        // A virtual_h of 0 means no spare lines: the memory is then as high as the visible picture
        // and has no room for a back buffer.
        v.yres_virtual = virtual_h ? virtual_h : h;
        ASSERT_EQ(dev_ioctl(fd, FBIOPUT_VSCREENINFO, &v), 0);
        dev_close(fd);
    }

    // setMode's result and what it printed.
    std::pair<bool, std::string> setMode(MMSFBDev& d, int w, int h, int back) {
        // Output is captured around this one call, so the text compared in the tests is exactly
        // what setMode printed.
        testing::internal::CaptureStdout();
        bool ok = d.setMode(w, h, MMSFB_PF_RGB16, back);
        return {ok, testing::internal::GetCapturedStdout()};
    }
};

// The bytes are written through the mapping and read back from the file behind the device, which
// is how another process would see them.
TEST_F(FBDevTest, GuiDrawsIntoTheSecondHalfOfTheMemory) {
    MMSFBDev d;
    ASSERT_TRUE(d.openDevice());
    ASSERT_NE(d.getFrameBuffer(), nullptr);
    d.getFrameBuffer()[0] = 0xAB;
    d.getFrameBuffer()[1] = 0xCD;
    std::string mem = zr::testing::read_file(board_path("/run/fb0"));
    // The memory is 3072000 bytes, so its second half, where the GUI's pixels begin, starts at
    // 1536000.
    ASSERT_EQ(mem.size(), 3072000u);
    // The cast is needed because plain char may be signed, and 0xAB would then compare as a
    // negative number.
    EXPECT_EQ(static_cast<unsigned char>(mem[1536000]), 0xAB);
    EXPECT_EQ(static_cast<unsigned char>(mem[1536001]), 0xCD);
    // The first half of the memory must stay untouched by the GUI's writes.
    EXPECT_EQ(mem[0], 0);
    d.closeDevice();
    EXPECT_EQ(d.getFrameBuffer(), nullptr);
}

// The steps share one open device and build on the mode that deviceShows last set, so their order
// matters. In each of them the request is compared with what the device shows at that moment.
TEST_F(FBDevTest, SetModeOutcomes) {
    {
        // This device was never opened, so setMode has to refuse and say so.
        MMSFBDev closed;
        auto r = setMode(closed, 800, 480, 0);
        EXPECT_FALSE(r.first);
        EXPECT_EQ(r.second, "MMSFBDev: not initialized\n");
    }
    MMSFBDev d;
    ASSERT_TRUE(d.openDevice("/dev/fb0"));
    // The board's device shows its portrait panel: the GUI keeps its own mode.
    auto r = setMode(d, 800, 480, 0);
    EXPECT_TRUE(r.first);
    EXPECT_EQ(r.second,
              "MMSFBDev: mode successfully switched to 800x480, pixelformat RGB16 "
              "(16 bits), /dev/fb0\n");
    // A line is 800 pixels of 2 bytes, so 1600, although the device itself still shows a picture
    // 480 wide. The "switched" message thus refers to the GUI's own mode.
    EXPECT_EQ(d.getPitch(), 1600);
    EXPECT_EQ(zr::sim::display_state()->var.xres, 480u);

    // A device left in 800x480 RGB16 with room for one back buffer.
    deviceShows(800, 480, 960);
    // The device now matches the request, so its mode is used as it stands and the message says
    // "preset" instead of "switched".
    r = setMode(d, 800, 480, 0);
    EXPECT_TRUE(r.first);
    EXPECT_EQ(r.second,
              "MMSFBDev: using preset mode 800x480, pixelformat RGB16 (16 bits), /dev/fb0\n");
    // One back buffer needs twice the height, 2 x 480 = 960 lines, which is exactly the virtual
    // height set above.
    EXPECT_TRUE(setMode(d, 800, 480, 1).first);
    // A width of 0 is accepted while the device is in this mode.
    EXPECT_TRUE(setMode(d, 0, 480, 0).first);

    deviceShows(640, 480);
    r = setMode(d, 800, 480, 0);
    EXPECT_TRUE(r.first);
    EXPECT_EQ(r.second,
              "MMSFBDev: mode successfully switched to 800x480, pixelformat RGB16 "
              "(16 bits), /dev/fb0\n");
    EXPECT_EQ(d.getPitch(), 1600);
    EXPECT_EQ(d.getWidth(), 800);
    EXPECT_EQ(zr::sim::display_state()->var.xres, 640u);  // nothing written to the device

    // A size other than the GUI's 800x480 fails here, and the message names the requested mode.
    r = setMode(d, 1024, 768, 0);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(r.second,
              "MMSFBDev: mode switch to 1024x768, pixelformat RGB16 (16 bits) "
              "failed, /dev/fb0\n");

    deviceShows(640, 480);
    // With a back buffer 800x960 is needed, but the device was just set up with 480 virtual lines,
    // so the request fails for lack of memory.
    r = setMode(d, 800, 480, 1);
    EXPECT_FALSE(r.first);
    // The text is searched for and not compared as a whole, so other lines may be printed beside
    // it.
    EXPECT_NE(r.second.find("MMSFBDev: buffer size 800x480 is to small (800x960 requested), "
                            "/dev/fb0\n"),
              std::string::npos)
        << r.second;
}

// Refresh gives -1 on a device that is not open and 0 once it is. The counter belongs to the
// simulated display, so the test compares it with its earlier value and does not expect it to
// start at zero.
TEST_F(FBDevTest, RefreshSendsRequestNine) {
    MMSFBDev d;
    EXPECT_EQ(d.refresh(), -1);
    ASSERT_TRUE(d.openDevice());
    uint32_t before = zr::sim::display_state()->refresh_count;
    EXPECT_EQ(d.refresh(), 0);
    EXPECT_EQ(d.refresh(), 0);
    EXPECT_EQ(zr::sim::display_state()->refresh_count, before + 2);
}

TEST(MMSInitTest, FailuresPrintALineAndReturnFalse) {
    zr::testing::make_board_root("fwinit");
    std::string dir = zr::testing::make_temp_dir("fwinit");
    // The argument list ends with a null pointer, as the one passed to main does.
    char* argv[] = {const_cast<char*>("t"), nullptr};
    testing::internal::CaptureStdout();
    // The configuration file does not exist, so init has to fail and the printed text has to name
    // that file.
    EXPECT_FALSE(mmsInit(829, 1, argv, dir + "/missing.xml", "t", ""));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("missing.xml"), std::string::npos) << out;
}

TEST(MMSInitTest, MissingFramebufferFailsInit) {
    zr::testing::make_board_root("fwinit");
    std::string dir = zr::testing::make_temp_dir("fwinit");
    // The configuration overrides just the graphics device. The output is compared whole, so
    // nothing else may be printed before the device fails to open.
    std::string cfg =
        fwtest::writeFile(dir, "c.xml", "<diskorc><graphics device=\"/dev/nofb\"/></diskorc>");
    char* argv[] = {const_cast<char*>("t"), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mmsInit(829, 1, argv, cfg, "t", ""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MMSFBDev: opening /dev/nofb failed\n");
}

TEST(MMSInitTest, StartsOnceAndGivesTheDisplay) {
    fwtest::startFramework();
    ASSERT_NE(mmsfb, nullptr);
    ASSERT_NE(mmsfb->getFBDev(), nullptr);
    EXPECT_EQ(mmsfb->getFBDev()->refresh(), 0);
    EXPECT_NE(getInputManager(), nullptr);
    char* argv[] = {const_cast<char*>("t"), nullptr};
    // The same configuration that worked a moment ago now gives false, because the framework is
    // already running.
    EXPECT_FALSE(mmsInit(829, 1, argv, "./etc/diskorc_arm.xml", "t", ""));
}

TEST(MMSInitTest, FailsWhenItsThemeLanguageOrFontIsMissing) {
    // Each case pairs a configuration with the line that must end the output. DIR stands for the
    // child's temporary directory and is filled in after the fork.
    struct Case {
        const char* config;
        const char* line;
    } cases[] = {
        {"<diskorc><theme name=\"nosuch\"/></diskorc>",
         "mmsInit: cannot load theme nosuch from share/themes/\n"},
        {"<diskorc><theme language=\"77\"/></diskorc>",
         "mmsInit: cannot read the language file share/language/77.txt\n"},
        // Without a theme file of its own the configured font must load.
        {"<diskorc><paths themes=\"DIR/\"/><font file=\"DIR/none.ttf\"/></diskorc>",
         "mmsInit: cannot load the label font\n"},
    };
    for (const Case& c : cases) {
        pid_t pid = fork();  // mmsInit runs once per process
        ASSERT_GE(pid, 0);
        // A failed gtest check in the child would not reach the parent, so the child reports
        // through its exit code alone.
        if (pid == 0) {
            zr::testing::make_board_root("fwinit");
            std::string dir = zr::testing::make_temp_dir("fwinit");
            // The third case points the themes path at this directory. The empty "default" folder
            // lets the theme itself load, so that init gets as far as the font.
            mkdir((dir + "/default").c_str(), 0755);
            // The expected lines contain relative paths such as share/themes/, which are resolved
            // from the install directory.
            fwtest::enterInstallDir();
            std::string cfg = c.config;
            // The search restarts from the beginning after each replacement, so the path put in
            // must not itself contain "DIR".
            for (size_t p; (p = cfg.find("DIR")) != std::string::npos;) cfg.replace(p, 3, dir);
            char* argv[] = {const_cast<char*>("t"), nullptr};
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            bool ok = mmsInit(829, 1, argv, fwtest::writeFile(dir, "c.xml", cfg), "t", "");
            std::string out = testing::internal::GetCapturedStdout();
            // Ending the capture gives stderr back, so that the message below reaches the
            // terminal.
            testing::internal::GetCapturedStderr();
            // The last line printed names the part that failed.
            std::string line = c.line;
            // The length is checked first because out.size() - line.size() would wrap round for a
            // shorter output.
            bool named = out.size() >= line.size() &&
                         out.compare(out.size() - line.size(), line.size(), line) == 0;
            if (ok || !named) fprintf(stderr, "mmsInit gave %d, printed: %s", ok, out.c_str());
            // _exit leaves without running exit handlers, so the child does not go through the
            // cleanup inherited from the test program.
            _exit(!ok && named ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        // A child killed by a signal counts as failed too, since WIFEXITED is false for it.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.config;
    }
}

}  // namespace
