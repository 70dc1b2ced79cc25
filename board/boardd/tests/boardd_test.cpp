// boardd in a board root, driven through its ports and nodes the way the board's readers
// use them, on a fast scenario clock.
#include "boardd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "input_events.h"
#include "nodes.h"
#include "scenario_clock.h"
#include "ui_tree.h"

using namespace zr::board;
using zr::testing::read_file;

namespace {

class BoarddTest : public ::testing::Test {
  protected:
    std::string root;
    std::unique_ptr<Boardd> board;
    std::thread runner;
    std::atomic<int> stop{0};
    std::string why;

    void start(const std::string& scenario, double factor = 10, double end_s = -1) {
        signal(SIGPIPE, SIG_IGN);  // as the daemon's main: a closed reader must not end the test
        make(scenario, factor, end_s);
        if (HasFatalFailure()) return;
        runner = std::thread([this] { why = board->run(&stop); });
    }
    // The board without its run loop: the test steps its time.
    void make(const std::string& scenario, double factor = 10, double end_s = -1) {
        root = zr::testing::make_board_root("boardd");
        BoarddOptions opt;
        opt.root = root;
        std::string err;
        ASSERT_TRUE(parse_scenario(scenario, &opt.scenario, &err)) << err;
        opt.clock_factor = factor;
        opt.end_ms = end_s < 0 ? -1 : int64_t(end_s * 1000);
        opt.gps_epoch = 1395705599;
        board.reset(new Boardd(std::move(opt)));
        ASSERT_TRUE(board->start(&err)) << err;
    }
    void finish() {
        if (runner.joinable()) {
            stop = 1;
            runner.join();
        }
    }
    void TearDown() override { finish(); }

    std::string log() { return read_file(root + paths::kLog); }
    // The daemon logs an action after its effect: wait for the line, bounded.
    bool log_shows(const std::string& text) {
        const int64_t until = ScenarioClock::monotonic_ns() + 10000000000LL;
        while (log().find(text) == std::string::npos && ScenarioClock::monotonic_ns() < until)
            usleep(10000);
        return log().find(text) != std::string::npos;
    }
    int64_t now_ms() { return board->clock().now_ms(); }
    void wait_until_ms(int64_t t) {
        while (now_ms() < t) usleep(2000);
    }
};

// Opens a port as its reader does: read-write, non-blocking.
int open_port(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
    return fd;
}

// Reads exactly n bytes within timeout_ms.
std::vector<uint8_t> read_n(int fd, size_t n, int timeout_ms = 2000) {
    std::vector<uint8_t> out;
    int64_t until = ScenarioClock::monotonic_ns() + int64_t(timeout_ms) * 1000000;
    while (out.size() < n && ScenarioClock::monotonic_ns() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        uint8_t b[256];
        ssize_t r = read(fd, b, std::min(sizeof b, n - out.size()));
        if (r > 0) out.insert(out.end(), b, b + r);
    }
    return out;
}

std::vector<uint8_t> micom_status(int fd) {
    const uint8_t req[] = {0x32, 0x01, 0x00, 0x33};
    EXPECT_EQ(write(fd, req, 4), 4);
    return read_n(fd, 7);
}

}  // namespace

TEST_F(BoarddTest, MicomAnswersStatusFollowsTheScenarioAndPowerOffEndsIt) {
    start("at 2s ignition off\nat 2s voltage 11.2\nat 2s temperature 60\n");
    int fd = open_port(root + "/dev/ttyTCC2");
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), speed_t(B19200));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

    auto s = micom_status(fd);
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0], 0x43);
    EXPECT_EQ(s[1], 0xC0);
    // Junk and the reader's dummy byte before a request do not stop the answer.
    const uint8_t junk[] = {0xFF, 0x00, 0x32};
    ASSERT_EQ(write(fd, junk, 3), 3);
    wait_until_ms(2100);
    s = micom_status(fd);
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[1], 0x40);
    EXPECT_EQ(s[2] << 8 | s[3], 60 * 32 << 3);
    EXPECT_NEAR((s[4] << 8 | s[5]) * 0.02944 + 0.94, 11.2, 0.02);

    const uint8_t off[] = {0x32, 0x03, 0x00, 0x35};
    for (uint8_t b : off) {  // byte by byte, as the UI writes a command
        ASSERT_EQ(write(fd, &b, 1), 1);
        usleep(2000);
    }
    runner.join();
    EXPECT_EQ(why, "power-off");
    EXPECT_NE(log().find("micom: power-off (32 03 00 35)"), std::string::npos) << log();
    close(fd);
}

TEST_F(BoarddTest, MicomResetRestartsTheBoardAndEndsTheRun) {
    start("");
    int fd = open_port(root + "/dev/ttyTCC2");
    const uint8_t reset[] = {0x32, 0x02, 0x00, 0x34};
    ASSERT_EQ(write(fd, reset, 4), 4);
    runner.join();
    EXPECT_EQ(why, "reset");
    EXPECT_NE(log().find("micom: reset (32 02 00 34)"), std::string::npos) << log();
    close(fd);
}

TEST_F(BoarddTest, MicomSendsRawBytesFallsSilentAndTakesTheHeatNotice) {
    start("at 300ms micom-frame 43 C0 03 20 01 A4 AB\nat 1s micom silent\nat 2s micom answer\n", 6);
    int fd = open_port(root + "/dev/ttyTCC2");
    EXPECT_EQ(read_n(fd, 7), (std::vector<uint8_t>{0x43, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xAB}));
    wait_until_ms(1100);
    const uint8_t req[] = {0x32, 0x01, 0x00, 0x33};
    ASSERT_EQ(write(fd, req, 4), 4);
    EXPECT_TRUE(read_n(fd, 7, 400).empty());
    wait_until_ms(2100);
    EXPECT_EQ(micom_status(fd).size(), 7u);
    // The over-temperature command announces the power-off; the board goes with the next one.
    const uint8_t heat[] = {0x32, 0x05, 0x00, 0x37}, off[] = {0x32, 0x03, 0x00, 0x35};
    ASSERT_EQ(write(fd, heat, 4), 4);
    EXPECT_EQ(micom_status(fd).size(), 7u);
    ASSERT_EQ(write(fd, off, 4), 4);
    runner.join();
    EXPECT_EQ(why, "power-off");
    EXPECT_NE(log().find("micom: power-off (temperature) (32 03 00 35)"), std::string::npos)
        << log();
    close(fd);
}

TEST_F(BoarddTest, PowerKeyIsHeldLongEnoughForAOnePerSecondPoll) {
    start("at 1s power-key\n", 5);
    int fd = open_port(root + "/dev/ttyTCC2");
    wait_until_ms(1050);
    EXPECT_EQ(micom_status(fd)[1] & 0x10, 0x10);
    wait_until_ms(2600);
    EXPECT_EQ(micom_status(fd)[1] & 0x10, 0);
    close(fd);
}

// What a port gives until `mark` arrives or `seconds` pass, read while the board still runs: an
// end of the run would hang the port up and drop what the reader had not read yet.
static std::string read_port_until(int fd, const char* mark, int seconds) {
    std::string text;
    const int64_t until = ScenarioClock::monotonic_ns() + int64_t(seconds) * 1000000000;
    while (text.find(mark) == std::string::npos && ScenarioClock::monotonic_ns() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) text.append(buf, size_t(n));
    }
    return text;
}

TEST_F(BoarddTest, GpsSentenceActionSendsTheLineAsItIs) {
    start("at 0s gps disconnect\nat 1s gps sentence $GPZDA,010203,0x,10,2027,,*00\n", 5);
    int fd = open((root + "/dev/ttyTCC1").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string text = read_port_until(fd, "\n", 10);
    close(fd);
    EXPECT_EQ(text.substr(0, text.find('\n')), "$GPZDA,010203,0x,10,2027,,*00");
}

TEST_F(BoarddTest, GpsSendsOneCheckedSetPerSecondAlongTheRoute) {
    start("at 0s route 37.0,127.0 37.0,127.1\nat 0s speed 72\nat 4500ms gps nofix\n", 20);
    int fd = open((root + "/dev/ttyTCC1").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
    EXPECT_TRUE(t.c_lflag & ICANON);
    std::string text = read_port_until(fd, "GPRMC,000006", 20);
    close(fd);
    std::vector<std::string> rmc;
    size_t pos = 0;
    while ((pos = text.find("$GP", pos)) != std::string::npos) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        size_t star = line.find('*');
        ASSERT_NE(star, std::string::npos) << line;
        unsigned cs = 0;
        for (size_t i = 1; i < star; ++i) cs ^= uint8_t(line[i]);
        EXPECT_EQ(strtoul(line.c_str() + star + 1, nullptr, 16), cs) << line;
        if (line.compare(0, 6, "$GPRMC") == 0) rmc.push_back(line);
        pos = end;
    }
    // Seconds 23:59:59, 00:00:00 ... : fix with positions 20 m apart, then void.
    ASSERT_GE(rmc.size(), 6u) << text;
    EXPECT_NE(rmc[0].find("235959.00,A,3700.0000,N,12700.0000,E,38.9"), std::string::npos)
        << rmc[0];
    double lon_min1 = atof(rmc[1].c_str() + rmc[1].find(",E,") - 7);
    double lon_min2 = atof(rmc[2].c_str() + rmc[2].find(",E,") - 7);
    double meters = (lon_min2 - lon_min1) / 60 * M_PI / 180 * 6371000 * cos(37 * M_PI / 180);
    EXPECT_NEAR(meters, 20, 1.5);
    EXPECT_NE(rmc[1].find(",38.9,90.0,250314"), std::string::npos) << rmc[1];
    EXPECT_NE(rmc[5].find(",V,"), std::string::npos) << rmc[5];
    // The log names each second's report, for scenarios that check what the recorder made of it.
    EXPECT_NE(log().find("gps: sent 1395705599 A 37.000000,127.000000 72.0 km/h"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("gps: sent 1395705604 V"), std::string::npos) << log();
}

TEST_F(BoarddTest, RearCameraModuleLogsFramesAndAnswersReads) {
    start("");
    int fd = open_port(root + "/dev/ttyTCC3");
    const uint8_t table[] = {0x66, 0x09, 0x02, 0x80, 0x23, 0x14};
    const uint8_t read_reg[] = {0x66, 0x08, 0x02, 0x80, 0x00, 0xF0};
    ASSERT_EQ(write(fd, table, 6), 6);
    ASSERT_EQ(write(fd, read_reg, 6), 6);
    auto reply = read_n(fd, 6);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x66, 0x08, 0x02, 0x80, 0x23, 0x13}));
    close(fd);
    finish();
    EXPECT_NE(log().find("rcam: 66 09 02 80 23 14 table 0x0280 = 0x23"), std::string::npos);
}

// The rear sensor's register node keeps every write, in order, where a plain file kept only
// the last; what is not "REG VALUE" is refused.
TEST_F(BoarddTest, RearSensorNodeKeepsEveryWriteInOrder) {
    start("");
    const std::string node = root + paths::kRcamReg;
    auto put = [&](const std::string& text) {
        int fd = open(node.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK);
        ASSERT_GE(fd, 0) << strerror(errno);
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
    };
    for (const char* w :
         {"0x10 F1\n", "0x11 35\n", "0x12 19\n", "0x25 20\n", "0x10 D1\n", "junk\n"})
        put(w);
    EXPECT_TRUE(log_shows("refused")) << log();  // the last line written
    finish();
    const std::string got = log();
    size_t at = 0;
    for (const char* line : {"0x10 = 0xF1", "0x11 = 0x35", "0x12 = 0x19", "0x25 = 0x20",
                             "0x10 = 0xD1", "refused \"junk\""}) {
        at = got.find(std::string("rear sensor: ") + line, at);
        ASSERT_NE(at, std::string::npos) << line << " missing or out of order in\n" << got;
    }
    EXPECT_EQ(read_file(root + paths::kRearSensorRegs),
              "0x0010 0xD1\n0x0011 0x35\n0x0012 0x19\n0x0025 0x20\n");
}

TEST_F(BoarddTest, GsensorValueIsReplacedWholeAndShowsTheImpact) {
    make("at 0s speed 60\nat 1s impact 2.5g\n");
    std::string gs = root + paths::kGsensorDir;
    EXPECT_EQ(read_file(gs + "/probing"), "1\n");
    zr::testing::write_file(gs + "/enable", "1");
    auto read_value = [&](uint8_t(&b)[16]) {
        int fd = open((gs + "/value").c_str(), O_RDONLY);
        if (fd < 0) return ssize_t(-1);
        ssize_t n = read(fd, b, sizeof b);
        close(fd);
        return n;
    };
    // A reader all along the samples never sees part of a value.
    std::atomic<bool> stepped{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!stepped || reads < 100) {
            uint8_t b[16];
            if (read_value(b) != 8) ++torn;
            ++reads;
        }
    });
    // The sensor's samples every 20 ms through the impact, each read as it is taken.
    int max_x = 0;
    for (int64_t t = 0; t <= 1600; t += 20) {
        board->step_to(t);
        uint8_t b[16];
        if (read_value(b) != 8) {
            ADD_FAILURE() << "no whole value at " << t << " ms";
            break;
        }
        max_x = std::max(max_x, int(int16_t(b[0] | b[1] << 8)));
    }
    stepped = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(max_x, 1024 + 1000);  // 2.5 g is 1280 counts above rest
}

// A shock after a tap that waited comes as much later as the tap did.
TEST_F(BoarddTest, ImpactAfterAWaitingTapMovesWithIt) {
    make("at 0s tap go\nat 200ms impact 2.5g\n");
    std::string gs = root + paths::kGsensorDir;
    zr::testing::write_file(gs + "/enable", "1");
    auto peak_x = [&](int64_t from, int64_t to) {
        int max_x = 0;
        for (int64_t t = from; t <= to; t += 20) {
            board->step_to(t);
            std::string v = read_file(gs + "/value");
            if (v.size() == 8) max_x = std::max(max_x, int(int16_t(uint8_t(v[0]) | v[1] << 8)));
        }
        return max_x;
    };
    EXPECT_LT(peak_x(0, 580), 1100);  // the tap waits for its widget, the shock after it
    ASSERT_TRUE(replace_file(root + kUiTree, "widget go 0 0 100 60 clickable\n"));
    EXPECT_LT(peak_x(600, 780), 1100);
    EXPECT_GT(peak_x(800, 1200), 1024 + 1000);
}

TEST_F(BoarddTest, DisabledGsensorKeepsItsValue) {
    start("at 200ms impact 3g\n", 5);
    std::string before = read_file(root + paths::kGsensorDir + "/value");
    wait_until_ms(500);
    EXPECT_EQ(read_file(root + paths::kGsensorDir + "/value"), before);
}

TEST_F(BoarddTest, ReportEventsAreTheBoardsSixteenByteRecords) {
    make("at 1s rear-camera out\nat 1200ms card remove\n");
    zr::testing::write_file(root + paths::kRcamOutReport, "1\n");  // as the UI enables it
    runner = std::thread([this] { why = board->run(&stop); });
    EXPECT_EQ(read_file(root + paths::kRcamCheck), "1\n");
    // O_RDWR keeps the FIFO open for writing too, so no hang-up between records.
    int fd = open((root + paths::kReport).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto rec = read_n(fd, 4 * REPORT_EVENT_SIZE);
    ASSERT_EQ(rec.size(), 64u);
    auto u16 = [&](size_t o) { return rec[o] | rec[o + 1] << 8; };
    auto i32 = [&](size_t o) {
        return int32_t(rec[o] | rec[o + 1] << 8 | rec[o + 2] << 16 | uint32_t(rec[o + 3]) << 24);
    };
    EXPECT_EQ(u16(8), EV_MSC);
    EXPECT_EQ(u16(10), MSC_RAW);
    EXPECT_EQ(i32(12), int32_t(REPORT_RCAMREMOVE));
    EXPECT_EQ(u16(16 + 8), EV_SYN);
    EXPECT_EQ(i32(32 + 12), int32_t(REPORT_MMCREMOVE));
    EXPECT_NEAR(i32(0), time(nullptr), 5);
    EXPECT_EQ(read_file(root + paths::kRcamCheck), "0\n");
    EXPECT_NE(read_file(root + paths::kState).find("card=0"), std::string::npos);
    close(fd);
}

TEST_F(BoarddTest, DriverNodesAnswerForTheBoardWhateverProgramsWrote) {
    make(
        "at 500ms rear-camera out\nat 1s rear-camera in\nat 1500ms navi in\n"
        "at 2s gps disconnect\n");
    EXPECT_EQ(read_file(root + paths::kGpsDetect), "1\n");
    EXPECT_EQ(read_file(root + paths::kNaviDetect), "0\n");
    EXPECT_EQ(read_file(root + paths::kGpsEnable), "1\n");
    // The UI writes the check node to enable the plug-in check: it still reads presence.
    zr::testing::write_file(root + paths::kRcamCheck, "0\n");
    board->step_to(100);
    EXPECT_EQ(read_file(root + paths::kRcamCheck), "1\n");
    // Plug reports only while enabled: the unplug is not, the plug-in is.
    zr::testing::write_file(root + paths::kRcamInReport, "1\n");
    board->step_to(1200);
    EXPECT_NE(log().find("report: rear camera out (report not enabled)"), std::string::npos);
    EXPECT_NE(log().find("report: 0x002 rear camera in"), std::string::npos) << log();
    // A receiver switched off sends nothing.
    zr::testing::write_file(root + paths::kGpsEnable, "0\n");
    board->step_to(1900);
    EXPECT_NE(log().find("gps: receiver power off"), std::string::npos) << log();
    EXPECT_EQ(log().find("gps: sent", log().find("gps: receiver power off")), std::string::npos);
    EXPECT_EQ(read_file(root + paths::kNaviDetect), "1\n");
    board->step_to(2100);
    EXPECT_EQ(read_file(root + paths::kGpsDetect), "0\n");
    // A rear camera switched off (parking without it) does not answer its check.
    zr::testing::write_file(root + paths::kRcamPower, "0\n");
    board->step_to(2200);
    EXPECT_EQ(read_file(root + paths::kRcamCheck), "0\n");
    EXPECT_NE(log().find("rear camera: power off"), std::string::npos) << log();
    zr::testing::write_file(root + paths::kRcamPower, "1\n");
    board->step_to(2300);
    EXPECT_EQ(read_file(root + paths::kRcamCheck), "1\n");
}

TEST_F(BoarddTest, ReportsWithoutReaderAreDropped) {
    make("at 500ms navi in\nat 1500ms navi out\n");
    board->step_to(1000);
    int fd = open((root + paths::kReport).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    board->step_to(1500);
    auto rec = read_n(fd, 2 * REPORT_EVENT_SIZE);
    ASSERT_EQ(rec.size(), 32u);
    EXPECT_EQ(rec[12] | rec[13] << 8, int(REPORT_NAVIOUTDET));
    EXPECT_NE(log().find("report: 0x100 navi in (no reader)"), std::string::npos) << log();
    close(fd);
}

TEST_F(BoarddTest, TouchIsAPressAndAReleaseOfNativeRecords) {
    start("at 500ms touch 400 240\n");
    int fd = open((root + paths::kTouch).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto bytes = read_n(fd, 8 * sizeof(input_event));
    ASSERT_EQ(bytes.size(), 8 * sizeof(input_event));
    std::vector<input_event> ev(8);
    memcpy(ev.data(), bytes.data(), bytes.size());
    EXPECT_EQ(ev[0].type, EV_ABS);
    EXPECT_EQ(ev[0].code, ABS_X);
    EXPECT_EQ(ev[0].value, 400);
    EXPECT_EQ(ev[1].value, 240);
    EXPECT_EQ(ev[3].code, BTN_TOUCH);
    EXPECT_EQ(ev[3].value, 1);
    EXPECT_EQ(ev[4].type, EV_SYN);
    EXPECT_EQ(ev[6].code, BTN_TOUCH);
    EXPECT_EQ(ev[6].value, 0);
    EXPECT_EQ(ev[7].type, EV_SYN);
    close(fd);
}

// A skewed panel reports raw values: the screen point through its affine map, rounded.
TEST_F(BoarddTest, SkewedPanelReportsRawValues) {
    start("at 0s touch-panel 1.25 0.1 40 -0.05 0.9 -12.4\nat 500ms touch 400 240\n");
    int fd = open((root + paths::kTouch).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto bytes = read_n(fd, 4 * sizeof(input_event));
    ASSERT_EQ(bytes.size(), 4 * sizeof(input_event));
    std::vector<input_event> ev(4);
    memcpy(ev.data(), bytes.data(), bytes.size());
    EXPECT_EQ(ev[0].code, ABS_X);
    EXPECT_EQ(ev[0].value, 564);  // 1.25 * 400 + 0.1 * 240 + 40
    EXPECT_EQ(ev[1].code, ABS_Y);
    EXPECT_EQ(ev[1].value, 184);  // -0.05 * 400 + 0.9 * 240 - 12.4 = 183.6
    close(fd);
    EXPECT_TRUE(log_shows("touch: press 400 240 (raw 564 184)")) << log();
}

TEST(UiTree, FindsTheTopmostShownWidgetByName) {
    const std::string tree =
        "# comment\n"
        "window main 0 0 800 480\n"
        "widget back 0 0 64 55\n"
        "window popup_mmc_format 120 90 560 300\n"
        "widget popup_yes 160 286 220 80 clickable\n"
        "widget back 700 400 100 80\n"
        "widget popup_mmc_format 0 0 10 10\n";
    struct {
        const char* name;
        bool found;
        int x, y;
    } cases[] = {
        {"popup_yes", true, 270, 326},    {"back", true, 750, 440},  // the later (upper) one
        {"popup_mmc_format", true, 5, 5},  // a widget beats a window of that name
        {"main", true, 400, 240},          // windows too
        {"popup_no", false, 0, 0},        {"popup", false, 0, 0},  // whole names only
    };
    for (const auto& c : cases) {
        int x = -1, y = -1;
        EXPECT_EQ(ui_tree_centre(tree, c.name, &x, &y), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(x, c.x) << c.name;
            EXPECT_EQ(y, c.y) << c.name;
        }
    }
}

// A touch reaches a widget only where no window above its own covers it.
TEST(UiTree, TouchableWidgetsAreTheOnesNoPopupCovers) {
    const std::string tree =
        "window main 0 0 800 480\n"
        "window live_window 0 0 800 480\n"
        "widget menu 640 380 96 72 clickable\n"
        "widget rec 10 10 96 72 clickable\n"
        "window popup_booting 120 130 560 220\n"
        "widget popup_text 140 150 100 40\n"
        "window live_window 0 0 10 10\n"
        "widget menu 600 0 10 10\n";
    struct {
        const char* name;
        bool found;
        int x, y;
    } cases[] = {
        {"menu", true, 605, 5},  // the upper one
        {"rec", true, 58, 46},   // beside the popup
        {"popup_text", true, 190, 170}, {"popup_booting", true, 400, 240},
        {"main", false, 0, 0},  // under the windows above it
        {"live_window", true, 5, 5},
    };
    for (const auto& c : cases) {
        int x = -1, y = -1;
        EXPECT_EQ(ui_tree_touchable(tree, c.name, &x, &y), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.x, c.y)) << c.name;
        }
    }
    int x, y;
    EXPECT_FALSE(
        ui_tree_touchable("window a 0 0 800 480\nwidget ok 0 0 100 60\n"
                          "window popup 0 0 800 480\n",
                          "ok", &x, &y));
}

// Each tap waits for its widget, and the lines after it move by the time it waited: the
// scenario is a sequence of steps, each after the one before took effect.
TEST_F(BoarddTest, TapsWaitForTheirWidgetAndMoveTheLaterLines) {
    make(
        "at 100ms tap popup_yes\nat 300ms press popup_no\nat 900ms release\n"
        "at 2s tap missing\nat 2100ms touch 5 6\n"
        "at 2200ms wait-gone popup\nat 2200ms touch 7 8\n");
    const std::string tree = root + kUiTree;
    int fd = open((root + paths::kTouch).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    auto records = [&](size_t n) {
        auto bytes = read_n(fd, n * sizeof(input_event));
        std::vector<input_event> ev(bytes.size() / sizeof(input_event));
        memcpy(ev.data(), bytes.data(), ev.size() * sizeof(input_event));
        return ev;
    };
    // Records are written while the board steps, so an empty FIFO means none came.
    auto nothing_more = [&] {
        uint8_t b[sizeof(input_event)];
        return read(fd, b, sizeof b) <= 0;
    };
    board->step_to(150);  // the UI shows nothing yet: the tap waits
    board->step_to(1000);
    EXPECT_TRUE(nothing_more());
    EXPECT_NE(log().find("wait: line 1 waits for popup_yes to show"), std::string::npos) << log();
    ASSERT_TRUE(zr::board::replace_file(tree,
                                        "window popup 120 90 560 300\n"
                                        "widget popup_yes 160 286 220 80 clickable\n"
                                        "widget popup_no 420 286 220 80 clickable\n"));
    board->step_to(1100);  // shown: pressed at the centre, released 80 ms later
    board->step_to(1250);
    auto tap = records(8);
    ASSERT_EQ(tap.size(), 8u);
    EXPECT_EQ(tap[0].value, 270);
    EXPECT_EQ(tap[1].value, 326);
    EXPECT_EQ(tap[6].code, BTN_TOUCH);
    EXPECT_EQ(tap[6].value, 0);
    EXPECT_TRUE(nothing_more());  // the press of 300 ms comes 1 s later, as the tap did
    board->step_to(1350);
    auto press = records(5);
    ASSERT_EQ(press.size(), 5u);
    EXPECT_EQ(press[0].value, 530);
    EXPECT_EQ(press[3].value, 1);
    board->step_to(1850);  // held until the release, moved as well
    EXPECT_TRUE(nothing_more());
    board->step_to(1950);
    auto up = records(3);
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(up[1].code, BTN_TOUCH);
    EXPECT_EQ(up[1].value, 0);

    // A widget that never shows: the tap is given up after the longest wait, which moves
    // the rest too.
    board->step_to(3000 + kUiWaitMs - 1);
    EXPECT_EQ(log().find("missing is not on the screen"), std::string::npos);
    board->step_to(3000 + kUiWaitMs);
    EXPECT_NE(log().find("touch: missing is not on the screen (line 4)"), std::string::npos);
    board->step_to(3050 + kUiWaitMs);
    EXPECT_TRUE(nothing_more());
    board->step_to(3100 + kUiWaitMs);
    EXPECT_EQ(records(5).at(0).value, 5);
    board->step_to(3300 + kUiWaitMs);  // the popup is still shown: the touch after it waits
    EXPECT_EQ(records(3).size(), 3u);  // the release of 5 6
    EXPECT_TRUE(nothing_more());
    ASSERT_TRUE(zr::board::replace_file(tree, "window live 0 0 800 480\n"));
    board->step_to(3400 + kUiWaitMs);
    EXPECT_EQ(records(5).at(0).value, 7);
    EXPECT_NE(log().find("wait: popup gone (line 6)"), std::string::npos) << log();
    close(fd);
}

TEST_F(BoarddTest, TapsReachTheNamedButtonOfARunningUi) {
    // The framework's demo in the board root: it publishes its tree, reads the panel's FIFO
    // and tells each click.
    make("at 100ms tap plus\nat 300ms tap plus\nat 500ms tap reset\n", 1);
    std::string out = root + "/run/fwdemo.out";
    pid_t ui = fork();
    ASSERT_GE(ui, 0);
    if (ui == 0) {
        std::string demo = zr::testing::build_dir() + "/ui/framework/fwdemo";
        std::string dialogs = zr::testing::source_dir() + "/ui/framework/demo";
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || chdir(root.c_str()) != 0 || dup2(fd, 1) < 0) _exit(127);
        execl(demo.c_str(), demo.c_str(), dialogs.c_str(), "--seconds", "60", (char*)nullptr);
        _exit(127);
    }
    auto wait_for = [&](const std::string& path, const std::string& text) {
        int64_t until = ScenarioClock::monotonic_ns() + 20000000000LL;
        while (read_file(path).find(text) == std::string::npos &&
               ScenarioClock::monotonic_ns() < until)
            usleep(10000);
        return read_file(path).find(text) != std::string::npos;
    };
    bool shown = wait_for(root + kUiTree, "widget plus 120 160 180 70 clickable");
    if (shown) {
        board->step_to(700);
        EXPECT_TRUE(wait_for(out, "fwdemo: clicked, counter 0")) << read_file(out) << log();
        EXPECT_NE(read_file(out).find("counter 1\nfwdemo: clicked, counter 2\n"), std::string::npos)
            << read_file(out);
        EXPECT_NE(log().find("touch: plus at 210 195"), std::string::npos) << log();
    }
    kill(ui, SIGKILL);
    waitpid(ui, nullptr, 0);
    ASSERT_TRUE(shown) << read_file(root + kUiTree) << read_file(out);
}

TEST_F(BoarddTest, EndsAtItsTimeAndSharesItsClock) {
    start("", 50, 1);
    runner.join();
    EXPECT_EQ(why, "end");
    ScenarioClock c;
    ASSERT_TRUE(ScenarioClock::load(root + paths::kClock, &c));
    EXPECT_DOUBLE_EQ(c.factor(), 50);
    EXPECT_EQ(c.t0_ns(), board->clock().t0_ns());
    // The ports' links go with the daemon.
    EXPECT_NE(access((root + "/dev/ttyTCC1").c_str(), F_OK), 0);
}

// The UI's start loop: write 2 with a shell, read the node right back, on a miss write 4, wait
// 10 ms and try again, 10 tries. Answered on the write, every boot starts the sensor.
TEST_F(BoarddTest, FrontSensorStartsInEveryBootOfTheUisStartLoop) {
    start("");
    std::string node = root + paths::kFrontWrite;
    EXPECT_EQ(read_file(root + paths::kFrontTrigger), "1\n");
    auto echo = [&](const char* v) {
        return system(("echo " + std::string(v) + " > '" + node + "'").c_str());
    };
    int started = 0;
    for (int boot = 0; boot < 100; boot++) {
        ASSERT_TRUE(replace_file(node, "0\n"));
        for (int loop = 0; loop < 10; loop++) {
            ASSERT_EQ(echo("2"), 0);
            // The daemon answers on its own thread: a busy machine may take a while.
            const int64_t until = ScenarioClock::monotonic_ns() + 2000000000LL;
            while (strtol(read_file(node).c_str(), nullptr, 16) != 1 &&
                   ScenarioClock::monotonic_ns() < until)
                usleep(1000);
            if (strtol(read_file(node).c_str(), nullptr, 16) == 1) {
                started++;
                break;
            }
            ASSERT_EQ(echo("4"), 0);
        }
    }
    EXPECT_EQ(started, 100);
    // Powering down is a write of 2 to its own node.
    ASSERT_EQ(system(("echo 2 > '" + root + paths::kFrontPowerdown + "'").c_str()), 0);
    EXPECT_TRUE(log_shows("front sensor: powered down")) << log();
}

// A touch is dropped, a tap waits for the panel (the UI has it off while it changes screens).
TEST_F(BoarddTest, TouchesAreDroppedAndTapsWaitWhileTheDriverHasThePanelOff) {
    make("at 100ms touch 10 20\nat 300ms touch 30 40\nat 500ms tap ok\n");
    int fd = open((root + paths::kTouch).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(replace_file(root + paths::kTouchSwitch, "d\n"));
    board->step_to(200);
    uint8_t b[sizeof(input_event)];
    EXPECT_LE(read(fd, b, sizeof b), 0);
    EXPECT_NE(log().find("touch: 10 20 dropped (panel off)"), std::string::npos);
    ASSERT_TRUE(replace_file(root + paths::kTouchSwitch, "i\n"));
    board->step_to(350);
    auto ev = read_n(fd, 5 * sizeof(input_event));
    ASSERT_EQ(ev.size(), 5 * sizeof(input_event));
    input_event x;
    memcpy(&x, ev.data(), sizeof x);
    EXPECT_EQ(x.value, 30);
    ASSERT_TRUE(replace_file(root + kUiTree, "widget ok 0 0 100 60 clickable\n"));
    ASSERT_TRUE(replace_file(root + paths::kTouchSwitch, "d\n"));
    board->step_to(600);
    EXPECT_EQ(read_n(fd, 4 * sizeof(input_event), 100).size(), 3 * sizeof(input_event));
    EXPECT_NE(log().find("wait: line 3 waits for the touch panel to be on"), std::string::npos);
    ASSERT_TRUE(replace_file(root + paths::kTouchSwitch, "i\n"));
    board->step_to(700);
    ev = read_n(fd, sizeof(input_event));
    ASSERT_EQ(ev.size(), sizeof(input_event));
    memcpy(&x, ev.data(), sizeof x);
    EXPECT_EQ(x.value, 50);
    close(fd);
}
