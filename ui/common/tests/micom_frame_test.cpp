/*
 * Pins the microcontroller's serial framing with literal bytes: four-byte command frames going
 * out, seven-byte status frames coming in, and the receiver that cuts such frames out of a byte
 * stream. The decoding and receiver tests use the same sample status frame. Steps in the receiver
 * test build on one another, because the receiver keeps its bytes and failure count between calls.
 */
#include "micom_frame.h"

#include <gtest/gtest.h>

TEST(MicomFrameTest, CommandFramesCarryTheirSum) {
    struct {
        uint8_t cmd;
        std::array<uint8_t, 4> want;
    } cases[] = {{MICOM_CMD_STATUS, {0x32, 0x01, 0x00, 0x33}},
                 {MICOM_CMD_RESET, {0x32, 0x02, 0x00, 0x34}},
                 {MICOM_CMD_POWEROFF, {0x32, 0x03, 0x00, 0x35}},
                 {MICOM_CMD_TEMP_POWEROFF, {0x32, 0x05, 0x00, 0x37}}};
    for (auto& c : cases) EXPECT_EQ(micomCommandFrame(c.cmd), c.want) << int(c.cmd);
    // 0x32 + 0xF0 + 0x20 is 0x142, of which the frame keeps the low byte, 0x42.
    EXPECT_EQ(micomCommandFrame(0xF0, 0x20)[3], 0x42);  // the sum wraps at 256
}

TEST(MicomFrameTest, StatusDecodesTemperatureVoltageAndFaults) {
    const uint8_t good[7] = {0x43, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xCB};
    MicomStatus s = micomDecodeStatus(good);
    EXPECT_TRUE(s.usable());
    EXPECT_EQ(s.bits & (MICOM_STATUS_ACC | MICOM_STATUS_JACK), 0xC0);
    // Bytes 0x03 0x20 form 800, high byte first, and 800 / 256 is 3.125.
    EXPECT_DOUBLE_EQ(s.temperature, 3.125);
    EXPECT_NEAR(s.voltage, 13.3048, 1e-4);

    uint8_t f[7];
    std::copy(good, good + 7, f);
    f[6] = 0xAB;
    EXPECT_FALSE(micomDecodeStatus(f).checksumOk);
    EXPECT_FALSE(micomDecodeStatus(f).usable());

    struct {
        uint8_t hi, lo;
        double want;
    } temps[] = {{0xFF, 0xF8, -1.0 / 32}, {0x80, 0x00, -128.0}, {0x00, 0x00, 0.0}};
    for (auto& t : temps) {
        // The zero checksum byte is wrong for every row, so the temperature must be decoded
        // regardless of checksumOk. 0xFFF8 is -8 as a signed 16-bit value, and -8 / 256 is -1/32.
        uint8_t g[7] = {0x43, 0x40, t.hi, t.lo, 0, 0, 0};
        EXPECT_DOUBLE_EQ(micomDecodeStatus(g).temperature, t.want);
    }
    uint8_t ff[7] = {0x43, 0xFF, 0, 0, 0, 0, 0};
    // With a correct sum, only the 0xFF status byte can make this frame unusable.
    ff[6] = micomChecksum(ff, 6);
    EXPECT_TRUE(micomDecodeStatus(ff).checksumOk);
    EXPECT_FALSE(micomDecodeStatus(ff).usable());
}

TEST(MicomFrameTest, ReceiverJoinsPiecesAndSkipsGarbage) {
    const uint8_t frame[7] = {0x43, 0xC0, 0x03, 0x20, 0x01, 0xA4, 0xCB};
    MicomReceiver rx;
    uint8_t out[7];
    // Garbage, then the frame's first 3 bytes in one read and the other 4 in the next.
    const uint8_t first[] = {0x11, 0x22, 0x43, 0xC0, 0x03};
    ASSERT_TRUE(rx.append(first, sizeof first));
    EXPECT_FALSE(rx.next(out));
    ASSERT_TRUE(rx.append(frame + 3, 4));
    ASSERT_TRUE(rx.next(out));
    EXPECT_TRUE(std::equal(frame, frame + 7, out));
    EXPECT_EQ(rx.held(), 0u);

    // Seven bytes without a frame id are dropped and counted; a frame at the start clears it.
    const uint8_t junk[7] = {1, 2, 3, 4, 5, 6, 7};
    for (int i = 1; i <= 4; i++) {
        rx.append(junk, 7);
        EXPECT_FALSE(rx.next(out));
        EXPECT_EQ(rx.failures(), i);
    }
    rx.append(frame, 7);
    EXPECT_TRUE(rx.next(out));
    EXPECT_EQ(rx.failures(), 0);

    std::vector<uint8_t> big(MicomReceiver::CAPACITY + 1, 0);
    // One byte over CAPACITY is refused whole; no part of it may stay held.
    EXPECT_FALSE(rx.append(big.data(), big.size()));
    EXPECT_EQ(rx.held(), 0u);
}
