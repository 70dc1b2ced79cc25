/*
 * Exercises ProductMicom over a socket pair, with the test holding the microcontroller's end.
 * Frames and noise go straight into m3PackParsing and feed, and what the link sends is read back
 * from the other end. threadMain is not run, so its pacing and timeouts play no part. The last
 * test sends from two threads at once to check the transmit lock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "screens/product/product_micom.h"

namespace {

// Builds a status frame with a valid checksum over its first six bytes, so only the bits decide
// whether it is good. The temperature is a signed 16-bit value in 1/256 degree: 0x0C80 is 3200,
// giving 12.5, and 0xFFF8 is -8, giving -0.03125.
std::vector<uint8_t> status(uint8_t bits, uint8_t th, uint8_t tl) {
    std::vector<uint8_t> f = {0x43, bits, th, tl, 0x03, 0x20, 0};
    f[6] = micomChecksum(f.data(), 6);
    return f;
}

// The link with the microcontroller's end of its line.
struct Link {
    // The vectors are declared before `micom` because its callback writes to them; they are built
    // first and destroyed last. The byte gap of 0 keeps the tests quick.
    int peer = -1;
    std::vector<double> temps;
    std::vector<int> ignition;
    ProductMicom micom{[this](double t, int on) {
                           temps.push_back(t);
                           ignition.push_back(on);
                       },
                       0};
    Link() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        // The link now owns sv[0] and closes it, which leaves only `peer` for Link to close.
        micom.adopt(sv[0]);
        peer = sv[1];
        // Lets sent() return an empty vector when nothing was written, where a blocking read would
        // hang.
        fcntl(peer, F_SETFL, O_NONBLOCK);
    }
    ~Link() { close(peer); }
    std::vector<uint8_t> sent() {
        uint8_t b[64];
        ssize_t n = read(peer, b, sizeof b);
        return n > 0 ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>{};
    }
};

const std::vector<uint8_t> kPowerOff = {0x32, 0x03, 0x00, 0x35};

}  // namespace

TEST(ProductMicom, StatusFramesGiveTemperatureIgnitionAndPowerOff) {
    struct Case {
        std::vector<uint8_t> frame;
        int good;
        double temp;
        bool powerOff;
    } cases[] = {
        {status(0xC0, 0xFF, 0xF8), 1, -0.03125, false},
        {status(0x40, 0x0C, 0x80), 1, 12.5, false},
        {status(0xC0, 0x64, 0x00), 1, 100.0, false},
        {status(0x80, 0x0C, 0x80), 1, 12.5, true},  // the jack bit clear: off at once
        {status(0xFF, 0x0C, 0x80), 0, 0, false},    // 0xFF reads as the jack set, but is bad
        {{0x43, 0x00, 0x0C, 0x80, 0x03, 0x20, 0x00}, 0, 0, false},  // bad sum, jack clear
        {{0x44, 0xC0, 0, 0, 0, 0, 0x04}, 0, 0, false},              // bad id
    };
    for (const Case& c : cases) {
        // A new link for each case, so micomSeen starts false and no bytes are left over from the
        // case before.
        Link l;
        EXPECT_EQ(l.micom.m3PackParsing(c.frame.data()), c.good);
        EXPECT_EQ(l.micom.micomSeen(), c.good == 1);
        if (c.good) {
            ASSERT_EQ(l.temps.size(), 1u);
            EXPECT_DOUBLE_EQ(l.temps[0], c.temp);
            EXPECT_EQ(l.ignition[0], c.frame[1] >> 7);
        }
        EXPECT_EQ(l.sent(), c.powerOff ? kPowerOff : std::vector<uint8_t>{});
    }
}

TEST(ProductMicom, NoiseIsSkippedToTheNextFrameAndCountsResyncs) {
    Link l;
    std::vector<uint8_t> bytes = {0x01, 0x02, 0x03};
    auto f = status(0xC0, 0x0C, 0x80);
    bytes.insert(bytes.end(), f.begin(), f.end());
    EXPECT_TRUE(l.micom.feed(bytes.data(), bytes.size()));
    EXPECT_EQ(l.temps.size(), 1u);
    const uint8_t noise[7] = {1, 2, 3, 4, 5, 6, 7};
    // Seven bytes without a frame count as one resync. Four rounds take the count past 3, the
    // limit above which threadMain sends its dummy byte.
    for (int i = 1; i <= 4; ++i) {
        l.micom.feed(noise, sizeof noise);
        EXPECT_EQ(l.micom.resyncs(), i);
    }
    // The checksum is right here; the bits 0xFF alone make the frame bad.
    auto bad = status(0xFF, 0, 0);
    EXPECT_FALSE(l.micom.feed(bad.data(), bad.size()));
}

#include "screens/product/product_ctrl.h"

TEST(ProductCtrl, CameraTextByTriggerValue) {
    EXPECT_STREQ(productCameraText(1), "PRODUCT_FCAM_BLACK0");
    EXPECT_STREQ(productCameraText(255), "PRODUCT_FCAM_BLACK1");
    EXPECT_STREQ(productCameraText(0), "PRODUCT_FCAM_BLACK2");
    EXPECT_STREQ(productCameraText(2), "PRODUCT_FCAM_BLACK2");
}

// Requests from the link thread and the power-off from the button never interleave.
TEST(ProductMicom, FramesFromTwoThreadsStayWhole) {
    Link l;
    std::vector<uint8_t> all;
    std::thread reader([&] {  // a socket holds few one-byte writes: drain it as they come
        // 100 frames of 4 bytes, 50 from each sender.
        while (all.size() < 400) {
            auto s = l.sent();
            if (s.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            all.insert(all.end(), s.begin(), s.end());
        }
    });
    std::thread a([&] {
        for (int i = 0; i < 50; ++i) l.micom.sendMicom(MICOM_CMD_STATUS);
    });
    for (int i = 0; i < 50; ++i) l.micom.serial_m3poweroff();
    a.join();
    reader.join();
    ASSERT_EQ(all.size(), 400u);
    // Cutting at every fourth byte works only if no frame was split: one byte out of place would
    // make a slice match neither command.
    for (size_t i = 0; i < all.size(); i += 4) {
        std::vector<uint8_t> f(all.begin() + i, all.begin() + i + 4);
        EXPECT_TRUE(f == kPowerOff || f == std::vector<uint8_t>({0x32, 0x01, 0x00, 0x33}));
    }
}
