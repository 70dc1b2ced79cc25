// The microcontroller's and the rear-camera module's frames as their readers decode them.
#include <gtest/gtest.h>

#include <vector>

#include "frames.h"
#include "micom.h"
#include "rcam.h"

using namespace zr::board;

namespace {
// The reader's decoding of a status frame.
double reader_temperature(uint8_t hi, uint8_t lo) {
    // The cast to int16_t makes the shift keep the sign, and the shift drops the three unused low
    // bits. FF F8 is -8, shifted to -1, which reads as -0.03125 degrees.
    return double(int16_t(uint16_t(hi << 8 | lo)) >> 3) * 0.03125;
}
double reader_voltage(uint8_t hi, uint8_t lo) {
    // The word is unsigned, so 0.94 V is the lowest voltage a frame can carry. 01 A4 is 420 and
    // reads as about 13.305 V.
    return double(uint16_t(hi << 8 | lo)) * double(0.02944f) + double(0.94f);
}
}  // namespace

TEST(MicomFrame, StatusFrameDecodesToTheBoardState) {
    MicomState s;
    s.ignition = true;
    s.supply = true;
    s.temperature_c = 3.125;
    // Built from the word 420 so that the frame must carry exactly 01 A4. The temperature is 100
    // steps of 1/32 degree, and 100 << 3 is 0x0320; the six bytes add up to 0x1CB, of which the
    // checksum keeps CB.
    s.volts = 420 * double(0.02944f) + double(0.94f);
    auto f = micom_status_frame(s);
    EXPECT_EQ(hex_bytes(f.data(), 7), "43 C0 03 20 01 A4 CB");

    s.ignition = false;
    // The supply flag is still set from the first half, which is why the jack bit is expected
    // beside the key bit.
    s.key = true;
    s.temperature_c = -1.0 / 32;
    s.volts = 11.2;
    f = micom_status_frame(s);
    EXPECT_EQ(f[1], MICOM_STATUS_JACK | MICOM_STATUS_KEY);
    EXPECT_EQ(f[2], 0xFF);
    EXPECT_EQ(f[3], 0xF8);
    // 11.2 V lies almost midway between the words 348 and 349, and the tolerance accepts either.
    EXPECT_NEAR(reader_voltage(f[4], f[5]), 11.2, 0.015);
    EXPECT_EQ(f[6], sum8(f.data(), 6));
}

TEST(MicomFrame, TemperatureWords) {
    const struct {
        double c;
        uint16_t word;
    } cases[] = {{-1.0 / 32, 0xFFF8}, {12.5, 0x0C80},   {100.0, 0x6400},
                 {-128.0, 0x8000},    {-300.0, 0x8000}, {35.0, 0x2300}};
    for (const auto& c : cases) {
        uint16_t w = micom_temperature_word(c.c);
        EXPECT_EQ(w, c.word) << c.c;
        // -300 is clamped to the word for -128, so it can't survive the round trip and is only
        // checked as a word.
        if (c.c >= -128) {
            EXPECT_DOUBLE_EQ(reader_temperature(uint8_t(w >> 8), uint8_t(w)), c.c);
        }
    }
}

TEST(MicomFrame, VoltageWordsClampAtTheEnds) {
    EXPECT_EQ(micom_voltage_word(0.5), 0);
    EXPECT_EQ(micom_voltage_word(5000), 65535);
    for (double v : {9.9, 10.1, 12.0, 13.8, 24.0, 30.0}) {
        uint16_t w = micom_voltage_word(v);
        // Half a step is 0.01472 V, so this bound holds the encoder to the nearest word; cutting
        // the fraction off could miss by almost a whole step.
        EXPECT_NEAR(reader_voltage(uint8_t(w >> 8), uint8_t(w)), v, 0.0148) << v;
    }
}

TEST(FrameScanner, FindsCommandFramesInAnyStream) {
    // Noise, the reader's dummy byte, a frame split across reads, a bad checksum, two frames
    // in one read.
    std::vector<std::vector<uint8_t>> reads = {{0x00, 0xFF, 0x32, 0x01},
                                               {0x00, 0x33},
                                               {0x32, 0x02, 0x00, 0x99},
                                               {0x32, 0x03, 0x00, 0x35, 0x32, 0x05, 0x00, 0x37},
                                               {0x32}};
    FrameScanner sc(MICOM_CMD_ID, 4);
    std::vector<uint8_t> commands;
    for (const auto& r : reads)
        sc.feed(r.data(), r.size(), [&](const uint8_t* f) { commands.push_back(f[1]); });
    EXPECT_EQ(commands, (std::vector<uint8_t>{MICOM_CMD_STATUS, MICOM_CMD_POWEROFF,
                                              MICOM_CMD_TEMP_POWEROFF}));
    // The lone 0x32 of the last read may still begin a frame, so it isn't counted as skipped.
    EXPECT_EQ(sc.skipped(), 2u + 4u);  // 00 FF, then the bad frame's bytes one by one
}

TEST(Rcam, FramesAndRegisterReads) {
    EXPECT_EQ(hex_bytes(rcam_frame(1, 0, 0).data(), 6), "66 01 00 00 00 67");
    EXPECT_EQ(hex_bytes(rcam_frame(0, 6, 7).data(), 6), "66 00 00 06 07 73");
    // The sum is 0x114, and only its low byte is sent.
    EXPECT_EQ(rcam_frame(9, 0x0280, 0x23)[5], 0x14);

    RcamModule m;
    auto w = rcam_frame(9, 0x0280, 0x23);
    // A write gets no reply. The read below depends on this write having reached the same module
    // first.
    EXPECT_FALSE(m.handle(w.data()));
    auto r = rcam_frame(8, 0x0280, 0);
    auto reply = m.handle(r.data());
    ASSERT_TRUE(reply);
    EXPECT_EQ(hex_bytes(reply->data(), 6), hex_bytes(rcam_frame(8, 0x0280, 0x23).data(), 6));
    auto led = rcam_frame(1, 0, 3);
    m.handle(led.data());
    EXPECT_EQ(m.led(), 3);
    // This module was never sent a write to register 6, and such a register reads as -1.
    EXPECT_EQ(m.reg(0x0006), -1);
    EXPECT_EQ(RcamModule::describe(w.data()), "66 09 02 80 23 14 table 0x0280 = 0x23");
}
