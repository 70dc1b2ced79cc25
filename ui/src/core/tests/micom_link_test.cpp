#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/device_utils.h"
#include "core/micom_link.h"
#include "core/ui_state.h"
#include "ui_env.h"

namespace {

// What the link did through its surroundings, in order: "w32" a byte written, "s30" a sleep,
// "amixer" a mixer call. Sleeps are cut to a tenth so the pty tests stay quick.
std::mutex g_logMutex;
std::vector<std::string> g_log;
void note(const std::string& s) {
    std::lock_guard<std::mutex> l(g_logMutex);
    g_log.push_back(s);
}
ssize_t recordWrite(int fd, const void* buf, size_t len) {
    char hex[8];
    for (size_t i = 0; i < len; i++) {
        snprintf(hex, sizeof hex, "w%02X", static_cast<const uint8_t*>(buf)[i]);
        note(hex);
    }
    return write(fd, buf, len);
}
void quickSleepMs(unsigned int ms) {
    note("s" + std::to_string(ms));
    usleep(ms * 100);
}
int recordArgv(const std::vector<std::string>& argv) {
    note(argv.size() > 4 && argv[0].find("amixer") != std::string::npos ? "amixer" : "argv");
    return 0;
}

struct MicomLinkTest : ::testing::Test {
    ui_env env = uiDefaultEnv();
    void SetUp() override {
        env.uart_write = recordWrite;
        env.sleep_ms = quickSleepMs;
        env.run_argv = recordArgv;
        env.path = [](const std::string& p) { return p; };
        uiSetEnv(&env);
        g_log.clear();
        shownVoltage = 12.0;
        boardTemperature = 99.0;
        voltageOutOfRange = 0;
        liveStartPending = 0;
        recorderPid = 0;
        accState = 1;
        link.hooks.jack = [this](bool on) { jack.push_back(on); };
        link.hooks.powerKey = [this] { keys++; };
        link.hooks.accSample = [this](bool on) { acc.push_back(on); };
    }
    void TearDown() override {
        uiSetEnv(nullptr);
        liveStartPending = 1;
    }
    MicomLink link{"/nonexistent"};
    std::vector<bool> jack, acc;
    int keys = 0;
};

std::vector<std::string> takeLog() {
    std::lock_guard<std::mutex> l(g_logMutex);
    return std::move(g_log);
}

TEST_F(MicomLinkTest, DecodesStatusFramesAndIgnoresBadOnes) {
    struct Case {
        std::vector<uint8_t> f;
        int ret;
        bool applied;
        double temperature;
        int keys;
        int outOfRange;
    };
    const Case cases[] = {
        {{0x43, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xCB}, 1, true, 3.125, 0, 0},
        {{0x43, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xAB}, 0, false, 99.0, 0, 0},  // checksum
        {{0x44, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xCC}, 0, false, 99.0, 0, 0},  // id
        {{0x43, 0xFF, 0x03, 0x20, 0x01, 0xA4, 0x0A}, 0, false, 99.0, 0, 0},  // status FF
        {{0x43, 0x50, 0x03, 0x20, 0x01, 0xA4, 0x5B}, 0, true, 3.125, 1, 0},  // power key
        {{0x43, 0x10, 0x03, 0x20, 0x01, 0xA4, 0x1B}, 0, true, 3.125, 0, 0},  // key, no supply
        {{0x43, 0xC0, 0xFF, 0xF8, 0x01, 0xA4, 0x9F}, 1, true, -0.03125, 0, 0},
        {{0x43, 0xC0, 0x80, 0x00, 0x01, 0xA4, 0x28}, 1, true, -128.0, 0, 0},
        // 304 x 0.02944 + 0.94 = 9.9 V: out of range, the shown voltage stays
        {{0x43, 0xC0, 0x03, 0x20, 0x01, 0x30, 0x57}, 1, true, 3.125, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.f));
        SetUp();
        keys = 0;
        jack.clear();
        acc.clear();
        EXPECT_EQ(link.parse(c.f.data()), c.ret);
        EXPECT_DOUBLE_EQ(boardTemperature.load(), c.temperature);
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(voltageOutOfRange.load(), c.outOfRange);
        EXPECT_EQ(jack.size(), c.applied ? 1u : 0u);
        EXPECT_EQ(acc.size(), c.applied ? 1u : 0u);
        if (c.applied) {
            EXPECT_EQ(jack[0], (c.f[1] & 0x40) != 0);
        }
        if (!c.applied || c.outOfRange) {
            EXPECT_DOUBLE_EQ(shownVoltage.load(), 12.0);
        }
    }
}

TEST_F(MicomLinkTest, ShownVoltageAndStampText) {
    char seg[20] = {};
    int32_t speed = 42;
    memcpy(seg, &speed, sizeof speed);
    link.overlay = seg;
    const uint8_t f[] = {0x43, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xCB};
    ASSERT_EQ(link.parse(f), 1);
    // 13.3048 V: the last table row whose threshold lies below it.
    int n = 0;
    while (voltTableThreshold(n) < 13.3048) n++;
    EXPECT_DOUBLE_EQ(shownVoltage.load(), voltTableValue(n - 1));
    char want[16];
    snprintf(want, sizeof want, "%2.1fV MIC ON", voltTableValue(n - 1));
    EXPECT_STREQ(seg + 4, want);
    EXPECT_EQ(recorderSpeed.load(), 42);

    // Before the live screen records, the ignition goes straight to accState.
    liveStartPending = 1;
    const uint8_t off[] = {0x43, 0x40, 0x03, 0x20, 0x01, 0xA4, 0x4B};
    acc.clear();
    link.parse(off);
    EXPECT_EQ(accState.load(), 0);
    EXPECT_TRUE(acc.empty());
}

// A pty stands in for the UART: the test is the microcontroller on the master side.
struct MicomPtyTest : MicomLinkTest {
    int master = -1;
    std::atomic<uint8_t> quit{0};
    std::thread loop;
    std::vector<uint8_t> heard;

    void SetUp() override {
        MicomLinkTest::SetUp();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        link.setDevice(ptsname(master));
        link.periodMs = 50;
    }
    void start() {
        loop = std::thread([this] { link.run(quit); });
    }
    void TearDown() override {
        quit = 1;
        if (loop.joinable()) loop.join();
        close(master);
        if (link.fd() > 0) close(link.fd());
        MicomLinkTest::TearDown();
    }
    void send(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads what the link sent until `done` holds (bounded: 10 s).
    template <class Pred>
    bool hearUntil(Pred done) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                uint8_t b[64];
                ssize_t n = read(master, b, sizeof b);
                if (n > 0) heard.insert(heard.end(), b, b + n);
            }
        }
        return done();
    }
    // Takes what is still on the line (quiet for 100 ms).
    void drain() {
        uint8_t b[64];
        struct pollfd p = {master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, b, sizeof b);
            if (n <= 0) break;
            heard.insert(heard.end(), b, b + n);
        }
    }
    size_t count(const std::vector<uint8_t>& seq) const {
        size_t c = 0;
        for (size_t i = 0; i + seq.size() <= heard.size(); i++)
            if (std::equal(seq.begin(), seq.end(), heard.begin() + i)) c++;
        return c;
    }
};

const std::vector<uint8_t> kStatusRequest = {0x32, 0x01, 0x00, 0x33};

TEST_F(MicomPtyTest, FrameInPiecesAfterNoiseIsDecoded) {
    link.selectTimeoutMs = 1000;
    start();
    ASSERT_TRUE(hearUntil([&] { return count(kStatusRequest) >= 1; }));
    // A byte each 30 ms.
    std::vector<std::string> want = {"w32", "s30", "w01", "s30", "w00", "s30", "w33", "s30"};
    // The last byte is heard before the link logs the pause after it.
    auto log = takeLog();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         log.size() < want.size() && std::chrono::steady_clock::now() < until;) {
        usleep(1000);
        auto more = takeLog();
        log.insert(log.end(), more.begin(), more.end());
    }
    ASSERT_GE(log.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 8), want);

    send({0x00, 0x12, 0x43, 0xC0, 0x03});
    usleep(30000);
    EXPECT_DOUBLE_EQ(boardTemperature.load(), 99.0);
    send({0x20, 0x01, 0xA4, 0xCB});
    ASSERT_TRUE(hearUntil([&] { return boardTemperature.load() == 3.125; }));
    EXPECT_EQ(voltageOutOfRange.load(), 0);
    EXPECT_EQ(link.failures(), 0);
}

TEST_F(MicomPtyTest, SilenceBringsTheDummyByte) {
    link.selectTimeoutMs = 20;
    start();
    // Silent: more than 10 time-outs, then 0xFF before each request.
    ASSERT_TRUE(hearUntil([&] { return count({0xFF, 0x32, 0x01, 0x00, 0x33}) >= 1; }));
    EXPECT_GT(link.timeouts(), 10);
    EXPECT_DOUBLE_EQ(boardTemperature.load(), 99.0);
    // The line comes back: the frame is applied.
    send({0x43, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xCB});
    ASSERT_TRUE(hearUntil([&] { return boardTemperature.load() == 3.125; }));
}

TEST_F(MicomPtyTest, NoiseWithoutFrameIdBringsTheDummyByte) {
    link.selectTimeoutMs = 1000;  // no time-outs meanwhile
    start();
    // Noise without 0x43, four times over: each resync fails, and only then the dummy byte.
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(hearUntil([&] { return count(kStatusRequest) > static_cast<size_t>(i); }));
        EXPECT_EQ(count({0xFF}), 0u);
        send({1, 2, 3, 4, 5, 6, 7, 8});
        ASSERT_TRUE(hearUntil([&] { return link.failures() > i; }));
    }
    ASSERT_TRUE(hearUntil([&] { return count({0xFF, 0x32, 0x01, 0x00, 0x33}) >= 1; }));
    EXPECT_EQ(link.timeouts(), 0);
    EXPECT_DOUBLE_EQ(boardTemperature.load(), 99.0);
}

// Answers 200 ms late: every wait must get its full time-out again, or once the first second
// of waiting has run down the waits only poll, count time-outs and bring the dummy byte.
TEST_F(MicomPtyTest, LateAnswersNeverTimeOut) {
    link.selectTimeoutMs = 1000;
    start();
    for (size_t round = 1; round <= 8; round++) {
        ASSERT_TRUE(hearUntil([&] { return count(kStatusRequest) >= round; }));
        usleep(200000);
        send({0x43, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xCB});
    }
    ASSERT_TRUE(hearUntil([&] { return count(kStatusRequest) >= 9; }));
    EXPECT_EQ(count({0xFF}), 0u);
    EXPECT_EQ(link.timeouts(), 0);
}

TEST_F(MicomPtyTest, PowerOffFramesAreWholeAndMuteFirst) {
    link.selectTimeoutMs = 20;
    start();
    std::thread offs([&] {
        for (int i = 0; i < 3; i++) link.sendPowerOff();
        link.sendReset();
    });
    const std::vector<uint8_t> off = {0x32, 0x03, 0x00, 0x35};
    ASSERT_TRUE(hearUntil([&] { return count(off) == 3 && count({0x32, 0x02, 0x00, 0x34}); }));
    offs.join();
    quit = 1;
    loop.join();
    drain();
    // Every byte belongs to a whole frame (or is the dummy byte).
    for (size_t i = 0; i < heard.size();) {
        if (heard[i] == 0xFF) {
            i++;
            continue;
        }
        ASSERT_LE(i + 4, heard.size());
        ASSERT_EQ(heard[i], 0x32) << "at " << i;
        EXPECT_EQ(micomChecksum(&heard[i], 3), heard[i + 3]) << "at " << i;
        i += 4;
    }
    // The mixer is muted before the first power-off byte.
    auto log = takeLog();
    const std::vector<std::string> offBytes = {"w32", "w03", "w00", "w35"};
    auto first = std::search(log.begin(), log.end(), offBytes.begin(), offBytes.end());
    ASSERT_NE(first, log.end());
    EXPECT_NE(std::find(log.begin(), first, "amixer"), first);
}

}  // namespace
