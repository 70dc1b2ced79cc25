// zr_mux_drv on the simulated SoC: frames pushed through the hooks are composed, turned and
// shown on the LCD panel under the GUI, paced over vsyncs; the rings and the reduced images.
#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/fb.h>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "device.h"
#include "display/soc/mux_host.h"
#include "display/soc/soc_pixels.h"
#include "display/soc/soc_sim.h"
#include "display_abi.h"
#include "sim_device.h"
#include "wait_until.h"
#include "zr_mux.h"
#include "zr_shim.h"

namespace {

using zr::sim::Picture;
using zr::testing::wait_until;

// A smooth I420 test picture, different per seed, with a bright block that shows orientation.
struct Frame {
    int w, h;
    std::vector<uint8_t> data;
    Picture pic() const {
        Picture p;
        p.width = w, p.height = h;
        p.y = data.data();
        p.u = p.y + w * h;
        p.v = p.u + w * h / 4;
        p.y_stride = w, p.c_stride = w / 2;
        return p;
    }
};

Frame make_frame(int w, int h, int seed) {
    Frame f{w, h, std::vector<uint8_t>(w * h * 3 / 2)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int v = 40 + (x * 150 / w) + (y * 50 / h) + seed * 7;
            if (x > w / 8 && x < w / 3 && y > h / 8 && y < h / 3) v = 225;
            f.data[y * w + x] = static_cast<uint8_t>(std::min(v, 235));
        }
    uint8_t* u = f.data.data() + w * h;
    uint8_t* v = u + w * h / 4;
    for (int y = 0; y < h / 2; y++)
        for (int x = 0; x < w / 2; x++) {
            u[y * (w / 2) + x] = static_cast<uint8_t>(90 + seed * 20 + x * 60 / w);
            v[y * (w / 2) + x] = static_cast<uint8_t>(160 - seed * 15 + y * 60 / h);
        }
    return f;
}

void write_bytes(const std::string& path, const void* p, size_t n) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(fwrite(p, 1, n, f), n);
    fclose(f);
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::string s = zr::testing::read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; i++) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / n));
}

class MuxSoc : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = zr::testing::make_board_root("muxsoc");
        tmp_ = zr::testing::make_temp_dir("muxsoc-ref");
        zr::sim::device_registered("/dev/fb0");  // the board's drivers first
        zr::soc::set_vsync_manual(true);
        ASSERT_TRUE(zr::sim::load_mux_module(""));
        fd_ = dev_open("/dev/zr_mux", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) dev_close(fd_);
    }
    int ioc(unsigned cmd, void* arg = nullptr) { return dev_ioctl(fd_, cmd, arg); }
    int ioc_int(unsigned cmd, int v) { return ioc(cmd, &v); }
    void layout(uint8_t mode, uint8_t main, uint8_t pip, int px, int py, int pw, int ph) {
        zr_mux_layout l{mode, {main, pip}, 0, px, py, pw, ph};
        ASSERT_EQ(ioc(IOCTL_SET_MUX_DISP, &l), 0);
    }
    void push(int ch, const Frame& f) {
        static zr_frame_hook_t* const hooks[4] = {&fcn_tcc_live_push0, &fcn_tcc_live_push1,
                                                  &fcn_tcc_live_push2, &fcn_tcc_live_push3};
        zr::sim::mux_hand_frame(*hooks[ch], ch, f.pic());
    }
    // Steps vsyncs until the video layer got `n` more frames (the composer's own thread
    // makes them: bounded by time, at most 20 s).
    bool shown(uint64_t n) {
        const uint64_t want = zr::soc::rdma_info(2).bases_set + n;
        bool stepped = true;
        return wait_until(
                   [&] {
                       if (zr::soc::rdma_info(2).bases_set >= want) return true;
                       stepped = zr::soc::vsync_step();
                       return !stepped;
                   },
                   20000, 3) &&
               stepped;
    }
    std::string ffmpeg(const std::string& args) {
        const std::string cmd = "ffmpeg -v error -y " + args;
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        return cmd;
    }

    std::string root_, tmp_;
    int fd_ = -1;
};

// A GUI frame as the UI draws it: the key colour everywhere but a white bar at the top left.
std::vector<uint16_t> gui_frame() {
    std::vector<uint16_t> g(800 * 480, 0xF81F);  // magenta
    for (int y = 10; y < 60; y++)
        for (int x = 10; x < 300; x++) g[y * 800 + x] = 0xFFFF;
    return g;
}

// The front substream size of the board's device profile: the size the recorder has the live
// picture composed at.
void profile_front_substream(int* w, int* h) {
    std::istringstream in(
        zr::testing::read_file(zr::testing::source_dir() + "/etc/DEV_TRX4870_HD4D1.cfg"));
    std::string line, section;
    *w = *h = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') section = line;
        if (section != "[FRONT_CAMERA]") continue;
        if (line.rfind("subWidth = ", 0) == 0) *w = atoi(line.c_str() + 11);
        if (line.rfind("subHeight = ", 0) == 0) *h = atoi(line.c_str() + 12);
    }
}

class MuxSocPanel : public MuxSoc {
  protected:
    // The UI's frame and colour key, turned onto the panel as the UI asks for it.
    void show_gui(const std::vector<uint16_t>& gui) {
        int fb = dev_open("/dev/fb0", O_RDWR);
        ASSERT_GE(fb, 0);
        auto* mem = static_cast<uint8_t*>(
            dev_mmap(nullptr, ZR_FB_SMEM_LEN, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0));
        ASSERT_NE(mem, MAP_FAILED);
        memcpy(mem + ZR_FB_SMEM_LEN / 2, gui.data(), gui.size() * 2);
        zr_fb_colorkey key{255, 0, 255};
        ASSERT_EQ(dev_ioctl(fb, ZR_FB_COLORKEY, &key), 0);
        int fr = dev_open("/dev/fbrefresh", O_WRONLY);
        ASSERT_GE(fr, 0);
        ASSERT_EQ(dev_write(fr, "1", 1), 1);
        ASSERT_TRUE(wait_until([] { return READ_ONCE(zr_mux.fbrefresh_req) == 0; }, 10000, 2));
        dev_close(fr);
        // The request is taken before the frame is turned: wait until the panel shows it.
        uint8_t want[3];
        zr::soc::rgb565_to_rgb(gui[30 * 800 + 30], want);
        zr::soc::Image lcd;
        EXPECT_TRUE(wait_until(
            [&] {
                return zr::soc::read_lcd(zr::soc::lcd_path(), &lcd) && lcd.width == 480 &&
                       !memcmp(&lcd.rgb[(30 * 480 + (479 - 30)) * 3], want, 3);
            },
            10000, 2))
            << "the GUI frame never reached the panel";
    }
    // The panel against ffmpeg's filters: front scaled to 800 x 480, the rear overlaid in the
    // window, turned clockwise, the GUI keyed on top.
    void expect_panel(const Frame& front, const Frame& rear, const std::vector<uint16_t>& gui,
                      int px, int py, int pw, int ph) {
        zr::soc::Image lcd;
        ASSERT_TRUE(zr::soc::read_lcd(zr::soc::lcd_path(), &lcd));
        ASSERT_EQ(lcd.width, 480);
        ASSERT_EQ(lcd.height, 800);
        const auto size = [](const Frame& f) {
            return std::to_string(f.w) + "x" + std::to_string(f.h);
        };
        write_bytes(tmp_ + "/front.yuv", front.data.data(), front.data.size());
        write_bytes(tmp_ + "/rear.yuv", rear.data.data(), rear.data.size());
        write_bytes(tmp_ + "/gui.rgb", gui.data(), gui.size() * 2);
        ffmpeg("-f rawvideo -pix_fmt yuv420p -s " + size(front) + " -i " + tmp_ +
               "/front.yuv -f rawvideo -pix_fmt yuv420p -s " + size(rear) + " -i " + tmp_ +
               "/rear.yuv -f rawvideo -pix_fmt rgb565le -s 800x480 -i " + tmp_ +
               "/gui.rgb -filter_complex \"[0]scale=800:480:flags=bilinear[f];[1]scale=" +
               std::to_string(pw) + ":" + std::to_string(ph) +
               ":flags=bilinear[p];[f][p]overlay=" + std::to_string(px) + ":" + std::to_string(py) +
               ",transpose=1,format=rgb24[v];[2]format=rgb24,colorkey=0xFF00FF:0.01,transpose=1[g];"
               "[v][g]overlay,format=rgb24\" -frames:v 1 -f rawvideo -pix_fmt rgb24 " +
               tmp_ + "/ref.rgb");
        const auto ref = read_bytes(tmp_ + "/ref.rgb");
        ASSERT_EQ(ref.size(), lcd.rgb.size());
        EXPECT_GT(psnr(ref.data(), lcd.rgb.data(), ref.size()), 30.0);
        // The GUI bar sits where the turned frame puts it: top-left of the GUI is top-right.
        const uint8_t* bar = &lcd.rgb[(30 * 480 + (479 - 30)) * 3];
        EXPECT_EQ(bar[0], 255);
        EXPECT_EQ(bar[1], 255);
        EXPECT_EQ(bar[2], 255);
    }
};

TEST_F(MuxSocPanel, LcdShowsFrontFullRearPipTurnedUnderTheGui) {
    const Frame front = make_frame(800, 480, 1), rear = make_frame(720, 480, 2);
    const auto gui = gui_frame();
    layout(ZR_MUX_MODE_PIP, 2, 1, 480, 240, 300, 200);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_LCD_ONOFF, 1), 0);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
    push(1, rear);
    push(2, front);
    ASSERT_TRUE(shown(1));
    show_gui(gui);
    const std::string png = tmp_ + "/lcd.png";
    const std::string snap = zr::testing::source_dir() + "/board/snapshot " + root_ + " " + png;
    ASSERT_EQ(system(snap.c_str()), 0);
    expect_panel(front, rear, gui, 480, 240, 300, 200);
    EXPECT_FALSE(zr::testing::read_file(png).empty());
}

// The recorder's start-up order on the board's own devices: the turn chosen from fb0's screen
// before the LCD goes on, the picture size from the profile's front substream, and the layout
// (which sets the turn again) last. The video layer must then read the turned picture.
TEST_F(MuxSocPanel, RecorderStartUpOnTheBoardsPanelShowsTheTurnedPicture) {
    int fb = dev_open("/dev/fb0", O_RDWR);
    ASSERT_GE(fb, 0);
    fb_var_screeninfo var{};
    ASSERT_EQ(dev_ioctl(fb, FBIOGET_VSCREENINFO, &var), 0);
    dev_close(fb);
    int sw = 0, sh = 0;
    profile_front_substream(&sw, &sh);
    ASSERT_GT(sw, 0);
    ASSERT_GT(sh, 0);

    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_DISP_ONOFF, 0), 0);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_ROTATE, var.xres < var.yres ? 1 : 0), 0);
    zr_mux_res cvbs{0, 720, 480}, lcd{0, static_cast<__u16>(sw), static_cast<__u16>(sh)};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_CVBS_RES, &cvbs), 0);
    ASSERT_EQ(ioc(IOCTL_SET_MUX_LCD_RES, &lcd), 0);
    ASSERT_EQ(ioc(IOCTL_SET_MUX_LIVE), 0);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_LCD_ONOFF, 1), 0);
    layout(ZR_MUX_MODE_PIP, 2, 1, 480, 240, 320, 240);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_DISP_ONOFF, 1), 0);

    const Frame front = make_frame(sw, sh, 1), rear = make_frame(720, 480, 2);
    const auto gui = gui_frame();
    push(1, rear);
    push(2, front);
    ASSERT_TRUE(shown(1));
    const zr::soc::RdmaInfo v = zr::soc::rdma_info(2);
    EXPECT_EQ(v.width, static_cast<unsigned>(zr::soc::PANEL_W));
    EXPECT_EQ(v.height, static_cast<unsigned>(zr::soc::PANEL_H));
    show_gui(gui);
    expect_panel(front, rear, gui, 480, 240, 320, 240);
}

TEST_F(MuxSoc, RearFullScreenIsMirroredThenTurned) {
    const Frame rear = make_frame(720, 480, 3);
    layout(ZR_MUX_MODE_FULL, 1, 2, 400, 240, 400, 240);
    EXPECT_EQ(zr_mux.mux_flip_mode, 1u);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_LCD_ONOFF, 1), 0);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
    push(1, rear);
    ASSERT_TRUE(shown(1));
    const zr::soc::RdmaInfo v = zr::soc::rdma_info(2);
    const auto* y = static_cast<const uint8_t*>(zr::shim::phys_to_virt(v.y, 480 * 800 * 3 / 2));
    ASSERT_TRUE(y);
    write_bytes(tmp_ + "/rear.yuv", rear.data.data(), rear.data.size());
    ffmpeg("-f rawvideo -pix_fmt yuv420p -s 720x480 -i " + tmp_ +
           "/rear.yuv -vf scale=800:480:flags=bilinear,hflip,transpose=1 -f rawvideo -pix_fmt "
           "yuv420p " +
           tmp_ + "/ref.yuv");
    const auto ref = read_bytes(tmp_ + "/ref.yuv");
    ASSERT_EQ(ref.size(), 480u * 800 * 3 / 2);
    EXPECT_GT(psnr(ref.data(), y, 480 * 800), 32.0);
    EXPECT_GT(psnr(ref.data() + 480 * 800, y + 480 * 800, 480 * 800 / 2), 32.0);
}

// Frames due per 62-vsync period, by vsync number, with the output ring empty (each due slot
// calls set_nocapture).
TEST_F(MuxSoc, PacingFollowsTheFrameRate) {
    auto odd = [](int from, int to) {
        std::set<int> s;
        for (int i = from; i <= to; i += 2) s.insert(i);
        return s;
    };
    std::set<int> v30 = odd(1, 29), v30b = odd(32, 60);
    v30.insert(v30b.begin(), v30b.end());
    const std::set<int> v25{1,  3,  5,  8,  10, 13, 15, 18, 20, 23, 25, 28, 30,
                            33, 35, 38, 40, 43, 45, 48, 50, 53, 55, 58, 60};
    const std::set<int> v15{1, 5, 9, 13, 17, 21, 25, 29, 34, 38, 42, 46, 50, 54, 58};
    const struct {
        int fps;
        size_t per_period;
        const std::set<int>* at;
    } cases[] = {{30, 30, &v30},    {25, 25, &v25},    {15, 15, &v15},
                 {61, 61, nullptr}, {62, 61, nullptr}, {0, 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 1), 0);
        ASSERT_EQ(ioc_int(IOCTL_SET_MUX_FPS, c.fps), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
        for (int period = 0; period < 2; period++) {
            std::set<int> due;
            for (int n = 1; n <= 62; n++) {
                const uint64_t before = zr::soc::nocapture_calls();
                ASSERT_TRUE(zr::soc::vsync_step());
                if (zr::soc::nocapture_calls() > before) due.insert(n);
            }
            EXPECT_EQ(due.size(), c.per_period);
            if (c.at) {
                EXPECT_EQ(due, *c.at);
            }
            if (c.fps == 0) {
                EXPECT_EQ(due, std::set<int>{1});
            }
            EXPECT_FALSE(due.count(62));
        }
    }
}

TEST_F(MuxSoc, InputRingDropsOldSlotsAndCompletesOnTheMainChannel) {
    const Frame a = make_frame(64, 48, 1);
    layout(ZR_MUX_MODE_PIP, 2, 1, 400, 240, 400, 240);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
    // The composer holds off while two composed frames wait and no vsync comes.
    atomic_set(&zr_mux.mux_disp_out.valid, 2);
    push(3, a);  // not shown: dropped
    EXPECT_EQ(zr_mux.mux_queueing_mask, 0u);
    push(1, a);  // PIP alone does not complete the slot
    EXPECT_EQ(zr_mux.mux_queueing_valid, 0u);
    EXPECT_EQ(zr_mux.mux_queueing_mask, 1u << 1);
    const uint32_t first_pip = zr_mux.mux_queue[1][0].y;
    push(1, a);  // the next PIP frame replaces it
    EXPECT_NE(zr_mux.mux_queue[1][0].y, first_pip);
    EXPECT_EQ(zr_mux.mux_queueing_push, 0u);
    push(2, a);
    EXPECT_EQ(zr_mux.mux_queueing_push, 1u);
    EXPECT_EQ(zr_mux.mux_queueing_valid, 1u);
    EXPECT_EQ(zr_mux.mux_queueing_mask, 0u);
    push(2, a);
    EXPECT_EQ(zr_mux.mux_queueing_valid, 2u);
    // A third main frame drops the oldest slot and waits in the unfinished one.
    push(2, a);
    EXPECT_EQ(zr_mux.mux_queueing_pop, 1u);
    EXPECT_EQ(zr_mux.mux_queueing_push, 2u);
    EXPECT_EQ(zr_mux.mux_queueing_valid, 1u);
    const uint32_t waiting = zr_mux.mux_queue[2][2].y;
    EXPECT_NE(waiting, 0u);
    push(2, a);  // overwrites it and completes the slot
    EXPECT_NE(zr_mux.mux_queue[2][2].y, waiting);
    EXPECT_EQ(zr_mux.mux_queueing_push, 3u);
    EXPECT_EQ(zr_mux.mux_queueing_valid, 2u);
}

TEST_F(MuxSoc, InconsistentRingsAreResetAtThePeriodEnd) {
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
    ASSERT_TRUE(zr::soc::vsync_step());
    atomic_set(&zr_mux.mux_disp_out.valid, -1);
    for (int n = 0; n < 62 && atomic_read(&zr_mux.mux_disp_out.valid) != 0; n++)
        ASSERT_TRUE(zr::soc::vsync_step());
    EXPECT_EQ(zr_mux.mux_disp_out.valid.counter, 0);
    EXPECT_EQ(zr_mux.mux_disp_out.push, 0u);
    EXPECT_EQ(zr_mux.mux_disp_out.pop, 0u);
    EXPECT_EQ(zr_mux.mux_onoff, 1u);
    EXPECT_GE(zr::shim::log_count("@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"), 1u);
}

// At a period end in live mode a third composed frame waiting is dropped, so the screen lags
// by two frames at most; in decoder mode nothing is dropped.
TEST_F(MuxSoc, APeriodEndDropsAThirdWaitingFrameInLiveModeOnly) {
    const struct {
        bool decoder;
        int valid_after;
        uint32_t pop_after;
    } cases[] = {{false, 2, 1}, {true, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decoder ? "decoder" : "live");
        ASSERT_EQ(ioc(c.decoder ? IOCTL_SET_MUX_DEC : IOCTL_SET_MUX_LIVE), 0);
        ASSERT_EQ(ioc_int(IOCTL_SET_MUX_FPS, 1), 0);  // one frame at the start of a period
        ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
        ASSERT_TRUE(zr::soc::vsync_step());  // vsync 1: due, nothing composed
        zr_mux.mux_disp_out.pop = 0;
        zr_mux.mux_disp_out.push = 3;
        atomic_set(&zr_mux.mux_disp_out.valid, 3);
        for (int n = 2; n <= 62; n++) ASSERT_TRUE(zr::soc::vsync_step());
        EXPECT_EQ(atomic_read(&zr_mux.mux_disp_out.valid), c.valid_after);
        EXPECT_EQ(zr_mux.mux_disp_out.pop, c.pop_after);
        ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 1), 0);
    }
}

// Unloading waits for a driver thread inside the hook: the module's code and state must not go
// away under it.
TEST_F(MuxSoc, UnloadWaitsForACallerInsideTheHook) {
    const Frame a = make_frame(64, 48, 1);
    ASSERT_EQ(ioc(IOCTL_SET_MUX_DEC), 0);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
    atomic_set(&zr_mux.mux_disp_out.valid, 3);  // composer held off: the decoder waits
    zr::sim::mux_hand_frame(fcn_tcc_dec_push, 0, a.pic());

    std::mutex mu;
    std::condition_variable cv;
    bool in_hook = false, let_go = false;
    std::atomic<int> order{0}, hook_done{0}, unload_done{0};
    std::thread decoder([&] {
        const auto self = std::this_thread::get_id();
        zr::shim::set_sleep_hook([&, self] {
            if (std::this_thread::get_id() != self) return;
            std::unique_lock<std::mutex> lk(mu);
            in_hook = true;
            cv.notify_all();
            cv.wait(lk, [&] { return let_go; });
        });
        zr::sim::mux_hand_frame(fcn_tcc_dec_push, 0, a.pic());
        hook_done = ++order;
    });
    {
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return in_hook; }));
    }
    std::thread unload([&] {
        zr_shim_module_exit();
        unload_done = ++order;
    });
    // The unload has put the hooks back; it must not end while the decoder is inside.
    EXPECT_TRUE(wait_until([] { return READ_ONCE(fcn_tcc_dec_push) == nullptr; }, 10000, 1));
    for (int i = 0; i < 200 && !unload_done; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(unload_done.load(), 0);
    {
        std::lock_guard<std::mutex> lk(mu);
        let_go = true;
        cv.notify_all();
    }
    decoder.join();
    unload.join();
    zr::shim::set_sleep_hook({});
    EXPECT_EQ(hook_done.load(), 1);
    EXPECT_EQ(unload_done.load(), 2);
}

// The lane image and channel 2's motion image share the region's start. An unread lane image
// is withdrawn after a second, so the motion image gets its place; one the lane reader has
// seen ready is never withdrawn while the reader may still be copying it.
TEST_F(MuxSoc, OnlyAnUnreadImageIsWithdrawn) {
    const Frame front = make_frame(320, 240, 3);
    void* region = dev_mmap(nullptr, ZR_MUX_REGION_SIZE, PROT_READ, MAP_SHARED, fd_, 0);
    ASSERT_NE(region, MAP_FAILED);
    zr::shim::set_timers_manual(true);  // the composed-frame count stays
    layout(ZR_MUX_MODE_FULL, 2, 1, 400, 240, 400, 240);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_LCD_ONOFF, 1), 0);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
    // Feeds front frames until `done` holds or `frames` more were composed.
    auto feed = [&](auto done, unsigned frames) {
        const unsigned until = READ_ONCE(zr_mux.mux_pop[0]) + frames;
        for (int i = 0; i < 2000 && !done() && READ_ONCE(zr_mux.mux_pop[0]) < until; i++) {
            push(2, front);
            zr::soc::vsync_step();
        }
        return done();
    };
    auto lane_ready = [] { return READ_ONCE(zr_mux.algo_ready) == 1; };
    auto motion_ready = [] { return READ_ONCE(zr_mux.motion_ready[1]) == 1; };
    const struct { bool seen; } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen ? "seen by its reader" : "unread");
        ASSERT_EQ(ioc(IOCTL_CLR_MUX_MOTION0_READY), 0);
        zr::shim::advance_jiffies(2 * 100);
        ASSERT_TRUE(feed(lane_ready, 1000));
        ASSERT_FALSE(motion_ready());
        if (c.seen) {
            int v = 0;
            ASSERT_EQ(ioc(IOCTL_GET_MUX_ALGO_READY, &v), 0);
            ASSERT_EQ(v, 1);
        }
        zr::shim::advance_jiffies(10 * 100);
        EXPECT_EQ(feed(motion_ready, 10), !c.seen);
        EXPECT_EQ(lane_ready(), c.seen);
        ASSERT_EQ(ioc(IOCTL_CLR_MUX_ALGO_READY), 0);
    }
    zr::shim::set_timers_manual(false);
    dev_munmap(region, ZR_MUX_REGION_SIZE);
}

TEST_F(MuxSoc, DecoderWaitsForTheComposerButNotForever) {
    const Frame a = make_frame(64, 48, 1);
    ASSERT_EQ(ioc(IOCTL_SET_MUX_DEC), 0);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
    atomic_set(&zr_mux.mux_disp_out.valid, 3);  // composer held off, no vsync comes
    // Hands a frame from the decoder; the number of sleeps it took. `in_first` runs in the
    // first one (the wait has begun), on the decoder's thread.
    auto sleeps_of_push = [&](const std::function<void()>& in_first) {
        const auto self = std::this_thread::get_id();
        int n = 0;
        zr::shim::set_sleep_hook([&, self] {
            if (std::this_thread::get_id() != self) return;
            if (n++ == 0 && in_first) in_first();
        });
        zr::sim::mux_hand_frame(fcn_tcc_dec_push, 0, a.pic());
        zr::shim::set_sleep_hook({});
        return n;
    };
    EXPECT_EQ(sleeps_of_push({}), 0);  // one complete slot: no wait
    // The second complete slot makes the decoder wait: bounded when nothing changes, by time
    // (a lower bound holds on a busy machine too)...
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_GT(sleeps_of_push({}), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    // ...not by a number of sleeps: once the deadline has passed the wait ends...
    WRITE_ONCE(zr_mux.mux_queueing_valid, 1);  // one slot composed meanwhile
    EXPECT_EQ(
        sleeps_of_push([] { zr::shim::advance_jiffies(msecs_to_jiffies(MUX_DEC_WAIT_MS) + 1); }),
        1);
    // ...and it is over as soon as playback ends.
    WRITE_ONCE(zr_mux.mux_queueing_valid, 1);
    EXPECT_EQ(sleeps_of_push([] {
                  mux_pipeline_lock();  // as the command that leaves playback
                  WRITE_ONCE(zr_mux.mux_dec_mode, 0);
                  mux_pipeline_unlock();
              }),
              1);
}

TEST_F(MuxSoc, ReducedImagesMatchAReferenceDownscale) {
    const Frame front = make_frame(800, 480, 4), rear = make_frame(720, 480, 5);
    auto* region = static_cast<uint8_t*>(
        dev_mmap(nullptr, ZR_MUX_REGION_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    ASSERT_NE(region, MAP_FAILED);
    layout(ZR_MUX_MODE_PIP, 2, 1, 400, 240, 400, 240);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_LCD_ONOFF, 1), 0);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0);
    auto wait_flag = [&](unsigned get) {
        int v = 0;
        for (int i = 0; i < 300; i++) {
            push(1, rear);
            push(2, front);
            zr::soc::vsync_step();
            if (ioc(get, &v) == 0 && v == 1) return true;
        }
        return false;
    };
    // Channel 1's motion image lies alone in the second half.
    ASSERT_TRUE(wait_flag(IOCTL_GET_MUX_MOTION1_READY));
    write_bytes(tmp_ + "/rear.yuv", rear.data.data(), rear.data.size());
    ffmpeg("-f rawvideo -pix_fmt yuv420p -s 720x480 -i " + tmp_ +
           "/rear.yuv -vf scale=160:120:flags=bilinear -f rawvideo " + tmp_ + "/m1.yuv");
    auto ref = read_bytes(tmp_ + "/m1.yuv");
    ASSERT_EQ(ref.size(), 160u * 120 * 3 / 2);
    EXPECT_GT(psnr(ref.data(), region + ZR_MUX_REGION_HALF, ref.size()), 30.0);

    // The lane image takes the start of the region once the motion image there is unread.
    ASSERT_TRUE(wait_flag(IOCTL_GET_MUX_ALGO_READY));
    int motion0 = -1;
    ASSERT_EQ(ioc(IOCTL_GET_MUX_MOTION0_READY, &motion0), 0);
    EXPECT_EQ(motion0, 0);  // withdrawn before being overwritten
    write_bytes(tmp_ + "/front.yuv", front.data.data(), front.data.size());
    ffmpeg("-f rawvideo -pix_fmt yuv420p -s 800x480 -i " + tmp_ +
           "/front.yuv -vf scale=400:240:flags=bilinear -f rawvideo " + tmp_ + "/lane.yuv");
    ref = read_bytes(tmp_ + "/lane.yuv");
    ASSERT_EQ(ref.size(), 400u * 240 * 3 / 2);
    EXPECT_GT(psnr(ref.data(), region, ref.size()), 30.0);
    // While the lane reader takes its images, the motion image of channel 2 stays out.
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(ioc(IOCTL_CLR_MUX_ALGO_READY), 0);
        ASSERT_TRUE(wait_flag(IOCTL_GET_MUX_ALGO_READY));
        ASSERT_EQ(ioc(IOCTL_GET_MUX_MOTION0_READY, &motion0), 0);
        EXPECT_EQ(motion0, 0);
    }
    dev_munmap(region, ZR_MUX_REGION_SIZE);
}

}  // namespace
