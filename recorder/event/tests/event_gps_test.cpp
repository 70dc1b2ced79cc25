#include "event/event_gps.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "event/event_env.h"
#include "nmea_sentence.h"
#include "seam.h"
#include "system/system_config.h"

using gps_test::rmc_a;
using gps_test::sentence;
using zr::testing::read_file;

namespace {

// Cycles as a string: 'A' a line leaving the fix status at 1, 'V' a line leaving it at 0,
// 'T' / 't' a time-out with the status at 1 / 0, 'o' a cycle with neither (status 1).
// Expected: '.' nothing, 'G' fix gained, 'L' fix lost.
std::string run_cycles(const std::string& cycles) {
    gps_fix_counter c{};
    std::string out;
    for (char k : cycles) {
        gps_cycle_kind kind = k == 'A' || k == 'V' ? GPS_CYCLE_LINE
                              : k == 'o'           ? GPS_CYCLE_OTHER
                                                   : GPS_CYCLE_TIMEOUT;
        int status = k == 'V' || k == 't' ? 0 : 1;
        gps_transition t = gps_fix_step(&c, kind, status);
        out += t == GPS_GAINED ? 'G' : t == GPS_LOST ? 'L' : '.';
    }
    return out;
}

TEST(GpsFixCounter, GainedAfterSixAndLostAfterElevenCycles) {
    struct Case {
        const char* cycles;
        const char* expect;
    } cases[] = {
        {"AAAAAA", ".....G"},
        {"AAAAAVAAAAAA", "...........G"},  // a void cycle restarts the count
        {"ATTTTT", ".....G"},              // silence after a fix still counts
        {"AAAAAA"
         "TTTTTTTTTTT",
         ".....G"
         "..........L"},
        {"AAAAAA"
         "TTTTTTTTTTATTTTTTTTTT",
         ".....G"
         "...................."
         "."},
        {"AAAAAA"
         "VVVVVVVVVVV",
         ".....G"
         "..........L"},
        {"AAAAAA"
         "tttttttttt"
         "oooo"
         "t",
         ".....G"
         ".........."
         "...."
         "L"},
        {"VVVVVVVVVVVVVVV", "..............."},  // never fixed: nothing to lose
        {"AAAAAA"
         "VVVVVVVVVVV"
         "AAAAAA",
         ".....G"
         "..........L"
         ".....G"},
    };
    for (auto& c : cases) EXPECT_EQ(run_cycles(c.cycles), c.expect) << c.cycles;
}

gps_fix fix_at(int year, int mon0, int day, int h, int m, int s) {
    gps_fix f;
    gps_fix_clear(&f);
    f.utc.tm_year = year - 1900;
    f.utc.tm_mon = mon0;
    f.utc.tm_mday = day;
    f.utc.tm_hour = h;
    f.utc.tm_min = m;
    f.utc.tm_sec = s;
    f.time_valid = true;
    return f;
}

TEST(GpsBlock, FromFix) {
    gps_fix f = fix_at(2027, 0, 1, 23, 59, 58);
    f.latitude = -33.8688;
    f.longitude = 151.2093;
    f.speed = 57.6;
    hal_gps_block b;
    gps_build_block(f, &b);
    EXPECT_EQ(b.hour, 23);
    EXPECT_EQ(b.minute, 59);
    EXPECT_EQ(b.second, 58);
    EXPECT_EQ(b.reserved, 0);
    EXPECT_EQ(b.day, 1);
    EXPECT_EQ(b.month, 0);  // January
    EXPECT_EQ(b.year, 27);
    EXPECT_FLOAT_EQ(b.latitude, -33.8688f);
    EXPECT_EQ(b.lat_flag, 0);
    EXPECT_FLOAT_EQ(b.longitude, 151.2093f);
    EXPECT_EQ(b.lon_flag, 1);
    EXPECT_FLOAT_EQ(b.speed, 57.6f);

    gps_fix none;
    gps_fix_clear(&none);
    gps_build_block(none, &b);
    EXPECT_EQ(b.year, 0);  // no date yet
    EXPECT_EQ(b.day, 0);
    EXPECT_EQ(b.lat_flag, 1);
}

TEST(GpsClock, PlausibleTimeAndZone) {
    int y = gps_build_year();
    gps_fix f = fix_at(y, 2, 24, 23, 59, 59);
    EXPECT_TRUE(gps_time_plausible(f));
    struct tm tm = f.utc;
    time_t utc = timegm(&tm);
    EXPECT_EQ(gps_local_time(f, 83), utc + 9 * 3600);
    EXPECT_EQ(gps_local_time(f, 0), utc - 11 * 3600);
    EXPECT_EQ(gps_local_time(f, 68), utc + 20700);
    EXPECT_EQ(gps_local_time(f, 98), utc);  // outside the table: UTC
    EXPECT_EQ(gps_local_time(f, -1), utc);

    EXPECT_FALSE(gps_time_plausible(fix_at(y - 1, 11, 31, 23, 59, 59)));
    gps_fix unset = f;
    unset.time_valid = false;
    EXPECT_FALSE(gps_time_plausible(unset));
}

// ---- The thread over a real pty at 9600 baud.

using clock_type = std::chrono::steady_clock;

bool wait_for(const std::function<bool()>& cond, int ms = 5000) {
    auto end = clock_type::now() + std::chrono::milliseconds(ms);
    while (clock_type::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

int count_lines(const std::string& text, const std::string& needle) {
    std::istringstream ss(text);
    std::string l;
    int n = 0;
    while (std::getline(ss, l))
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

// The capture drivers' end of the GPS block: the last block that got through. A send under
// the capture lock is dropped; `drop_cleared` drops that many cleared blocks the same way.
struct capture_sink {
    std::mutex mu;
    hal_gps_block last{};
    int drop_cleared = 0;
};
capture_sink g_capture;

void to_capture(const hal_gps_block* b) {
    std::lock_guard<std::mutex> lk(g_capture.mu);
    if (b->speed == 0 && b->latitude == 0 && b->longitude == 0 && g_capture.drop_cleared > 0) {
        --g_capture.drop_cleared;
        return;
    }
    g_capture.last = *b;
}

hal_gps_block captured() {
    std::lock_guard<std::mutex> lk(g_capture.mu);
    return g_capture.last;
}

class GpsThread : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { root_ = new std::string(zr::testing::make_board_root("gps")); }

    void SetUp() override {
        event_env e = event_default_env();
        e.gps_to_capture = to_capture;
        env_ = std::make_unique<zr::ScopedSeam<event_env>>(event_set_env, e);
        g_capture.last = hal_gps_block{};
        g_capture.drop_cleared = 0;
        SystemConfigInit();
        for (const char* f : {"/run/clock.log", "/run/commands.log"})
            zr::testing::write_file(board_path(f), "");
        zr::testing::write_file(report(), "");
        unlink(board_path(GPS_DEVICE_PATH).c_str());
    }

    void TearDown() override {
        gps_stop_check_thread();
        if (master_ >= 0) close(master_);
    }

    static std::string report() { return board_path(GPS_REPORT_NODE); }
    static std::string board_path(const std::string& p) { return *root_ + p; }

    // The receiver's end of the UART: a pty whose other end is the board's ttyTCC1.
    void make_receiver() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        ASSERT_EQ(symlink(ptsname(master_), board_path(GPS_DEVICE_PATH).c_str()), 0);
    }

    // Waits until the thread has set the line up: 9600 baud, canonical input, no echo.
    void wait_port_ready() {
        ASSERT_TRUE(wait_for([&] {
            struct termios t;
            return tcgetattr(master_, &t) == 0 && cfgetispeed(&t) == B9600 &&
                   cfgetospeed(&t) == B9600 && (t.c_lflag & ICANON) && !(t.c_lflag & ECHO) &&
                   (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & PARENB);
        }));
    }

    void send(const std::string& line, const char* end = "\r\n") {
        std::string s = line + end;
        ASSERT_EQ(write(master_, s.data(), s.size()), (ssize_t)s.size());
    }

    // Sends an RMC fix at h:m:s of 24 March of the build year and waits until the thread's
    // cycle that read it has ended.
    void send_fix(int h, int m, int s) {
        char t[16];
        snprintf(t, sizeof t, "%02d%02d%02d", h, m, s);
        long before = gps_cycle_count();
        send(sentence(rmc_a(t, date_)), "\n");
        ASSERT_TRUE(wait_for([&] {
            const gps_fix* f = gps_get_fix();
            return f->utc.tm_hour == h && f->utc.tm_min == m && f->utc.tm_sec == s &&
                   gps_cycle_count() > before;
        }));
    }

    static time_t utc_of(int h, int m, int s) {
        struct tm tm = {};
        tm.tm_year = gps_build_year() - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 24;
        tm.tm_hour = h;
        tm.tm_min = m;
        tm.tm_sec = s;
        return timegm(&tm);
    }

    static std::string* root_;
    int master_ = -1;
    std::unique_ptr<zr::ScopedSeam<event_env>> env_;
    std::string date_ = "2403" + std::to_string(gps_build_year() % 100);
};

std::string* GpsThread::root_;

TEST_F(GpsThread, FixGainedAndLostOverPty) {
    make_receiver();
    cfg_set_time_zone(83);
    gps_set_cycle_ms(60 * 1000);  // no time-outs: every cycle is a line
    ASSERT_EQ(create_gps_check_thread(), 0);
    wait_port_ready();

    for (int i = 0; i < 5; ++i) send_fix(12, 0, i);
    EXPECT_EQ(cfg_get_gps_fixed(), 0);
    EXPECT_EQ(read_file(report()), "");
    EXPECT_NEAR(cfg_get_gps_speed(), 18.52, 1e-9);

    send_fix(12, 0, 5);  // the sixth good cycle
    ASSERT_TRUE(wait_for([] { return cfg_get_gps_fixed() == 1; }));
    EXPECT_EQ(read_file(report()), "0");

    // The first sentence of the fix period sets the clock, in the zone; later ones do not.
    for (int i = 6; i < 9; ++i) send_fix(12, 0, i);
    std::string clock = read_file(board_path("/run/clock.log"));
    EXPECT_EQ(count_lines(clock, "set "), 1) << clock;
    EXPECT_EQ(clock.find("set " + std::to_string(utc_of(12, 0, 6) + 9 * 3600) + " "), 0u) << clock;
    EXPECT_EQ(count_lines(read_file(board_path("/run/commands.log")), "hwclock -wu"), 1);

    // Silence: the fix is lost after eleven time-outs, not before.
    const int cycle = 20;
    gps_set_cycle_ms(cycle);
    send("$GPGSV,1,1,00", "\r\n");  // wakes the wait so the short cycle applies
    auto quiet = clock_type::now();
    ASSERT_TRUE(wait_for([] { return cfg_get_gps_fixed() == 0; }));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - quiet);
    EXPECT_GE(waited.count(), 10 * cycle);
    EXPECT_EQ(read_file(report()), "1");
    EXPECT_EQ(cfg_get_gps_speed(), 0.0);
    EXPECT_EQ(gps_get_fix()->status, 0);

    // A new fix period sets the clock again, once.
    for (int i = 0; i < 3; ++i) {  // CR LF: two cycles each
        send(sentence(rmc_a("13000" + std::to_string(i), date_)));
    }
    ASSERT_TRUE(wait_for([] { return cfg_get_gps_fixed() == 1; }));
    EXPECT_EQ(read_file(report()), "0");
    send_fix(13, 0, 3);
    send_fix(13, 0, 4);
    clock = read_file(board_path("/run/clock.log"));
    EXPECT_EQ(count_lines(clock, "set "), 2) << clock;
    EXPECT_NE(clock.find("set " + std::to_string(utc_of(13, 0, 3) + 9 * 3600) + " "),
              std::string::npos)
        << clock;
    EXPECT_EQ(count_lines(read_file(board_path("/run/commands.log")), "hwclock -wu"), 2);
}

TEST_F(GpsThread, HeadersGetTheFixAndTheClearedBlockWhenTheReceiverFallsSilent) {
    make_receiver();
    gps_set_cycle_ms(60 * 1000);
    ASSERT_EQ(create_gps_check_thread(), 0);
    wait_port_ready();
    for (int i = 0; i < 6; ++i) send_fix(12, 0, i);
    ASSERT_TRUE(wait_for([] { return cfg_get_gps_fixed() == 1 && captured().second == 5; }));
    hal_gps_block b = captured();
    EXPECT_FLOAT_EQ(b.speed, 18.52f);  // 10 knots, in km/h
    EXPECT_NEAR(b.latitude, 37.387458, 1e-5);
    EXPECT_EQ(b.lat_flag, 1);
    EXPECT_NEAR(b.longitude, -121.972360, 1e-5);
    EXPECT_EQ(b.lon_flag, 0);

    // No line follows the loss, and the first cleared block is dropped under the capture
    // lock: the next time-out still brings it to the headers.
    g_capture.mu.lock();
    g_capture.drop_cleared = 1;
    g_capture.mu.unlock();
    gps_set_cycle_ms(20);
    send("$GPGSV,1,1,00", "\r\n");  // wakes the wait so the short cycle applies
    ASSERT_TRUE(wait_for([] { return cfg_get_gps_fixed() == 0; }));
    ASSERT_TRUE(wait_for([] { return captured().speed == 0; })) << captured().speed;
    b = captured();
    EXPECT_EQ(b.latitude, 0.0f);
    EXPECT_EQ(b.longitude, 0.0f);
    EXPECT_EQ(b.day, 0);
    EXPECT_EQ(g_capture.drop_cleared, 0);
}

// A year before the build, or one late in the century (a receiver after a week-number
// rollover sent 2099, which once set the clock and the hardware clock), is not applied.
TEST_F(GpsThread, NoClockFromAnImplausibleYear) {
    make_receiver();
    gps_set_cycle_ms(60 * 1000);
    const int y = gps_build_year();
    for (int year : {y - 1, y + GPS_YEARS_AFTER_BUILD + 1, 2099, y + GPS_YEARS_AFTER_BUILD}) {
        SCOPED_TRACE(year);
        ASSERT_LT(year, 2100);
        char yy[4];
        snprintf(yy, sizeof yy, "%02d", year % 100);
        date_ = std::string("2403") + yy;
        bool plausible = year == y + GPS_YEARS_AFTER_BUILD;
        ASSERT_EQ(create_gps_check_thread(), 0);
        wait_port_ready();
        for (int i = 0; i < 8; ++i) send_fix(12, 0, i);
        ASSERT_EQ(cfg_get_gps_fixed(), 1);
        EXPECT_EQ(count_lines(read_file(board_path("/run/clock.log")), "set "), plausible ? 1 : 0);
        EXPECT_EQ(count_lines(read_file(board_path("/run/commands.log")), "hwclock"),
                  plausible ? 1 : 0);
        gps_stop_check_thread();
    }
}

// A 0x04 at the start of a line once ended the read with 0, taken for a hang-up: the thread
// then waited a whole cycle before it read the next line.
TEST_F(GpsThread, EndOfFileByteIsNoHangUp) {
    make_receiver();
    gps_set_cycle_ms(60 * 1000);
    ASSERT_EQ(create_gps_check_thread(), 0);
    wait_port_ready();
    send("\x04", "\n");
    send_fix(12, 0, 1);
    EXPECT_EQ(gps_get_fix()->utc.tm_sec, 1);
}

TEST_F(GpsThread, ReopenClearsTheFixButKeepsTheState) {
    make_receiver();
    gps_set_cycle_ms(60 * 1000);
    ASSERT_EQ(create_gps_check_thread(), 0);
    wait_port_ready();
    for (int i = 0; i < 6; ++i) send_fix(12, 0, i);
    ASSERT_TRUE(wait_for([] { return cfg_get_gps_fixed() == 1; }));

    EXPECT_EQ(gps_request_reopen(0), 0);
    send("$GPGSV,1,1,00", "\n");  // the next cycle reopens the port
    ASSERT_TRUE(wait_for([] { return gps_get_fix()->status == 0; }));
    EXPECT_EQ(gps_get_fix()->latitude, 0.0);
    EXPECT_EQ(cfg_get_gps_fixed(), 1);
    EXPECT_EQ(read_file(report()), "0");
    wait_port_ready();
    send_fix(12, 1, 0);  // the reopened port reads again
    EXPECT_NEAR(gps_get_fix()->latitude, 37.387458333, 1e-9);
}

TEST_F(GpsThread, WithoutAPortTheFixIsNeverGained) {
    gps_set_cycle_ms(2);
    ASSERT_EQ(create_gps_check_thread(), 0);
    ASSERT_TRUE(wait_for([] { return gps_cycle_count() >= 3 * GPS_FIX_CYCLES; }));
    EXPECT_EQ(cfg_get_gps_fixed(), 0);
    EXPECT_EQ(read_file(report()), "");

    // A receiver plugged in later is found by a reopen request.
    make_receiver();
    gps_request_reopen(0);
    wait_port_ready();
    for (int i = 0; i < 6; ++i) send_fix(12, 0, i);
    ASSERT_TRUE(wait_for([] { return cfg_get_gps_fixed() == 1; }));
}

TEST_F(GpsThread, DebugSimulationDrivesAndLosesTheFix) {
    cfg_set_debug_gps(1);
    gps_set_cycle_ms(2);
    ASSERT_EQ(create_gps_check_thread(), 0);
    ASSERT_TRUE(wait_for([] { return cfg_get_gps_fixed() == 1; }));
    EXPECT_EQ(read_file(report()), "0");
    double top = 0;
    ASSERT_TRUE(wait_for([&] {
        double s = cfg_get_gps_speed();
        if (s > top) top = s;
        return cfg_get_gps_fixed() == 0;
    }));
    // Climbs in 2 km/h steps from 58 and is lost at 88 (the last value seen may be sampled
    // a step early on a busy machine).
    EXPECT_GE(top, 80.0);
    EXPECT_LE(top, 86.0);
    EXPECT_EQ(read_file(report()), "1");
    EXPECT_EQ(read_file(board_path("/run/clock.log")), "");  // the simulation has no time
}

}  // namespace
