/*
 * Writes a report into the event FIFO as the board would and reads it back through the simulated
 * device, one 16-byte record per read. The device is registered before it is opened.
 */
#include "report_input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "device.h"
#include "input_events.h"

TEST(ReportInput, GrabSucceedsAndReadsTheBoardsRecords) {
    std::string root = zr::testing::make_board_root("report");
    zr::sim::register_report_input();
    int fd = dev_open("/dev/input/event1", O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(dev_ioctl(fd, EVIOCGRAB, reinterpret_cast<void*>(1)), 0);
    EXPECT_EQ(dev_ioctl(fd, EVIOCGVERSION, nullptr), -1);

    zr::board::EventFifo board(root + "/dev/input/event1");
    std::string rec = zr::board::report_bits_events(1234567, zr::board::REPORT_RCAMINSERT);
    ASSERT_TRUE(board.write(rec.data(), rec.size()));
    char buf[16];
    ASSERT_EQ(dev_read(fd, buf, 16), 16);
    EXPECT_EQ(std::string(buf, 16), rec.substr(0, 16));
    ASSERT_EQ(dev_read(fd, buf, 16), 16);
    // Two 4-byte time words come first, so byte 8 is the low byte of the record's type.
    EXPECT_EQ(buf[8], EV_SYN);
    EXPECT_EQ(dev_close(fd), 0);
}
