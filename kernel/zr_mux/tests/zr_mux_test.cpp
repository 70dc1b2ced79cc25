// zr_mux_drv compiled against the user-space kernel shim: load and unload, the three entry
// points besides the ioctl table, the ioctl table itself and the shared-region mapping.
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "sim_device.h"
#include "wait_until.h"
#include "zr_mux.h"
#include "zr_platform_log.h"
#include "zr_shim.h"
#include "zr_shim_kernel.h"

namespace {

using namespace zr::shim;
using zr::testing::wait_until;

// Module state the test sets or reads while the module's threads run: with the pipeline
// locked, as the module's own commands change it.
struct PipelineLocked {
    // Holds the pipeline until the enclosing scope ends, so tests open an inner brace block where
    // the lock must be free again before the next command or push.
    PipelineLocked() { mux_pipeline_lock(); }
    ~PipelineLocked() { mux_pipeline_unlock(); }
};

// Compares whole recorded lines, so the argument text must match to the last digit. The record
// spans everything since the last clear_platform_calls(), which is why tests that look for a call
// made by one command clear it first.
bool has_call(const std::string& call) {
    auto calls = platform_calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class Mux : public ::testing::Test {
  protected:
    // A failed ASSERT here skips the test body but not TearDown, and fd_ is then still -1, so
    // nothing is closed that was not opened. The node is opened last because it exists only after
    // a successful load.
    void SetUp() override {
        ASSERT_EQ(load_module(), 0) << log_text();
        // The composition thread's start line would otherwise land in a test's log.
        ASSERT_TRUE(wait_until([] { return log_count("Queueing Loop - START!!") > 0; }, 5000, 1))
            << log_text();
        fd_ = dev_open("/dev/zr_mux", O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        // The descriptor goes before the module. A negative fd_ means that the open did not happen
        // or that the test has closed it itself.
        if (fd_ >= 0) dev_close(fd_);
        if (loaded_) unload_module();
    }
    // Failure shows as -1 with the reason in errno, so tests zero errno before a call whose error
    // code they check.
    int ioc(unsigned cmd, void* arg = nullptr) { return dev_ioctl(fd_, cmd, arg); }
    // The command gets the address of this function's own copy of `v`, so anything it writes back
    // is lost. Commands that report a value go through ioc() with the test's own variable.
    int ioc_int(unsigned cmd, int v) { return ioc(cmd, &v); }
    // Switches the pipeline on, as the recorder does after its set-up.
    void display_on() { ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 0), 0); }

    int fd_ = -1;
    bool loaded_ = true;
};

// ---- load and unload ----

TEST_F(Mux, LoadSetsTheDefaultState) {
    // A reference to the live state, not a copy: the wait for the refresh request below has to see
    // the composition thread's change.
    const zr_mux_state& s = zr_mux;
    EXPECT_EQ(log_count("### ZR MUX Driver Ver 2.4.2 2014-03-24 ###\n"), 1u);
    EXPECT_EQ(s.mux_disp.mode, ZR_MUX_MODE_FULL);
    EXPECT_EQ(s.mux_disp.ch[0], 0);
    EXPECT_EQ(s.mux_disp.ch[1], 1);
    EXPECT_EQ(std::vector<int>(s.mux_disp.pip, s.mux_disp.pip + 4),
              (std::vector<int>{400, 240, 400, 240}));
    EXPECT_EQ(s.lcd.on, 1);
    EXPECT_EQ(s.lcd.disp, 0);
    EXPECT_EQ(s.lcd.fmt, 24);
    EXPECT_EQ(s.lcd.width, 800u);
    EXPECT_EQ(s.lcd.height, 480u);
    EXPECT_EQ(s.cvbs.on, 0);
    EXPECT_EQ(s.cvbs.disp, 1);
    EXPECT_EQ(s.cvbs.width, 720u);
    EXPECT_EQ(s.cvbs.height, 576u);
    EXPECT_EQ(s.mux_zoom.on, 0u);
    EXPECT_EQ(s.mux_zoom.w, 400);
    EXPECT_EQ(s.mux_full.h, 240);
    EXPECT_EQ(s.mux_rotation, 3u);
    EXPECT_EQ(s.mux_onoff, 0u);
    EXPECT_EQ(s.mux_fps, 30);
    EXPECT_EQ(s.jpeg_snap_in.w, 800);
    EXPECT_EQ(s.jpeg_snap_out.h, 480);
    EXPECT_EQ(s.gui_rect.w, 800);
    // The load's refresh request is served by the composition thread right away.
    EXPECT_TRUE(wait_until([&] { return READ_ONCE(s.fbrefresh_req) == 0; }, 5000, 1));
    EXPECT_EQ(s.fbrefresh_auto, 0u);
    EXPECT_EQ(s.algo_bottom_line, 272);
    EXPECT_EQ(s.debug_msg, 1);
    // fb_video holds 6 * 800 * 480 = 2,304,000 bytes, three steps of 768,000. Entry 1 starts at
    // 1,536,000 and ends with the region, while entry 2 starts at 768,000, so the entries are not
    // in address order.
    EXPECT_EQ(s.fb_video_pbuf[1], s.fb_video_pbuf[0] + 4 * 800 * 480);
    EXPECT_EQ(s.fb_video_pbuf[2], s.fb_video_pbuf[0] + 2 * 800 * 480);
    // Six buffers of 622,080 bytes fill fb_scale exactly: entry 5 starts at 3,110,400 and ends at
    // 3,732,480.
    EXPECT_EQ(s.fb_scaler_pbuf[5], s.fb_scaler_pbuf[0] + 5 * 622080);
    EXPECT_TRUE(zr::sim::device_registered("/dev/zr_mux"));
    EXPECT_TRUE(zr::sim::device_registered("/dev/fbrefresh"));
    EXPECT_TRUE(zr::sim::device_registered("/proc/mux_message"));
    // The one armed timer is the statistics timer, which stays armed from load to unload.
    EXPECT_EQ(armed_timers(), 1u);
}

TEST_F(Mux, LoadPointsTheLiveAndDecoderHooksAtThePushQueue) {
    // All four live hooks share one function, so the channel has to come from the frame descriptor
    // and not from the hook it arrived through.
    for (auto h : {fcn_tcc_live_push0, fcn_tcc_live_push1, fcn_tcc_live_push2, fcn_tcc_live_push3})
        EXPECT_EQ(h, &mux_push_queue);
    // The decoder enters through a function of its own; that is what lets the module tell its
    // frames from those of a camera that also uses channel 0.
    EXPECT_EQ(fcn_tcc_dec_push, &mux_push_dec_queue);
    for (auto h : {fcn_tcc_jpeg_push0, fcn_tcc_jpeg_push1, fcn_tcc_jpeg_push2, fcn_tcc_jpeg_push3})
        EXPECT_EQ(h, nullptr);
}

TEST_F(Mux, UnloadRemovesEverythingAndAllowsAReload) {
    dev_close(fd_);
    // Marks the descriptor as closed, so that TearDown does not close it a second time. The reload
    // further down leaves a loaded module for TearDown to unload.
    fd_ = -1;
    unload_module();
    EXPECT_FALSE(zr::sim::device_registered("/dev/zr_mux"));
    EXPECT_FALSE(zr::sim::device_registered("/dev/fbrefresh"));
    EXPECT_FALSE(zr::sim::device_registered("/proc/mux_message"));
    EXPECT_EQ(fcn_tcc_live_push0, nullptr);
    EXPECT_EQ(armed_timers(), 0u);
    ASSERT_EQ(load_module(), 0);
    EXPECT_GE(dev_open("/dev/zr_mux", O_RDWR), 0);
}

// Position of the first event starting with `prefix` in `ev` (its size when none).
size_t first_of(const std::vector<std::string>& ev, const std::string& prefix) {
    // rfind with position 0 can match only at the start of the string, which makes it a
    // starts-with test. "register" therefore does not match "unregister /dev/zr_mux".
    for (size_t i = 0; i < ev.size(); i++)
        if (ev[i].rfind(prefix, 0) == 0) return i;
    // The size stands for "not found" and compares greater than every real position, so order
    // checks built on it need a separate count of the events that must exist.
    return ev.size();
}
size_t last_of(const std::vector<std::string>& ev, const std::string& prefix) {
    // Starts at the size, so a prefix that never occurs gives the same "not found" value as
    // first_of.
    size_t at = ev.size();
    for (size_t i = 0; i < ev.size(); i++)
        if (ev[i].rfind(prefix, 0) == 0) at = i;
    return at;
}

// No node leads into a module that is not fully set up: the nodes come after the threads at
// load and go before them at unload.
TEST(MuxLoad, NodesAreRegisteredLastAndRemovedFirst) {
    // Events pile up over loads, so the list is emptied before the load and again before the
    // unload; each half then sees only its own steps.
    clear_lifecycle_events();
    ASSERT_EQ(load_module(), 0);
    auto ev = lifecycle_events();
    ASSERT_EQ(std::count(ev.begin(), ev.end(), "register /dev/zr_mux"), 1);
    ASSERT_EQ(std::count(ev.begin(), ev.end(), "register /dev/fbrefresh"), 1);
    ASSERT_EQ(std::count(ev.begin(), ev.end(), "register /proc/mux_message"), 1);
    // With no "register" event first_of would give the size and this would pass for nothing, hence
    // the three counts asserted before it. With no "kthread_create" event last_of gives the size
    // and the check fails, as it should.
    EXPECT_LT(last_of(ev, "kthread_create"), first_of(ev, "register"));
    clear_lifecycle_events();
    unload_module();
    ev = lifecycle_events();
    // The whole string is compared here because a prefix match on "kthread_stop zr_mux_thread"
    // would also count zr_mux_thread2.
    ASSERT_EQ(std::count(ev.begin(), ev.end(), "kthread_stop zr_mux_thread"), 1);
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(),
                            [](const std::string& e) { return e.rfind("unregister", 0) == 0; }),
              3);
    // The last node must be gone before the first thread stops; otherwise a caller could still
    // enter through a node and wait for a thread that has ended.
    EXPECT_LT(last_of(ev, "unregister"), first_of(ev, "kthread_stop"));
}

TEST(MuxLoad, ParametersSizeEveryScreenQuantity) {
    // The parameters are set before the load because the load derives its sizes from them. 480 x
    // 800 covers the same 384,000 pixels as 800 x 480, so the default regions still suffice.
    ASSERT_TRUE(set_param("lcd_width", 480));
    ASSERT_TRUE(set_param("lcd_height", 800));
    ASSERT_EQ(load_module(), 0);
    // The default PIP window starts at the middle of the screen and is half of it each way: 480 /
    // 2 = 240 and 800 / 2 = 400, as position and again as size.
    EXPECT_EQ(std::vector<int>(zr_mux.mux_disp.pip, zr_mux.mux_disp.pip + 4),
              (std::vector<int>{240, 400, 240, 400}));
    EXPECT_EQ(zr_mux.lcd.width, 480u);
    EXPECT_EQ(zr_mux.lcd.height, 800u);
    EXPECT_EQ(zr_mux.mux_zoom.w, 240);
    EXPECT_EQ(zr_mux.jpeg_snap_in.h, 800);
    EXPECT_EQ(zr_mux.gui_rect.w, 480);
    EXPECT_EQ(zr_mux.fb_video_pbuf[2], zr_mux.fb_video_pbuf[0] + 2 * 480 * 800);
    unload_module();
}

TEST(MuxLoad, CvbsGuiPutsTheGuiOnTheTvAndDarkensTheLcd) {
    ASSERT_TRUE(set_param("cvbs_gui", 1));
    ASSERT_EQ(load_module(), 0);
    // No command has been sent at this point, so these calls come from the load itself. The 720 x
    // 576 below is the TV size the load sets by default.
    EXPECT_TRUE(has_call("VIOC_WMIX_SetChromaKey wmix1 1 1 255 0 255 248 252 248"));
    EXPECT_TRUE(has_call("VIOC_RDMA_SetImageSize rdma5 720 576"));
    EXPECT_TRUE(has_call("VIOC_RDMA_SetImageFormat rdma5 10"));
    EXPECT_TRUE(has_call("VIOC_DISP_TurnOff disp0"));
    unload_module();
}

// A failed load leaves no node, no hook, no timer and no thread behind, and a later load works.
void expect_failed_load_is_clean(int ret) {
    // The caller's load has already run when this is entered, since it is the argument; the checks
    // below look at what it left behind. The null hook at the end presumes that the hook was null
    // before the load.
    EXPECT_LT(ret, 0);
    EXPECT_FALSE(zr::sim::device_registered("/dev/zr_mux"));
    EXPECT_FALSE(zr::sim::device_registered("/dev/fbrefresh"));
    EXPECT_FALSE(zr::sim::device_registered("/proc/mux_message"));
    EXPECT_EQ(fcn_tcc_live_push0, nullptr);
    EXPECT_EQ(armed_timers(), 0u);
}

TEST(MuxLoad, AMissingOrShortRegionFailsTheLoad) {
    // Each region is tried once absent and once too short. For fb_g2d0 the full size is 8 * 800 *
    // 480 = 3,072,000 bytes and the short one 7 * 800 * 480 = 2,688,000.
    const struct {
        const char* name;
        size_t good, bad;
    } cases[] = {
        {"fb_video", 6 * 800 * 480, 0}, {"fb_video", 6 * 800 * 480, 6 * 800 * 480 - 4096},
        {"fb_scale", 6 * 622080, 0},    {"fb_scale", 6 * 622080, 6 * 622080 - 4096},
        {"fb_g2d0", 8 * 800 * 480, 0},  {"fb_g2d0", 8 * 800 * 480, 7 * 800 * 480},
        {"fb_jpeg", 3686400, 0},        {"fb_jpeg", 3686400, 3686400 - 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.bad));
        set_region(c.name, c.bad);
        expect_failed_load_is_clean(load_module());
        // Puts the working size back before the next case; otherwise the next load would fail
        // because of this region and say nothing about its own.
        set_region(c.name, c.good);
    }
    // After eight failed loads one more must succeed, which it could not if a failed load had kept
    // a node or a device number.
    ASSERT_EQ(load_module(), 0);
    unload_module();
}

TEST(MuxLoad, AThreadCreationFailureFailsTheLoad) {
    // Indexed by `nth`: when creation 0 fails no thread exists yet, and when creation 1 fails the
    // first thread is already running and has to be stopped again.
    const char* lines[] = {"unable to create thread!! - Mux processing",
                           "unable to create thread!! - Mux queueing"};
    for (int nth : {0, 1}) {
        SCOPED_TRACE(nth);
        clear_log();
        clear_lifecycle_events();
        // The fault strikes once and is then spent, so the load at the end needs no disarming. It
        // is armed just before the load, so the count starts with the module's first thread.
        fail_thread_creation(nth);
        expect_failed_load_is_clean(load_module());
        EXPECT_EQ(log_count(lines[nth]), 1u);
        // Not even for a moment: a node opened meanwhile would lead into freed code.
        const auto ev = lifecycle_events();
        // first_of gives the size when nothing matches, so this says that no node was registered
        // at any moment of the failed load, which a check of the final state could not show.
        EXPECT_EQ(first_of(ev, "register"), ev.size());
    }
    ASSERT_EQ(load_module(), 0);
    unload_module();
}

// The nodes come last: when the major is taken, the threads and the timer already started
// are stopped again.
TEST(MuxLoad, ATakenMajorFailsTheLoadAfterStartingTheThreads) {
    static const file_operations other{};
    // Takes minors 0 to 255 of the module's major under another name, so that the module's own
    // registration of that major is refused.
    ASSERT_EQ(__register_chrdev(ZR_MUX_MAJOR, 0, 256, "other", &other), 0);
    clear_lifecycle_events();
    expect_failed_load_is_clean(load_module());
    const auto ev = lifecycle_events();
    // Both threads were already started when the major was refused, so each must be stopped
    // exactly once on the way out.
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "kthread_stop zr_mux_thread"), 1);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "kthread_stop zr_mux_thread2"), 1);
    // Gives the major back, without which the load that follows would fail for the same reason.
    __unregister_chrdev(ZR_MUX_MAJOR, 0, 256, "other");
    ASSERT_EQ(load_module(), 0);
    unload_module();
}

TEST(MuxLoad, AnLcdSizeBeyondTheFrameBuffersFailsTheLoad) {
    // 1024 x 768 is 786,432 pixels. At the six bytes a pixel that fb_video provides for 800 x 480,
    // that would take 4,718,592 bytes, and the region has 2,304,000.
    set_param("lcd_width", 1024);
    set_param("lcd_height", 768);
    expect_failed_load_is_clean(load_module());
}

TEST(MuxLoad, UnloadRestoresTheHooksFoundAtLoad) {
    auto other = [](zr_frame_desc*) {};
    // Hooks set before the load belong to someone else: the load replaces them with its own
    // values, null for the JPEG ones, and the unload has to put them back.
    fcn_tcc_jpeg_push2 = other;
    fcn_tcc_live_push1 = other;
    ASSERT_EQ(load_module(), 0);
    EXPECT_EQ(fcn_tcc_jpeg_push2, nullptr);
    unload_module();
    // The unary plus turns the captureless lambda into a plain function pointer, so that both
    // sides of the comparison have the same type.
    EXPECT_EQ(fcn_tcc_jpeg_push2, +other);
    EXPECT_EQ(fcn_tcc_live_push1, +other);
    // This hook was null before the load, so restoring what was found means null here.
    EXPECT_EQ(fcn_tcc_live_push0, nullptr);
}

// ---- /proc/mux_message ----

TEST_F(Mux, ProcReadGivesTheUsageLineOnceHonouringTheOffset) {
    const std::string usage = "usage : echo e(enable)/d(disable) > /proc/mux_message\n";
    ASSERT_EQ(usage.size(), 54u);
    int p = dev_open("/proc/mux_message", O_RDWR);
    ASSERT_GE(p, 0);
    std::string got;
    // Shorter than the 54-byte line on purpose: seven reads give 7 bytes, the eighth gives 5 and
    // the ninth 0. A read that ignored the file offset would return the start again and the loop
    // would not end.
    char buf[7];
    ssize_t n;
    while ((n = dev_read(p, buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, usage);
    dev_close(p);
}

TEST_F(Mux, ProcWriteSwitchesTheDebugLines) {
    int p = dev_open("/proc/mux_message", O_RDWR);
    ASSERT_GE(p, 0);
    clear_log();
    // Only the first byte counts, and the whole length is reported as written. Switching off logs
    // nothing, while switching on logs one line.
    EXPECT_EQ(dev_write(p, "dxx", 3), 3);
    EXPECT_EQ(zr_mux.debug_msg, 0);
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(dev_write(p, "e\n", 2), 2);
    EXPECT_EQ(zr_mux.debug_msg, 1);
    EXPECT_EQ(log_count("MUX : Setting Debug Mode to Enable\n"), 1u);
    // Sets the switch off first, so that a refused write that nevertheless enabled it would show
    // in the last check.
    zr_mux.debug_msg = 0;
    for (const char* bad : {"x", "E", "\n"}) {
        errno = 0;
        EXPECT_EQ(dev_write(p, bad, 1), -1);
        EXPECT_EQ(errno, EFAULT);
    }
    // Address 8 lies below the 64 KiB under which the shim fails user copies, so the write stops
    // before a byte has been looked at.
    EXPECT_EQ(dev_write(p, reinterpret_cast<const void*>(8), 1), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(zr_mux.debug_msg, 0);
    dev_close(p);
}

// ---- /dev/fbrefresh ----

TEST_F(Mux, FbrefreshRequestsARefreshAndSwitchesAutoRefresh) {
    clear_log();
    int f = dev_open("/dev/fbrefresh", O_RDWR);
    ASSERT_GE(f, 0);
    EXPECT_EQ(log_count("Open FB-Refresh Function\n"), 1u);
    // Clears what the load may have left, so that the 1 read below can only come from the write.
    WRITE_ONCE(zr_mux.fbrefresh_req, 0);
    std::vector<char> big(100000);
    // The written bytes do not matter, only that a write happened. The full count is returned, so
    // a caller that writes a whole screen does not go on with a remainder.
    EXPECT_EQ(dev_write(f, big.data(), big.size()), 100000);
    EXPECT_EQ(READ_ONCE(zr_mux.fbrefresh_req), 1u);
    EXPECT_EQ(dev_ioctl(f, IOCTL_FBREFRESH_AUTO_ON, nullptr), 0);
    EXPECT_EQ(zr_mux.fbrefresh_auto, 1u);
    // An unknown command on this node succeeds and leaves the auto-refresh switch as it was,
    // unlike a known one.
    EXPECT_EQ(dev_ioctl(f, 0x1234, nullptr), 0);
    EXPECT_EQ(zr_mux.fbrefresh_auto, 1u);
    EXPECT_EQ(dev_ioctl(f, IOCTL_FBREFRESH_AUTO_OFF, nullptr), 0);
    EXPECT_EQ(zr_mux.fbrefresh_auto, 0u);
    dev_close(f);
}

// ---- statistics timer ----

TEST_F(Mux, TimerLogsTheCountersZeroesThemAndReArms) {
    set_timers_manual(true);  // the second's own expiry would race the counters set here
    // Runs with the lines on and off, because the counters must be zeroed and the timer armed
    // again even when nothing is logged.
    for (int debug : {1, 0}) {
        SCOPED_TRACE(debug);
        zr_mux.debug_msg = debug;
        zr_mux.mux_disp.ch[0] = 2;
        zr_mux.mux_cnt[0] = 30;
        zr_mux.mux_cnt[1] = 29;
        zr_mux.mux_pop[0] = 28;
        zr_mux.mux_pop[1] = 7;
        zr_mux.mux_vsync = 61;
        clear_log();
        fire_timers();
        // The channel in the line is the main one, set to 2 above. Counts are padded to two
        // places, which is why 7 appears as "[ 7]".
        EXPECT_EQ(log_text(), debug ? "MUX : CH(2) C[30][29], P[28][ 7], V[61]\n" : "");
        EXPECT_EQ(zr_mux.mux_cnt[0] + zr_mux.mux_cnt[1] + zr_mux.mux_pop[0] + zr_mux.mux_pop[1] +
                      zr_mux.mux_vsync,
                  0u);
        // One armed timer after the callback means that it armed itself again; otherwise the
        // statistics would stop after the first second.
        EXPECT_EQ(armed_timers(), 1u);
    }
    // Lets timers fall due by themselves again before the fixture unloads the module.
    set_timers_manual(false);
}

// ---- ioctl table ----

// Holds chosen threads in their next msleep or usleep_range until they are let go.
class SleepGate {
  public:
    // The hook runs on whichever thread is about to sleep. A chosen thread records its arrival and
    // waits on the condition variable, which frees the mutex, so that the test thread can look at
    // the state and release it.
    SleepGate() {
        set_sleep_hook([this] {
            std::unique_lock<std::mutex> lk(mu_);
            const auto self = std::this_thread::get_id();
            // Threads that were not chosen, such as the module's own, go straight on to their
            // sleep.
            if (!held_.count(self)) return;
            arrived_.insert(self);
            // One condition variable serves both the test waiting for an arrival and the held
            // threads waiting for their release. Every change therefore wakes all waiters, and
            // each tests its own condition again.
            cv_.notify_all();
            cv_.wait(lk, [&] { return !held_.count(self); });
        });
    }
    // The hook uses this object's members, so every held thread must be released and joined before
    // the gate goes out of scope.
    ~SleepGate() { set_sleep_hook({}); }
    // Threads call this before what should stop in its sleep.
    void hold_me() {
        std::lock_guard<std::mutex> lk(mu_);
        held_.insert(std::this_thread::get_id());
    }
    // Waits until `t` sleeps at the gate (false after 5 s).
    bool arrived(std::thread::id t) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return arrived_.count(t) > 0; });
    }
    // Erases both entries, so later sleeps of the same thread pass through and a new hold needs a
    // fresh arrival.
    void release(std::thread::id t) {
        std::lock_guard<std::mutex> lk(mu_);
        held_.erase(t);
        arrived_.erase(t);
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::thread::id> held_, arrived_;
};

TEST_F(Mux, CommandsPauseThePipelineAndRestoreIt) {
    display_on();
    {
        SleepGate gate;  // the command's first sleep is its pause
        // Written by the command's thread and read only after join(), so it needs no lock.
        std::chrono::steady_clock::duration took{};
        std::thread cmd([&] {
            gate.hold_me();
            zr_mux_zoom z{{0, 0, 100, 100}, {0, 0, 200, 200}};
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(ioc(IOCTL_SET_MUX_ZOOM, &z), 0);
            took = std::chrono::steady_clock::now() - t0;
        });
        ASSERT_TRUE(gate.arrived(cmd.get_id()));
        // The thread is known to be inside its pause here, so the pipeline must read as off
        // although nobody sent a stop.
        EXPECT_EQ(READ_ONCE(zr_mux.mux_onoff), 0u);
        gate.release(cmd.get_id());
        cmd.join();
        // The hook runs before the sleep itself, so the full pause comes on top of the time spent
        // at the gate and the lower bound holds however quickly the gate opens.
        EXPECT_GE(took, std::chrono::milliseconds(MUX_PAUSE_MS));
    }
    EXPECT_EQ(zr_mux.mux_onoff, 1u);
    // A paused pipeline stays paused.
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, 1), 0);
    // The command pauses and resumes like the others, but what it resumes is the state it found,
    // which was off.
    EXPECT_EQ(ioc(IOCTL_SET_MUX_ZOOMOUT), 0);
    EXPECT_EQ(zr_mux.mux_onoff, 0u);
}

// Two pausing commands from two threads: the one that ends last must not restore the "off"
// the other one left while it paused. A display switch during a pause is what comes back.
TEST_F(Mux, OverlappingPausesNest) {
    const struct {
        const char* name;
        int stop_meanwhile;  // -1: none, else the 0x301 value sent while both pause
        uint32_t after;
    } cases[] = {{"plain", -1, 1}, {"stopped meanwhile", 1, 0}, {"started meanwhile", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value 1 stops and 0 starts. "Started meanwhile" has to begin stopped, so that the
        // start sent during the pauses makes a difference; the other two begin running.
        ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, c.stop_meanwhile == 0 ? 1 : 0), 0);
        SleepGate gate;
        std::thread::id a_id, b_id;
        zr_mux_layout l{0, {2, 1}, 0, 400, 240, 400, 240};
        zr_mux_zoom z{{0, 0, 0, 0}, {0, 0, 0, 0}};
        std::thread a([&] {
            gate.hold_me();
            EXPECT_EQ(ioc(IOCTL_SET_MUX_DISP, &l), 0);
        });
        a_id = a.get_id();
        // Thread `a` must be inside its pause before `b` starts, and `b` before the checks go on.
        // That fixes the order of the overlap instead of leaving it to the scheduler.
        ASSERT_TRUE(gate.arrived(a_id));
        std::thread b([&] {
            gate.hold_me();
            EXPECT_EQ(ioc(IOCTL_SET_MUX_ZOOM, &z), 0);
        });
        b_id = b.get_id();
        ASSERT_TRUE(gate.arrived(b_id));
        EXPECT_EQ(zr_mux.mux_onoff, 0u);
        if (c.stop_meanwhile >= 0) {
            // The switch comes from the test thread, which the gate does not hold. It changes what
            // the last pause restores, not the present state: with a stop, the pipeline stays at 0
            // after both threads end.
            ASSERT_EQ(ioc_int(IOCTL_SET_MUX_STOP, c.stop_meanwhile), 0);
            EXPECT_EQ(zr_mux.mux_onoff, 0u);  // still paused
        }
        gate.release(a_id);  // the first pause ends while the second goes on
        a.join();
        EXPECT_EQ(zr_mux.mux_onoff, 0u);
        gate.release(b_id);
        b.join();
        // Only the end of the last pause brings the state back. In the "plain" case that is 1,
        // although `b` began its pause when the pipeline already read 0.
        EXPECT_EQ(zr_mux.mux_onoff, c.after);
    }
}

// On a 100 Hz tick 60 sleeps of 5 ms would last well over half a second: the wait for the
// composer ends at its 300 ms deadline.
TEST_F(Mux, GuiRotateGivesUpAtItsDeadline) {
    set_g2d_delay_ms(1500);  // the composer is held in the engine
    zr_mux_rect r{0, 0, 100, 100};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ioc(IOCTL_SET_MUX_GUI_ROTATE, &r), 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Takes the delay away before the checks and the unload, so that later engine requests finish
    // at once.
    set_g2d_delay_ms(0);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    // The bound lies well below the 1,500 ms the engine takes, so a call that waited for the
    // composer to finish would fail here.
    EXPECT_LT(took, std::chrono::milliseconds(700));
    EXPECT_EQ(log_count("IOCTL_SET_MUX_GUI_ROTATE Time out!!!!! 300ms over!!!\n"), 1u);
}

// A rectangle of up to a third of the screen is turned in place; a larger one is turned whole
// into the other GUI buffer, which is then shown.
TEST_F(Mux, GuiRotateTurnsTheWholeScreenAboveAThird) {
    // The screen has 384,000 pixels and a third of it is 128,000. 400 x 240 is 96,000 and 400 x
    // 320 is exactly 128,000, both turned in place; 400 x 322 is 128,800 and goes the other way.
    const struct {
        uint16_t w, h;
        bool whole;
    } cases[] = {{400, 240, false}, {400, 320, false}, {400, 322, true}, {800, 240, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const uint32_t index = zr_mux.gui_buf_index;
        // Drops the calls of the previous case, whose base address could otherwise be taken for
        // one of this case.
        clear_platform_calls();
        zr_mux_rect r{0, 0, c.w, c.h};
        ASSERT_EQ(ioc(IOCTL_SET_MUX_GUI_ROTATE, &r), 0);
        // Only entries 0 and 1 take turns as the shown buffer, so 1 - index names the other one.
        EXPECT_EQ(zr_mux.gui_buf_index, c.whole ? 1 - index : index);
        const uint32_t shown = zr_mux.fb_video_pbuf[zr_mux.gui_buf_index];
        char base[80];
        snprintf(base, sizeof base, "VIOC_RDMA_SetImageBase rdma0 %08x %08x %08x", shown, shown,
                 shown);
        // The layer's base address is programmed only when the shown buffer changes. After a turn
        // in place the same address stays valid and no such call may appear.
        EXPECT_EQ(has_call(base), c.whole);
    }
}

TEST_F(Mux, ZoomBlockRoundsSizesUpToEvenAndTurnsOffOnZeroSizes) {
    // Channel 2 is made the main one so that the redraw request has a bit of its own to show, 1 <<
    // 2.
    zr_mux.mux_disp.ch[0] = 2;
    // Frames queued on a stopped pipeline: the composition thread leaves the redraw request
    // alone, so the test reads it before the thread takes it.
    {
        PipelineLocked l;
        zr_mux.mux_queueing_valid = 1;
    }
    // Odd sizes grow by one: 301 x 201 becomes 302 x 202 and 399 x 239 becomes 400 x 240. The odd
    // positions 301 and 11 are kept as they are.
    zr_mux_zoom z{{301, 11, 301, 201}, {10, 20, 399, 239}};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_ZOOM, &z), 0);
    EXPECT_EQ(zr_mux.mux_zoom.on, 1u);
    EXPECT_EQ(zr_mux.mux_zoom.x, 301);
    EXPECT_EQ(zr_mux.mux_zoom.y, 11);
    EXPECT_EQ(zr_mux.mux_zoom.w, 302);
    EXPECT_EQ(zr_mux.mux_zoom.h, 202);
    EXPECT_EQ(zr_mux.mux_full.on, 1u);
    EXPECT_EQ(zr_mux.mux_full.w, 400);
    EXPECT_EQ(zr_mux.mux_full.h, 240);
    EXPECT_EQ(zr_mux.mux_redraw, 1u << 2);

    // Zero sizes switch both windows off, and the positions 5, 6, 7 and 8 sent with them are
    // dropped too, not stored.
    z = {{5, 6, 0, 0}, {7, 8, 0, 0}};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_ZOOM, &z), 0);
    EXPECT_EQ(zr_mux.mux_zoom.on, 0u);
    EXPECT_EQ(zr_mux.mux_zoom.x + zr_mux.mux_zoom.y + zr_mux.mux_zoom.w + zr_mux.mux_zoom.h, 0);
    EXPECT_EQ(zr_mux.mux_full.on, 0u);
    EXPECT_EQ(zr_mux.mux_full.x + zr_mux.mux_full.y, 0);
}

TEST_F(Mux, OutputWindowsAreClampedInsideTheOutputFrame) {
    // The frame is 800 x 480 here. From x = 700 only 100 columns are left and from y = 470 only 10
    // rows, so 301 x 100 becomes 100 x 10.
    zr_mux_zoom z{{0, 0, 100, 100}, {700, 470, 301, 100}};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_ZOOM, &z), 0);
    EXPECT_EQ(zr_mux.mux_full.x, 700);
    EXPECT_EQ(zr_mux.mux_full.w, 100);
    EXPECT_EQ(zr_mux.mux_full.h, 10);

    // A start beyond the right edge is pulled back to 798, which leaves a window of two columns,
    // the smallest even width, instead of an empty one.
    zr_mux_rect full{900, 0, 20, 20};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_DISP_FULL, &full), 0);
    EXPECT_EQ(zr_mux.mux_full.x, 798);
    EXPECT_EQ(zr_mux.mux_full.w, 2);

    // 600 + 302 passes 800 and 400 + 102 passes 480, so the PIP window shrinks to 200 x 80 while
    // its position stays.
    zr_mux_rect pip{600, 400, 301, 101};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_DISP_PIP, &pip), 0);
    EXPECT_EQ(std::vector<int>(zr_mux.mux_disp.pip, zr_mux.mux_disp.pip + 4),
              (std::vector<int>{600, 400, 200, 80}));
}

TEST_F(Mux, RectangleCommandsRoundSizesUpToEven) {
    zr_mux_rect r{10, 20, 301, 199};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_DISP_FULL, &r), 0);
    EXPECT_EQ(zr_mux.mux_full.on, 1u);
    EXPECT_EQ(zr_mux.mux_full.x, 10);
    EXPECT_EQ(zr_mux.mux_full.w, 302);
    EXPECT_EQ(zr_mux.mux_full.h, 200);
    // The logged sizes are the rounded ones that took effect, not the 301 x 199 the caller sent.
    EXPECT_EQ(log_count("MUX-DEBUG : Display FULL = 10,20 -> 302 x 200\n"), 1u);
    ASSERT_EQ(ioc(IOCTL_SET_MUX_DISP_PIP, &r), 0);
    EXPECT_EQ(std::vector<int>(zr_mux.mux_disp.pip, zr_mux.mux_disp.pip + 4),
              (std::vector<int>{10, 20, 302, 200}));
    EXPECT_EQ(log_count("MUX-DEBUG : Display PIP  = 10,20 -> 302 x 200\n"), 1u);
}

TEST_F(Mux, LayoutSetsChannelsRotationAndMirror) {
    // The mirror is set in one case only: full-screen mode with channel 1 as the main picture. The
    // same channel in PIP mode, or channel 2 or 0 as main, leaves it off.
    const struct {
        uint8_t mode, main, pip;
        uint32_t flip;
    } cases[] = {{0, 1, 2, 1}, {0, 2, 1, 0}, {1, 1, 2, 0}, {1, 2, 1, 0}, {0, 0, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.main));
        // Starts each case from the load's value, so that the rotation of 1 checked below must
        // come from this very command.
        zr_mux.mux_rotation = 3;
        zr_mux_layout l{c.mode, {c.main, c.pip}, 0, 500, 300, 201, 121};
        ASSERT_EQ(ioc(IOCTL_SET_MUX_DISP, &l), 0);
        EXPECT_EQ(zr_mux.mux_disp.mode, c.mode);
        EXPECT_EQ(zr_mux.mux_disp.ch[0], c.main);
        EXPECT_EQ(zr_mux.mux_disp.ch[1], c.pip);
        EXPECT_EQ(std::vector<int>(zr_mux.mux_disp.pip, zr_mux.mux_disp.pip + 4),
                  (std::vector<int>{500, 300, 202, 122}));
        EXPECT_EQ(zr_mux.mux_rotation, 1u);
        EXPECT_EQ(zr_mux.mux_flip_mode, c.flip);
    }
    EXPECT_GE(log_count("MUX-DEBUG : mux_disp.mode = PIP\n"), 1u);
    EXPECT_GE(log_count("MUX-DEBUG : mux_disp.ch = 1, 2\n"), 1u);
    EXPECT_GE(log_count("MUX-DEBUG : mux_disp.pip = 500,300 -> 202 x 122\n"), 1u);
}

TEST_F(Mux, LayoutRefusesUnknownModesAndChannels) {
    // One value out of range in each: mode 2, main channel 4 and PIP channel 200. The other fields
    // are valid, so each refusal has a single cause.
    const zr_mux_layout bad[] = {
        {2, {0, 1}, 0, 0, 0, 10, 10}, {0, {4, 1}, 0, 0, 0, 10, 10}, {1, {0, 200}, 0, 0, 0, 10, 10}};
    for (const auto& l0 : bad) {
        zr_mux_layout l = l0;
        errno = 0;
        EXPECT_EQ(ioc(IOCTL_SET_MUX_DISP, &l), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // A refusal leaves the layout whole, and also the rotation, which an accepted layout would
    // have changed to 1.
    EXPECT_EQ(zr_mux.mux_disp.mode, 0);
    EXPECT_EQ(zr_mux.mux_disp.ch[0], 0);
    EXPECT_EQ(zr_mux.mux_disp.ch[1], 1);
    EXPECT_EQ(zr_mux.mux_rotation, 3u);
}

TEST_F(Mux, SourceSwitchesResetTheRings) {
    // Gives every ring field a value other than zero, so that `clean` can tell a reset from a
    // field that was zero anyway. Both take the pipeline lock because the module's threads use
    // these fields.
    auto dirty = [] {
        PipelineLocked l;
        zr_mux.mux_queueing_push = 3;
        zr_mux.mux_queueing_valid = 2;
        zr_mux.mux_queueing_mask = 4;
        zr_mux.mux_disp_out.push = 2;
        atomic_set(&zr_mux.mux_disp_out.valid, 2);
        zr_mux.disp_vsync_cnt = 9;
    };
    auto clean = [] {
        PipelineLocked l;
        return zr_mux.mux_queueing_push == 0 && zr_mux.mux_queueing_valid == 0 &&
               zr_mux.mux_queueing_mask == 0 && zr_mux.mux_disp_out.push == 0 &&
               atomic_read(&zr_mux.mux_disp_out.valid) == 0 && zr_mux.disp_vsync_cnt == 0;
    };
    zr_mux.mux_disp.ch[0] = 2;
    zr_mux.mux_disp.mode = 1;
    // 15 tells the two switches apart: going to the decoder keeps the frame rate, while going back
    // to live sets it to 30.
    zr_mux.mux_fps = 15;
    dirty();
    // With the debug lines off the command's line must still appear, so that line does not depend
    // on the switch.
    zr_mux.debug_msg = 0;
    clear_log();
    ASSERT_EQ(ioc(IOCTL_SET_MUX_DEC), 0);
    EXPECT_TRUE(clean());
    EXPECT_EQ(zr_mux.mux_dec_mode, 1u);
    EXPECT_EQ(zr_mux.mux_disp.ch[0], 0);
    EXPECT_EQ(zr_mux.mux_disp.mode, 0);
    EXPECT_EQ(zr_mux.mux_fps, 15);
    EXPECT_EQ(log_count("IOCTL_SET_MUX_DEC\n"), 1u);
    dirty();
    ASSERT_EQ(ioc(IOCTL_SET_MUX_LIVE), 0);
    EXPECT_TRUE(clean());
    EXPECT_EQ(zr_mux.mux_dec_mode, 0u);
    EXPECT_EQ(zr_mux.mux_fps, 30);
}

TEST_F(Mux, IntCommandsSetTheirFields) {
    // The cases run in order on one module. The debug switch goes off half-way, and the two algo
    // lines after it are still expected, so they do not depend on it. A null `line` means that the
    // log is not checked.
    const struct {
        unsigned cmd;
        int value;
        std::function<bool()> holds;
        const char* line;
    } cases[] = {
        {IOCTL_SET_MUX_FPS, 15, [] { return zr_mux.mux_fps == 15; }, "IOCTL_SET_MUX_FPS = 15fps\n"},
        {IOCTL_SET_MUX_STOP, 1, [] { return zr_mux.mux_onoff == 0; }, nullptr},
        {IOCTL_SET_MUX_STOP, 0, [] { return zr_mux.mux_onoff == 1; }, nullptr},
        {IOCTL_SET_MUX_ROTATE, 2, [] { return zr_mux.mux_rotation == 2; }, "ROTATE 180\n"},
        {IOCTL_SET_MUX_ROTATE, 7, [] { return zr_mux.mux_rotation == 7; },
         "IOCTL_SET_MUX_ROTATE = 7\n"},
        {IOCTL_SET_MUX_DEBUG_MSG, 0, [] { return zr_mux.debug_msg == 0; },
         "IOCTL_SET_MUX_DEBUG_MSG = OFF\n"},
        {IOCTL_SET_MUX_ALGO_TOP, 33, [] { return zr_mux.algo_top_line == 33; },
         "algo_top_line = 33\n"},
        {IOCTL_SET_MUX_ALGO_BOTTOM, 250, [] { return zr_mux.algo_bottom_line == 250; },
         "algo_bottom_line = 250\n"},
        {IOCTL_SET_MUX_JPEG_REQ, 0, [] { return READ_ONCE(zr_mux.jpeg_snap_req) == 1; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        clear_log();
        EXPECT_EQ(ioc_int(c.cmd, c.value), 0);
        EXPECT_TRUE(c.holds());
        if (c.line) {
            EXPECT_EQ(log_count(c.line), 1u) << log_text();
        }
    }
}

TEST_F(Mux, ReadyFlagsAreReadAndReleasedPerImage) {
    // The numbers are crossed: the MOTION0 commands work on motion_ready[1] and the MOTION1
    // commands on motion_ready[0].
    const struct {
        unsigned get, clr;
        uint32_t* flag;
    } cases[] = {
        {IOCTL_GET_MUX_ALGO_READY, IOCTL_CLR_MUX_ALGO_READY, &zr_mux.algo_ready},
        {IOCTL_GET_MUX_MOTION0_READY, IOCTL_CLR_MUX_MOTION0_READY, &zr_mux.motion_ready[1]},
        {IOCTL_GET_MUX_MOTION1_READY, IOCTL_CLR_MUX_MOTION1_READY, &zr_mux.motion_ready[0]}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.get);
        // Starts at 7 so that the 0 read back must have been written by the command. Reading
        // leaves the flag set; only the matching clear command takes it down.
        int v = 7;
        EXPECT_EQ(ioc(c.get, &v), 0);
        EXPECT_EQ(v, 0);
        *c.flag = 1;
        EXPECT_EQ(ioc(c.get, &v), 0);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(ioc(c.clr), 0);
        EXPECT_EQ(*c.flag, 0u);
    }
}

TEST_F(Mux, SnapshotDoneMaskIsClearedOnlyWhenTheCallerHasSeenIt) {
    // The caller passes in the mask it has already seen. 4 differs from 5, so the first call
    // reports 5 and keeps it; the second passes 5, which matches, and the mask is cleared.
    zr_mux.jpeg_done_mask = 5;
    int v = 4;
    EXPECT_EQ(ioc(IOCTL_GET_MUX_JPEG_DONE, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(zr_mux.jpeg_done_mask, 5u);
    EXPECT_EQ(ioc(IOCTL_GET_MUX_JPEG_DONE, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(zr_mux.jpeg_done_mask, 0u);

    // The composer would take the request and end it meanwhile (100 ms on an idle machine).
    PipelineLocked l;
    WRITE_ONCE(zr_mux.jpeg_snap_req, 1);
    // The answer runs against the command's name: 0 while a snapshot request is pending and 1 once
    // none is.
    EXPECT_EQ(ioc(IOCTL_GET_MUX_JPEG_BUSY, &v), 0);
    EXPECT_EQ(v, 0);
    WRITE_ONCE(zr_mux.jpeg_snap_req, 0);
    EXPECT_EQ(ioc(IOCTL_GET_MUX_JPEG_BUSY, &v), 0);
    EXPECT_EQ(v, 1);
}

TEST_F(Mux, SnapshotSizeMustFitItsHalfOfTheRegion) {
    // The position 99,99 of the output rectangle is dropped, since the picture is stored from the
    // start of its buffer. The input rectangle keeps its position.
    zr_mux_zoom z{{10, 20, 640, 360}, {99, 99, 1280, 720}};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_JPEG_SIZE, &z), 0);
    EXPECT_EQ(zr_mux.jpeg_snap_in.x, 10);
    EXPECT_EQ(zr_mux.jpeg_snap_in.h, 360);
    EXPECT_EQ(zr_mux.jpeg_snap_out.x, 0);
    EXPECT_EQ(zr_mux.jpeg_snap_out.y, 0);
    EXPECT_EQ(zr_mux.jpeg_snap_out.w, 1280);
    EXPECT_EQ(zr_mux.jpeg_snap_out.h, 720);
    // At one and a half bytes a pixel this needs 3,110,400 bytes, against 1,382,400 for 1280 x
    // 720. The refusal must leave the earlier size in place.
    z.out = {0, 0, 1920, 1080};
    errno = 0;
    EXPECT_EQ(ioc(IOCTL_SET_MUX_JPEG_SIZE, &z), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(zr_mux.jpeg_snap_out.w, 1280);
}

TEST_F(Mux, ResolutionCommands) {
    // The odd first value shows that the command makes nothing of that field. The height picks the
    // frame rate: 576 lines give 25 and 480 lines give 30.
    zr_mux_res r{0xdeadbeef, 720, 576};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_CVBS_RES, &r), 0);
    EXPECT_EQ(zr_mux.cvbs.width, 720u);
    EXPECT_EQ(zr_mux.mux_fps, 25);
    EXPECT_EQ(log_count("IOCTL_SET_MUX_CVBS_RES = 720x576\n"), 1u);
    r = {0, 720, 480};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_CVBS_RES, &r), 0);
    EXPECT_EQ(zr_mux.cvbs.height, 480u);
    EXPECT_EQ(zr_mux.mux_fps, 30);
    r = {0, 480, 800};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_LCD_RES, &r), 0);
    EXPECT_EQ(zr_mux.lcd.width, 480u);
    EXPECT_EQ(zr_mux.lcd.height, 800u);
    EXPECT_EQ(log_count("####################IOCTL_SET_MUX_LCD_RES lcd.height = 800\n"), 1u);

    // Each has a zero side or is too large. 1024 x 400 would need only 614,400 bytes of a
    // 622,080-byte output buffer, but its 409,600 pixels are more than the 384,000 of the default
    // screen.
    const std::pair<unsigned, zr_mux_res> bad[] = {{IOCTL_SET_MUX_CVBS_RES, {0, 1920, 1080}},
                                                   {IOCTL_SET_MUX_CVBS_RES, {0, 0, 576}},
                                                   {IOCTL_SET_MUX_LCD_RES, {0, 800, 0}},
                                                   {IOCTL_SET_MUX_LCD_RES, {0, 1024, 400}}};
    for (auto [cmd, res] : bad) {
        errno = 0;
        EXPECT_EQ(ioc(cmd, &res), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // The last accepted sizes, 720 and 480 wide, survive the four refusals.
    EXPECT_EQ(zr_mux.cvbs.width, 720u);
    EXPECT_EQ(zr_mux.lcd.width, 480u);
}

TEST_F(Mux, LcdOnProgramsTheVideoLayerForTheRotation) {
    // With rotation 1 the layer is programmed with the sides swapped, 480 x 800, and with rotation
    // 0 as 800 x 480.
    for (unsigned rot : {1u, 0u}) {
        SCOPED_TRACE(rot);
        zr_mux.mux_rotation = rot;
        // Frames waiting in the ring before the switch must be gone after it, which the zero below
        // confirms.
        WRITE_ONCE(zr_mux.mux_queueing_valid, 2);
        clear_platform_calls();
        ASSERT_EQ(ioc_int(IOCTL_SET_MUX_LCD_ONOFF, 1), 0);
        EXPECT_EQ(zr_mux.lcd.on, 1);
        EXPECT_EQ(zr_mux.cvbs.on, 0);
        EXPECT_EQ(zr_mux.mux_queueing_valid, 0u);
        EXPECT_TRUE(has_call("VIOC_WMIX_SetPosition wmix0 2 0 0"));
        EXPECT_TRUE(has_call(rot ? "VIOC_RDMA_SetImageSize rdma2 480 800"
                                 : "VIOC_RDMA_SetImageSize rdma2 800 480"));
        EXPECT_TRUE(has_call("VIOC_RDMA_SetImageY2REnable rdma2 1"));
    }
    clear_platform_calls();
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_LCD_ONOFF, 0), 0);
    EXPECT_EQ(zr_mux.lcd.on, 0);
    // The whole list is compared, so switching off must make exactly these two calls in this
    // order, the disable before the mixer update.
    EXPECT_EQ(platform_calls(), (std::vector<std::string>{"VIOC_RDMA_SetImageDisable rdma2",
                                                          "VIOC_WMIX_SetUpdate wmix0"}));
}

TEST_F(Mux, TvOnTakesTheDisplaySizeAndRefusesOneTooLarge) {
    // Set before the command, because switching the TV on asks display controller 1 for its size
    // and stores that in place of the 576 lines from the load.
    set_display_size(1, 720, 480);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_CVBS_ONOFF, 1), 0);
    EXPECT_EQ(zr_mux.cvbs.on, 1);
    // Only one output composes at a time: the TV going on takes the LCD off and disables its video
    // layer.
    EXPECT_EQ(zr_mux.lcd.on, 0);
    EXPECT_EQ(zr_mux.cvbs.height, 480u);
    EXPECT_TRUE(has_call("VIOC_RDMA_SetImageDisable rdma2"));
    EXPECT_TRUE(has_call("VIOC_RDMA_SetImageSize rdma6 720 480"));
    EXPECT_TRUE(has_call("VIOC_RDMA_SetImageIntl rdma6 0"));
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_CVBS_ONOFF, 0), 0);
    EXPECT_EQ(zr_mux.cvbs.on, 0);

    // The size is judged before anything is changed, so after the refusal the TV stays off and
    // keeps its 480 lines.
    set_display_size(1, 1920, 1080);
    errno = 0;
    EXPECT_EQ(ioc_int(IOCTL_SET_MUX_CVBS_ONOFF, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(zr_mux.cvbs.on, 0);
    EXPECT_EQ(zr_mux.cvbs.height, 480u);
}

TEST_F(Mux, DisplayOffPaintsTheComposedBuffersBlack) {
    // A filler that is neither of the two values of black, so that untouched bytes can be told
    // from painted ones.
    for (int i = 0; i < MUX_OUT_BUFS; i++) memset(zr_mux.fb_scaler_vbuf[i], 0x33, 622080);
    WRITE_ONCE(zr_mux.mux_queueing_valid, 1);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_DISP_ONOFF, 1), 0);
    EXPECT_EQ(zr_mux.mux_onoff, 1u);
    EXPECT_EQ(log_count("IOCTL_SET_MUX_DISP_ONOFF - DISP ON\n"), 1u);
    ASSERT_EQ(ioc_int(IOCTL_SET_MUX_DISP_ONOFF, 0), 0);
    EXPECT_EQ(zr_mux.mux_onoff, 0u);
    EXPECT_EQ(log_count("-> VIDEO BUFFER CLEAR.\n"), 1u);
    EXPECT_EQ(zr_mux.mux_queueing_valid, 0u);
    // One LCD frame is 384,000 bytes of brightness, painted 0, then 192,000 bytes of colour,
    // painted 128. Byte 576,000 is the first beyond it and keeps the filler, although the buffer
    // goes on to 622,080.
    const size_t s = 800 * 480;
    for (int i = 0; i < MUX_OUT_BUFS; i++) {
        const uint8_t* b = zr_mux.fb_scaler_vbuf[i];
        EXPECT_TRUE(std::all_of(b, b + s, [](uint8_t c) { return c == 0; }));
        EXPECT_TRUE(std::all_of(b + s, b + s + s / 2, [](uint8_t c) { return c == 128; }));
        EXPECT_EQ(b[s + s / 2], 0x33);
    }
}

TEST_F(Mux, GuiRotateStoresTheClampedRectangleAndWaitsForTheComposer) {
    // From x = 700 only 100 of the 200 columns fit on the 800-pixel screen; the height of 50 fits
    // and stays.
    zr_mux_rect r{700, 100, 200, 50};
    EXPECT_EQ(ioc(IOCTL_SET_MUX_GUI_ROTATE, &r), 0);
    // The module's composition thread took the request before the call returned.
    EXPECT_EQ(zr_mux.gui_rotate_req, 0u);
    EXPECT_EQ(zr_mux.gui_rect.x, 700);
    EXPECT_EQ(zr_mux.gui_rect.w, 100);
    EXPECT_EQ(zr_mux.gui_rect.h, 50);
    EXPECT_EQ(log_count("Time out"), 0u);
}

TEST_F(Mux, StillImageTakesSizesAndFillsAddressesFromTheMapping) {
    // The mapping comes first because the command derives the picture addresses from the region's
    // physical base and not from anything the caller passes.
    void* m =
        dev_mmap(nullptr, ZR_MUX_RECORDER_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    ASSERT_NE(m, MAP_FAILED);
    // A layout other than the default, so that the switch to channel 0 in full-screen mode can be
    // seen.
    zr_mux.mux_disp.ch[0] = 2;
    zr_mux.mux_disp.ch[1] = 1;
    zr_mux.mux_disp.mode = 1;
    zr_mux_jpeg j{};
    j.desc[0].width = 1280;
    j.desc[0].height = 720;
    j.desc[1].width = 640;
    j.desc[1].height = 480;
    ASSERT_EQ(ioc(IOCTL_SET_MUX_JPEG, &j), 0);
    EXPECT_EQ(zr_mux.mux_disp.ch[0], 0);
    EXPECT_EQ(zr_mux.mux_disp.mode, 0);
    const uint32_t base = zr_mux._mmap_phy_buf;
    EXPECT_EQ(zr_mux.jpeg_desc[0].y, base);
    // The planes follow one another: 1280 * 720 = 921,600 bytes of brightness, then a quarter of
    // that for u, so v starts at 1,152,000, five quarters in. The second picture is laid out the
    // same way from the half of the region.
    EXPECT_EQ(zr_mux.jpeg_desc[0].u, base + 1280 * 720);
    EXPECT_EQ(zr_mux.jpeg_desc[0].v, base + 1280 * 720 * 5 / 4);
    EXPECT_EQ(zr_mux.jpeg_desc[1].y, base + ZR_MUX_REGION_HALF);
    EXPECT_EQ(zr_mux.jpeg_desc[1].v, base + ZR_MUX_REGION_HALF + 640 * 480 * 5 / 4);

    // 1920 x 1088 would need 3,133,440 bytes for the second picture. The refusal keeps the
    // descriptor stored before, hence the width of 640.
    j.desc[1].width = 1920;
    j.desc[1].height = 1088;
    errno = 0;
    EXPECT_EQ(ioc(IOCTL_SET_MUX_JPEG, &j), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(zr_mux.jpeg_desc[1].width, 640u);
    dev_munmap(m, ZR_MUX_RECORDER_MAP_SIZE);
}

TEST_F(Mux, JpegZoomWithoutAStillImageComposesNothing) {
    zr_mux_zoom z{{0, 0, 100, 100}, {0, 0, 200, 200}};
    ASSERT_EQ(ioc(IOCTL_SET_MUX_JPEG_ZOOM, &z), 0);
    // The zoom is accepted and stored although there is no picture to apply it to; the call still
    // returns 0 and only the log tells.
    EXPECT_EQ(log_count("JPEG_IMAGE_BUFFER is NULL!!!!!\n"), 1u);
    EXPECT_EQ(zr_mux.mux_zoom.w, 100);
}

TEST_F(Mux, UnknownCommandsReturnZeroAndWriteNothing) {
    for (unsigned cmd : {0x402u, 0x900u, 0x901u, 0x902u}) {
        clear_log();
        // A marker value: it must come back unchanged, since an unknown command may not copy
        // anything out. Its number is logged in decimal, so 0x402 appears as 1026.
        int v = 0x55;
        EXPECT_EQ(ioc(cmd, &v), 0);
        EXPECT_EQ(v, 0x55);
        EXPECT_EQ(log_text(), "ZR_MUX[Err] : Unsupported ioctl[" + std::to_string(cmd) + "]!!!\n");
    }
    EXPECT_EQ(ioc(IOCTL_SET_MUX_NOP), 0);
}

TEST_F(Mux, ABadArgumentPointerFailsWithEfaultAndChangesNothing) {
    // Every command listed here reads or writes through its argument, so each has to notice the
    // bad address. The clear commands, which are called without one, are left out.
    const unsigned cmds[] = {
        IOCTL_SET_MUX_JPEG,        IOCTL_GET_MUX_JPEG_DONE,     IOCTL_SET_MUX_FPS,
        IOCTL_GET_MUX_JPEG_BUSY,   IOCTL_SET_MUX_JPEG_SIZE,     IOCTL_SET_MUX_JPEG_ZOOM,
        IOCTL_SET_MUX_DISP,        IOCTL_SET_MUX_DISP_FULL,     IOCTL_SET_MUX_DISP_PIP,
        IOCTL_SET_MUX_ZOOM,        IOCTL_SET_MUX_STOP,          IOCTL_SET_MUX_LCD_ONOFF,
        IOCTL_SET_MUX_CVBS_ONOFF,  IOCTL_SET_MUX_DISP_ONOFF,    IOCTL_SET_MUX_ROTATE,
        IOCTL_SET_MUX_CVBS_RES,    IOCTL_SET_MUX_LCD_RES,       IOCTL_SET_MUX_GUI_ROTATE,
        IOCTL_SET_MUX_DEBUG_MSG,   IOCTL_GET_MUX_ALGO_READY,    IOCTL_SET_MUX_ALGO_TOP,
        IOCTL_SET_MUX_ALGO_BOTTOM, IOCTL_GET_MUX_MOTION0_READY, IOCTL_GET_MUX_MOTION1_READY};
    zr_mux_state before;
    {
        PipelineLocked l;
        // Copied with the pipeline locked, since the module's threads are running while the state
        // is read.
        memcpy(&before, &zr_mux, sizeof(before));
    }
    for (unsigned cmd : cmds) {
        SCOPED_TRACE(cmd);
        errno = 0;
        EXPECT_EQ(ioc(cmd, reinterpret_cast<void*>(8)), -1);
        EXPECT_EQ(errno, EFAULT);
    }
    EXPECT_EQ(zr_mux.mux_fps, before.mux_fps);
    EXPECT_EQ(zr_mux.mux_rotation, before.mux_rotation);
    EXPECT_EQ(zr_mux.lcd.on, before.lcd.on);
    EXPECT_EQ(zr_mux.debug_msg, before.debug_msg);
    EXPECT_EQ(zr_mux.mux_disp.ch[1], before.mux_disp.ch[1]);
    EXPECT_EQ(zr_mux.algo_bottom_line, before.algo_bottom_line);

    // The read of 0x103 succeeds but its write-back fails: the mask stays.
    zr_mux.jpeg_done_mask = 3;
    int v = 3;
    // One copy may pass: the read of `v` is the first and succeeds, the write-back is the second
    // and fails. The mask matched the caller's 3, so only the failed report keeps it from being
    // cleared.
    fail_user_copies_after(1);
    EXPECT_EQ(ioc(IOCTL_GET_MUX_JPEG_DONE, &v), -1);
    fail_user_copies_after(-1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(zr_mux.jpeg_done_mask, 3u);
}

TEST_F(Mux, APictureFinishedWhileTheDoneMaskIsReportedKeepsItsBit) {
    {
        PipelineLocked l;
        zr_mux.jpeg_done_mask = 1;
    }
    // The rear picture ends between the read of the mask and the caller's write-back.
    int copies = 0;
    // The hook runs before each copy on the calling thread, so its second call falls between the
    // command's read of the mask and its write-back. It takes the pipeline lock, so the command
    // must not hold that lock while it copies.
    set_user_copy_hook([&] {
        if (++copies == 2) {
            PipelineLocked l;
            zr_mux.jpeg_done_mask |= 2;
        }
    });
    int v = 1;
    EXPECT_EQ(ioc(IOCTL_GET_MUX_JPEG_DONE, &v), 0);
    set_user_copy_hook({});
    EXPECT_EQ(v, 1);
    PipelineLocked l;
    // The mask was 1 and became 3 during the call. Only the reported bit may go, so 3 without 1
    // leaves 2; storing a plain 0 would lose the second picture.
    EXPECT_EQ(zr_mux.jpeg_done_mask, 2u);
}

// The composer sets done bits with the pipeline locked while a caller polls 0x103: every
// bit reaches the caller exactly once (the ThreadSanitizer build sees the unlocked read).
TEST_F(Mux, DoneMaskPolledWhilePicturesFinishLosesNoBit) {
    constexpr int kPictures = 50;
    // Sets the next bit only when the last one has been cleared, so there is never more than one
    // picture outstanding and a lost bit would leave the loop below short of its count.
    std::thread composer([] {
        for (int i = 0; i < kPictures; i++) {
            wait_until([] {
                PipelineLocked l;
                return zr_mux.jpeg_done_mask == 0;
            });
            PipelineLocked l;
            zr_mux.jpeg_done_mask |= 1u << (i % 4);
        }
    });
    int seen = 0;
    while (seen < kPictures) {
        // Two calls make one poll. The first passes 0, which matches no finished picture, and so
        // only reports; the second passes that report back to acknowledge it.
        int v = 0, mask = 0;
        ASSERT_EQ(ioc(IOCTL_GET_MUX_JPEG_DONE, &mask), 0);
        v = mask;
        ASSERT_EQ(ioc(IOCTL_GET_MUX_JPEG_DONE, &v), 0);
        // Counts a picture only when it was reported and then acknowledged. If it ends between the
        // two calls, the second passes 0 and gets a bit back, which is neither cleared nor counted
        // until the next round.
        if (v == mask && mask) seen++;
    }
    composer.join();
    EXPECT_EQ(seen, kPictures);
}

// The composer sizes its output and its snapshots with the pipeline locked: it must never see
// the width of one 0x600, 0x601 or 0x107 with the height of another (720 x 576 and 1440 x 288
// both fit an output buffer, 1440 x 576 would overrun it; likewise 1280 x 720 and 640 x 1440
// for a snapshot's half of the shared region).
TEST_F(Mux, SizeChangesReachTheComposerWhole) {
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread composer([&] {
        while (!done) {
            // Taken anew on every pass, so the commands get their turn between passes while each
            // pass sees one steady state.
            PipelineLocked l;
            for (const auto* o : {&zr_mux.lcd, &zr_mux.cvbs})
                if (o->width * o->height * 3 / 2 > ZR_MUX_OUT_BUF_SIZE) torn++;
            const zr_mux_rect& snap = zr_mux.jpeg_snap_out;
            if (uint64_t(snap.w) * snap.h * 3 / 2 > ZR_MUX_REGION_HALF) torn++;
            (void)READ_ONCE(zr_mux.mux_fps);
        }
    });
    // Both sizes come to 414,720 pixels and so to exactly 622,080 bytes. A mix of 1440 and 576
    // would need 1,244,160 and be counted as torn.
    const zr_mux_res sizes[] = {{0, 720, 576}, {0, 1440, 288}};
    const zr_mux_zoom snaps[] = {{{0, 0, 1280, 720}, {0, 0, 1280, 720}},
                                 {{0, 0, 640, 1440}, {0, 0, 640, 1440}}};
    for (int i = 0; i < 400; i++) {
        zr_mux_res r = sizes[i % 2];
        ASSERT_EQ(ioc(IOCTL_SET_MUX_CVBS_RES, &r), 0);
        // 800 x 480 and 400 x 960 are both 384,000 pixels, while a mixed 800 x 960 would need
        // 1,152,000 bytes.
        r = {0, static_cast<uint16_t>(i % 2 ? 400 : 800), static_cast<uint16_t>(i % 2 ? 960 : 480)};
        ASSERT_EQ(ioc(IOCTL_SET_MUX_LCD_RES, &r), 0);
        zr_mux_zoom z = snaps[i % 2];
        ASSERT_EQ(ioc(IOCTL_SET_MUX_JPEG_SIZE, &z), 0);
    }
    done = true;
    composer.join();
    EXPECT_EQ(torn, 0);
}

// The debug switch changes while the statistics timer and the threads test it: a marked word
// (the ThreadSanitizer build sees an unmarked one).
TEST_F(Mux, DebugSwitchChangesWhileTheTimerReadsIt) {
    // With timers manual, the callbacks come only from the thread below, which fires them without
    // a pause.
    set_timers_manual(true);
    std::atomic<bool> done{false};
    std::thread timer([&] {
        while (!done) fire_timers();
    });
    for (int i = 0; i < 200; i++) {
        int v = i % 2;
        ASSERT_EQ(ioc(IOCTL_SET_MUX_DEBUG_MSG, &v), 0);
    }
    done = true;
    timer.join();
    set_timers_manual(false);
    // The last round has i = 199 and so sends 1, which must be the value that stays.
    EXPECT_EQ(READ_ONCE(zr_mux.debug_msg), 1);
}

// ---- mmap ----

TEST_F(Mux, MmapExposesTheSharedRegionAndRefusesAShortMapping) {
    // The offset of 4096 has no effect: m[0] below is still the first byte of the region.
    auto* m = static_cast<uint8_t*>(
        dev_mmap(nullptr, ZR_MUX_RECORDER_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 4096));
    ASSERT_NE(m, MAP_FAILED);
    EXPECT_EQ(log_count("MUX-DEBUG : [ZR_MUX Driver :  MMAP OK]\n"), 1u);
    const uint32_t base = zr_mux._mmap_phy_buf;
    EXPECT_EQ(zr_mux._mmap_buf_size, ZR_MUX_REGION_HALF);
    EXPECT_EQ(
        std::vector<uint32_t>(zr_mux.snap_pbuf, zr_mux.snap_pbuf + 4),
        (std::vector<uint32_t>{base, base + ZR_MUX_REGION_HALF, base, base + ZR_MUX_REGION_HALF}));
    // The lane image of the module lands at offset 0, a channel 1 motion image at the half.
    auto* region = static_cast<uint8_t*>(phys_to_virt(base, ZR_MUX_REGION_SIZE));
    ASSERT_NE(region, nullptr);
    // Written from the module's side and read through the mapping, and the last byte the other way
    // round, so both sides are shown to use the same memory.
    region[0] = 0x11;
    region[ZR_MUX_REGION_HALF + 19200] = 0x22;
    m[ZR_MUX_REGION_SIZE - 1] = 0x33;
    EXPECT_EQ(m[0], 0x11);
    EXPECT_EQ(m[ZR_MUX_REGION_HALF + 19200], 0x22);
    EXPECT_EQ(region[ZR_MUX_REGION_SIZE - 1], 0x33);

    // A second mapping maps the same memory again.
    auto* m2 =
        static_cast<uint8_t*>(dev_mmap(nullptr, ZR_MUX_REGION_SIZE, PROT_READ, MAP_SHARED, fd_, 0));
    ASSERT_NE(m2, MAP_FAILED);
    // The byte stored through the first mapping is visible in the second, and the base is
    // unchanged, so mapping again does not set aside new memory.
    EXPECT_EQ(m2[ZR_MUX_REGION_SIZE - 1], 0x33);
    EXPECT_EQ(zr_mux._mmap_phy_buf, base);
    dev_munmap(m2, ZR_MUX_REGION_SIZE);
    dev_munmap(m, ZR_MUX_RECORDER_MAP_SIZE);

    errno = 0;
    // One page less than the region is refused, because the module's offsets reach into the whole
    // of it.
    EXPECT_EQ(dev_mmap(nullptr, ZR_MUX_REGION_SIZE - 4096, PROT_READ, MAP_SHARED, fd_, 0),
              MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

// ---- the frame hook ----

zr_frame_desc frame(uint32_t ch, uint32_t y = 0x1000) {
    // All other fields are zero. The tests use `y` to recognise a frame in the ring, and its
    // default is not zero because an unused slot reads as 0.
    zr_frame_desc d{};
    d.ch = ch;
    d.y = y;
    d.width = 1280;
    d.height = 720;
    return d;
}

TEST_F(Mux, HookDropsFramesWhileOffOrOfChannelsNotShown) {
    set_timers_manual(true);  // the statistics second zeroes the counters
    zr_frame_desc d = frame(0);
    fcn_tcc_live_push0(&d);
    // The pipeline is still off here, so the frame is dropped before it is even counted.
    EXPECT_EQ(zr_mux.mux_cnt[0], 0u);
    display_on();
    PipelineLocked l;  // the composer would take the slot
    // The load shows channel 0 as main and 1 as PIP, so a frame of channel 3 belongs to neither
    // and its queue stays empty.
    d = frame(3);
    fcn_tcc_live_push3(&d);
    EXPECT_EQ(zr_mux.mux_cnt[0] + zr_mux.mux_cnt[1], 0u);
    EXPECT_EQ(zr_mux.mux_queue[3][0].y, 0u);
    d = frame(0);
    fcn_tcc_live_push0(&d);
    EXPECT_EQ(zr_mux.mux_cnt[0], 1u);
    // In full-screen mode the main frame alone completes a slot, so a single push makes one slot
    // valid and moves the push position on.
    EXPECT_EQ(zr_mux.mux_queueing_valid, 1u);
    EXPECT_EQ(zr_mux.mux_queueing_push, 1u);
}

// A camera that goes on streaming during a playback, on the decoder's channel 0 as on the PIP
// channel, neither takes a slot nor drops one of the decoder's (which would release the decoder
// early and play the file too fast).
TEST_F(Mux, InDecoderModeOnlyTheDecoderFillsTheRing) {
    set_timers_manual(true);  // the statistics second zeroes the counters
    display_on();
    ASSERT_EQ(ioc(IOCTL_SET_MUX_DEC), 0);
    {
        PipelineLocked l;           // the composer reads the layout
        zr_mux.mux_disp.ch[1] = 1;  // the live layout's PIP camera
    }
    for (uint32_t i = 1; i <= 3; i++) {
        // The decoder's frames carry 0x1000 to 0x3000 and the cameras' 0x9000, so the origin of
        // whatever sits in a slot can be read from its address.
        zr_frame_desc d = frame(0, i * 0x1000);
        fcn_tcc_dec_push(&d);
        zr_frame_desc live0 = frame(0, 0x9000), live1 = frame(1, 0x9000);
        fcn_tcc_live_push0(&live0);
        fcn_tcc_live_push1(&live1);
    }
    for (const zr_frame_desc& slot : zr_mux.mux_queue[0]) EXPECT_NE(slot.y, 0x9000u);
    for (const zr_frame_desc& slot : zr_mux.mux_queue[1]) EXPECT_EQ(slot.y, 0u);
    // Three decoder frames are counted and none of the six camera frames, not even the three on
    // the same channel 0.
    EXPECT_EQ(zr_mux.mux_cnt[0], 3u);
    EXPECT_EQ(zr_mux.mux_cnt[1], 0u);
    // Back in live mode the cameras are taken again.
    ASSERT_EQ(ioc(IOCTL_SET_MUX_LIVE), 0);
    zr_frame_desc live0 = frame(0, 0x9000);
    fcn_tcc_live_push0(&live0);
    EXPECT_EQ(zr_mux.mux_cnt[0], 4u);
}

TEST_F(Mux, HookKeepsAtMostTwoCompleteSlotsInLiveMode) {
    display_on();
    PipelineLocked l;  // the composing thread takes no slot meanwhile
    // Frames 1 and 2 fill slots 0 and 1. Frame 3 finds two slots valid and drops slot 0, which
    // moves the pop position to 1; frame 4 completes slot 2 and moves the push position to 3.
    for (uint32_t i = 1; i <= 4; i++) {
        zr_frame_desc d = frame(0, i * 0x1000);
        mux_push_queue(&d);
    }
    // The third main frame dropped the oldest slot and waited in slot 2, where the fourth
    // overwrote it and completed the slot.
    EXPECT_EQ(zr_mux.mux_queueing_valid, 2u);
    EXPECT_EQ(zr_mux.mux_queueing_pop, 1u);
    EXPECT_EQ(zr_mux.mux_queueing_push, 3u);
    EXPECT_EQ(zr_mux.mux_queue[0][2].y, 0x4000u);
    // Arrivals are counted, including frames that were later dropped or overwritten: four, though
    // only two slots are valid.
    EXPECT_EQ(zr_mux.mux_cnt[0], 4u);
}

// ---- the shim's spinlocks ----

spinlock_t test_lock = {PTHREAD_MUTEX_INITIALIZER, 0};

// Returns with the lock still held on purpose, so that the shim's check at the end of an ioctl has
// something to catch.
long ioctl_keeping_the_lock(struct file*, unsigned int, unsigned long) {
    spin_lock(&test_lock);
    return 0;
}

// A dropped unlock or a lock taken twice fails at once, instead of hanging the next taker.
TEST(ShimSpinlock, MisuseFailsAtOnce) {
    // In this style the child runs the test binary afresh up to the death statement, instead of
    // going on from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        // A plain function pointer, which the lambdas below can become because they capture
        // nothing.
        void (*misuse)();
        const char* message;
    } cases[] = {
        {"taken twice", [] { spin_lock(&test_lock), spin_lock(&test_lock); },
         "spinlock taken twice"},
        {"msleep", [] { spin_lock(&test_lock), msleep(1); }, "msleep with a spinlock held"},
        {"usleep_range", [] { spin_lock(&test_lock), usleep_range(10, 20); },
         "usleep_range with a spinlock held"},
        {"released by another thread",
         [] {
             spin_lock(&test_lock);
             // The lock is taken on one thread and released on another; the join waits for that
             // thread, though the process is expected to end before it returns.
             std::thread([] { spin_unlock(&test_lock); }).join();
         },
         "released by a thread that does not hold it"},
        {"an ioctl returning with it",
         [] {
             // Only the sixth member, the ioctl handler, is set. Node and lock exist just in the
             // child process, so nothing has to be undone here.
             static const file_operations fops = {
                 nullptr, nullptr, nullptr, nullptr, nullptr, ioctl_keeping_the_lock, nullptr};
             static miscdevice misc = {MISC_DYNAMIC_MINOR, "zr_locktest", &fops};
             misc_register(&misc);
             const int fd = dev_open("/dev/zr_locktest", O_RDWR);
             dev_ioctl(fd, 1, nullptr);
         },
         "ioctl returned with a spinlock held"},
        {"a hook returning with it", [] { spin_lock(&test_lock), check_unlocked("frame hook"); },
         "frame hook returned with a spinlock held"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The message is matched as a pattern against the child's stderr, so dying for some other
        // reason fails too. The lock taken in the child leaves this process's test_lock free for
        // the next case.
        EXPECT_DEATH(c.misuse(), c.message);
    }
    // Used rightly, nothing happens.
    spin_lock(&test_lock);
    // The release must bring the thread's count of held locks back to zero; otherwise the msleep
    // that follows would abort as in the table above.
    spin_unlock(&test_lock);
    msleep(1);
}

}  // namespace
