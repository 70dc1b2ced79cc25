// The cameras' sensor registers on the simulated board: the front sensor's /dev/rio and what
// the pictures take from the registers.
#include "sensor_regs.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "device.h"

using namespace zr::sim;
using zr::testing::read_file;

TEST(SensorRegs, RioLogsEachRecordAndRefusesOtherSizes) {
    std::string root = zr::testing::make_board_root("rio");
    int fd = dev_open("/dev/rio", O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    const uint8_t rec[2][8] = {{0x74, 0x03, 0, 0, 0x28, 0, 0, 0},
                               {0xBD, 0x04, 0, 0, 0x31, 0, 0, 0}};
    EXPECT_EQ(dev_write(fd, rec[0], 8), 8);
    errno = 0;
    EXPECT_EQ(dev_write(fd, rec[1], 7), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dev_write(fd, rec[1], 8), 8);
    EXPECT_EQ(dev_close(fd), 0);
    EXPECT_EQ(read_file(root + "/run/rio.log"),
              "0x0374 = 0x28\nrefused a write of 7 bytes\n0x04BD = 0x31\n");
    const SensorRegs regs = parse_sensor_regs(read_file(root + "/run/front_sensor.regs"));
    EXPECT_EQ(regs, (SensorRegs{{0x0374, 0x28}, {0x04BD, 0x31}}));
    EXPECT_EQ(sensor_luma_offset(Sensor::Front), 24);
}

TEST(SensorRegs, BrightnessRegisterMovesTheLuma) {
    struct Case {
        Sensor s;
        SensorRegs regs;
        int offset;
    } cases[] = {
        {Sensor::Front, {}, 0},                  // never written: the picture as drawn
        {Sensor::Front, {{0x04BD, 0xCC}}, -24},  // the three settings of the front screen
        {Sensor::Front, {{0x04BD, 0x6A}}, 0},
        {Sensor::Front, {{0x04BD, 0x31}}, 24},
        {Sensor::Front, {{0x04BD, 0x00}}, 44},  // a tuning file's value beyond the settings
        {Sensor::Front, {{0x10, 0xF1}}, 0},     // the rear's register means nothing here
        {Sensor::Rear, {{0x10, 0xD1}}, -24},
        {Sensor::Rear, {{0x10, 0xE1}}, 0},
        {Sensor::Rear, {{0x10, 0xF1}}, 24},
        {Sensor::Rear, {{0x10, 0x00}}, -48},  // held to 48
    };
    for (const Case& c : cases)
        EXPECT_EQ(sensor_luma_offset(c.s, c.regs), c.offset) << format_sensor_regs(c.regs);
    uint8_t y[3] = {0, 128, 250};
    apply_luma_offset(y, 3, 10);
    EXPECT_EQ(std::vector<uint8_t>(y, y + 3), (std::vector<uint8_t>{10, 138, 255}));
    apply_luma_offset(y, 3, -20);
    EXPECT_EQ(std::vector<uint8_t>(y, y + 3), (std::vector<uint8_t>{0, 118, 235}));
}
