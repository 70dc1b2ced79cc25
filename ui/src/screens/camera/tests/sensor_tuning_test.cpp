// The camera sensors' register writers on a simulated board root: the tuning files from the
// card, the front image table through /dev/rio (the simulated driver logs each record in
// run/rio.log) and the rear image registers on the rear sensor's node.
#include "screens/camera/sensor_tuning.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "core/device_utils.h"
#include "rear_uart.h"
#include "ui_env.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

// The count includes the "." and ".." entries and the descriptor opendir() itself holds, so only
// the difference between two calls means anything.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

// The board root is made once and shared by the suite, so SetUp() removes the files that an
// earlier test may have left. The uart member restores the default environment and closes its pty
// when the test object goes.
class Tuning : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { root = zr::testing::make_board_root("tuning"); }
    void SetUp() override {
        // Installed for the front tests too: it replaces the real sleeps and starts each test with
        // empty records.
        RearUart::watch();
        unlink((root + "/run/rio.log").c_str());
        unlink((root + "/mnt/SD0/HM1375.cfg").c_str());
        unlink((root + "/mnt/SD0/HM0435.cfg").c_str());
        unlink((root + zr::board_contract::kRearCameraPort).c_str());
    }
    // SetUp() removes the port, so a test has a rear UART only after calling this; leaving the
    // call out is how the missing port is tested.
    void rearUart() { uart.open(root); }
    std::string rio() { return read_file(root + "/run/rio.log"); }

    static std::string root;
    RearUart uart;
};
std::string Tuning::root;

}  // namespace

// Covers both token layouts. In "a b 0022,1F c d e" the blank is the only separator, so the third
// token is "0022,1F", read as 0x22 up to the comma, and the fourth is "c", read as 0x0C. In
// "0x0374,\r" the value token is white space without a digit, hence Bad rather than Skip.
TEST(TuningLineTest, SkipsBadLinesAndReadsHexLikeTheSensorsTools) {
    struct Case {
        const char* line;
        const TuningFormat& format;
        TuningLine want;
        uint32_t reg;
        uint8_t value;
    } cases[] = {
        {"0x0374,0x28", kFrontTuning, TuningLine::Write, 0x0374, 0x28},
        {"374,28", kFrontTuning, TuningLine::Write, 0x0374, 0x28},
        {"0X05b0,0X0c", kFrontTuning, TuningLine::Write, 0x05B0, 0x0C},
        {"0x0374,0x1234", kFrontTuning, TuningLine::Write, 0x0374, 0x34},  // the low byte
        {",,0x04B0,,0x3E,,", kFrontTuning, TuningLine::Write, 0x04B0, 0x3E},
        {"0x04B0, 0x3E ; shade", kFrontTuning, TuningLine::Write, 0x04B0, 0x3E},
        {"0x04B6,0x40\r", kFrontTuning, TuningLine::Write, 0x04B6, 0x40},  // CRLF file
        {"0x04B6,0x40,junk,more", kFrontTuning, TuningLine::Write, 0x04B6, 0x40},
        {"0x0374", kFrontTuning, TuningLine::Skip, 0, 0},
        {",,,", kFrontTuning, TuningLine::Skip, 0, 0},
        {"", kFrontTuning, TuningLine::Skip, 0, 0},
        {"# 0x0374,0x28", kFrontTuning, TuningLine::Skip, 0, 0},
        {"; 0x0374,0x28", kFrontTuning, TuningLine::Skip, 0, 0},
        {"[front]", kFrontTuning, TuningLine::Skip, 0, 0},
        {"// 0x0374,0x28", kFrontTuning, TuningLine::Skip, 0, 0},
        {" 0x0374,0x28", kFrontTuning, TuningLine::Skip, 0, 0},
        {"\t0x0374,0x28", kFrontTuning, TuningLine::Skip, 0, 0},
        {"\r", kFrontTuning, TuningLine::Skip, 0, 0},
        // Not a number: once written as register 0 with value 0.
        {"reg,0x28", kFrontTuning, TuningLine::Bad, 0, 0},
        {"0x0374,x28", kFrontTuning, TuningLine::Bad, 0, 0},
        {"0x0374,\r", kFrontTuning, TuningLine::Bad, 0, 0},
        {"123456789,01", kFrontTuning, TuningLine::Bad, 0, 0},  // no 32-bit register
        {"0x,5", kFrontTuning, TuningLine::Write, 0, 5},        // "0" ended by the x
        {"a b 0022 1F c d", kRearTuning, TuningLine::Write, 0x22, 0x1F},
        {"a  b   0x0022 0x1F c d e f", kRearTuning, TuningLine::Write, 0x22, 0x1F},
        {"a b 0022 1F c d\r", kRearTuning, TuningLine::Write, 0x22, 0x1F},
        {"a b 0022 1F c", kRearTuning, TuningLine::Skip, 0, 0},
        {"a\tb\t0022\t1F\tc\td", kRearTuning, TuningLine::Skip, 0, 0},      // one token
        {"a b 0022,1F c d e", kRearTuning, TuningLine::Write, 0x22, 0x0C},  // "c" is the 4th
        {"a b zz 1F c d", kRearTuning, TuningLine::Bad, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t reg = 0;
        uint8_t value = 0;
        EXPECT_EQ(parseTuningLine(c.line, c.format, &reg, &value), c.want) << c.line;
        // The parser sets its outputs only for a Write, so the zeros in the Skip and Bad rows are
        // fillers and are not compared.
        if (c.want == TuningLine::Write) {
            EXPECT_EQ(reg, c.reg) << c.line;
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

// Of the ten lines three reach the driver: 0x0374, the long one and the last, which has no line
// feed. The indented lines are skipped by their first byte, "oops" is not hexadecimal, and
// "0x05B0" has one token where two are needed.
TEST_F(Tuning, FrontFileGoesToRioInOrderWithItsLastLineAndNothingLeftOpen) {
    // Over 20000 bytes on one line, which getline() takes by growing its buffer. A reader with a
    // shorter fixed buffer would take the rest for further lines and write register 0xFFFF.
    std::string longLine = "0x0380,0x11";
    while (longLine.size() < 20000) longLine += ",0xFFFF";
    write_file(root + "/mnt/SD0/HM1375.cfg",
               "# front sensor\r\n"
               "[HM1375]\r\n"
               "0x0374,0x28\r\n"
               "\r\n"
               " 0x0375,0x01\r\n"
               "\t0x0376,0x01\n"
               "oops,0x01\n" +
                   longLine +
                   "\n"
                   "0x05B0\n"
                   "0x04BD,0x1234");
    // Taken after the file is written and before the call, so a difference afterwards is a
    // descriptor the reader left open.
    const int before = openDescriptors();
    testing::internal::CaptureStdout();
    EXPECT_EQ(tunning_hm1375(), 1);
    // An exact match: the message for the "oops" line must not go to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open Success :/mnt/SD0/HM1375.cfg\n");
    EXPECT_EQ(rio(), "0x0374 = 0x28\n0x0380 = 0x11\n0x04BD = 0x34\n");
    EXPECT_EQ(openDescriptors(), before);
}

// Three of the seven lines become frames. The second has five tokens where six are needed, the
// tabbed one counts as a single token, and "zz" is no number. 0x1AB is cut to its low byte 0xAB.
TEST_F(Tuning, RearFileSendsPacedFramesWithATraceLine) {
    rearUart();
    write_file(root + "/mnt/SD0/HM0435.cfg",
               "; rear sensor\n"
               "w 42 0022 1F 0 0\n"
               "w 42 0023 20 0\n"
               "w\t42\t0024\t21\t0\t0\n"
               "w 42 0x04C1 0x1AB 0 0 extra\r\n"
               "w 42 04C2 zz 0 0\n"
               "w 42 0025 22 0 0");
    testing::internal::CaptureStdout();
    EXPECT_EQ(tunning_hm0435(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Open Success :/mnt/SD0/HM0435.cfg\n"
              "HM0435 0x0022 0x1F\n"
              "HM0435 0x04C1 0xAB\n"
              "HM0435 0x0025 0x22\n");
    // Each frame is 0x66, 0x00, the register's high and low byte, the value, and the low byte of
    // the sum of those five. For the second: 0x66 + 0x04 + 0xC1 + 0xAB = 0x1D6, so 0xD6.
    const std::vector<std::vector<uint8_t>> frames = {{0x66, 0x00, 0x00, 0x22, 0x1F, 0xA7},
                                                      {0x66, 0x00, 0x04, 0xC1, 0xAB, 0xD6},
                                                      {0x66, 0x00, 0x00, 0x25, 0x22, 0xAD}};
    // Has to stop the test on a mismatch, because the loop below indexes 18 entries.
    ASSERT_EQ(RearUart::seen().writes.size(), 18u);  // a byte a write
    for (size_t i = 0; i < 18; i++)
        EXPECT_EQ(RearUart::seen().writes[i], (std::vector<uint8_t>{frames[i / 6][i % 6]}));
    std::vector<std::string> pacing;
    // The short pause follows the sixth byte too, so a frame ends with 1us and then 5ms.
    for (int f = 0; f < 3; f++) {
        for (int b = 0; b < 6; b++) pacing.push_back("1us");
        pacing.push_back("5ms");
    }
    EXPECT_EQ(RearUart::seen().pauses, pacing);
}

// Start-up cost: at least 5 ms a line, a second for 200 lines.
TEST_F(Tuning, TwoHundredRearLinesAreTwoHundredFrames) {
    rearUart();
    std::string file;
    // Gives registers 0x0100 to 0x01C7 with values 0x00 to 0xC7, so the register's low byte equals
    // the line's index.
    for (int i = 0; i < 200; i++) {
        char line[48];
        snprintf(line, sizeof line, "w 42 %04X %02X 0 0\n", 0x0100 + i, i);
        file += line;
    }
    write_file(root + "/mnt/SD0/HM0435.cfg", file);
    // Captured only to keep the 200 trace lines out of the test's output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(tunning_hm0435(), 1);
    testing::internal::GetCapturedStdout();
    // 200 frames of six bytes, one write for each byte.
    EXPECT_EQ(RearUart::seen().writes.size(), 1200u);
    EXPECT_EQ(std::count(RearUart::seen().pauses.begin(), RearUart::seen().pauses.end(), "5ms"),
              200);
    // Index 1197 is the fourth byte of the last frame, the register's low byte: 0x01C7 gives 0xC7,
    // which is 199. It shows that the last line was sent and that the order held.
    EXPECT_EQ(RearUart::seen().writes[6 * 199 + 3], (std::vector<uint8_t>{0x0100 + 199 - 0x100}));
}

// The tuning file is opened before the device, so its absence ends the call with 0 and no
// descriptor. A port that fails to open does not change the result, which tells only how the
// reading went.
TEST_F(Tuning, MissingFileOpensNoDeviceAndAMissingPortStillReadsTheFile) {
    const int before = openDescriptors();
    testing::internal::CaptureStdout();
    EXPECT_EQ(tunning_hm1375(), 0);
    EXPECT_EQ(tunning_hm0435(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n/mnt/SD0/HM1375.cfg Open Failure\n\n\n/mnt/SD0/HM0435.cfg Open Failure\n\n");
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(rio(), "");

    // No rear camera port: logged, and the file is read all the same (the frames go nowhere).
    write_file(root + "/mnt/SD0/HM0435.cfg", "w 42 0022 1F 0 0\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tunning_hm0435(), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("tunning_hm0435:"), std::string::npos) << log;
    EXPECT_NE(log.find("Seiral Open Error"), std::string::npos) << log;
    // The trace is printed for each register write whether or not the port is open, so it is no
    // proof that bytes were sent.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("HM0435 0x0022 0x1F"), std::string::npos);
    EXPECT_TRUE(RearUart::seen().writes.empty());
    EXPECT_EQ(openDescriptors(), before);
}

// Across the first three cases each setting takes the indexes 0, 1 and 2, so every value in the
// table is compared once. The last two go past either end of the range.
TEST_F(Tuning, FrontImageTableWritesSixRegistersInOrder) {
    struct Case {
        int sharp, shade, bright;
        const char* log;
    } cases[] = {
        {1, 1, 1,
         "0x0374 = 0x5B\n0x05B0 = 0x0C\n0x04B0 = 0x53\n0x04B6 = 0x3A\n0x04BD = 0x6A\n"
         "0x04C0 = 0x00\n"},
        {0, 2, 0,
         "0x0374 = 0x28\n0x05B0 = 0x07\n0x04B0 = 0x86\n0x04B6 = 0x2E\n0x04BD = 0xCC\n"
         "0x04C0 = 0x87\n"},
        {2, 0, 2,
         "0x0374 = 0x6A\n0x05B0 = 0x10\n0x04B0 = 0x3E\n0x04B6 = 0x40\n0x04BD = 0x31\n"
         "0x04C0 = 0x07\n"},
        {1, 3, 1, ""},  // outside the table: nothing
        {-1, 1, 1, ""},
    };
    for (const Case& c : cases) {
        // Removed for each case, so a refused call has to leave the log empty rather than show the
        // lines of the case before.
        unlink((root + "/run/rio.log").c_str());
        // The result is 1 for a refused index as well; only the log tells the two apart.
        EXPECT_EQ(set_hm1375(c.sharp, c.shade, c.bright), 1);
        EXPECT_EQ(rio(), c.log) << c.sharp << c.shade << c.bright;
    }
}

// The rear sensor's node is its driver's: each register is a write of its own, in order.
TEST_F(Tuning, RearImageRegistersAreWrittenToTheNodeOneByOne) {
    const std::string node = root + zr::board_contract::kRearSensorReg;
    int driver = open(node.c_str(), O_RDWR | O_NONBLOCK);  // the driver's end
    ASSERT_GE(driver, 0);
    rearCamerasetBrightness(2, 0, 1);
    // Made before the single read below, so any line it wrote would follow the first call's four
    // and break the comparison.
    rearCamerasetBrightness(0, 3, 0);  // refused: no write
    char buf[256];
    ssize_t n = read(driver, buf, sizeof buf);
    close(driver);
    // Must stop the test: a failed read gives -1, which as a size_t would be a huge string length.
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "0x10 F1\n0x11 35\n0x12 19\n0x25 0x20\n");
}

// The two writers nothing calls: the NT142 list read as the front one, and the rear module's
// register 0x04C1 by type.
TEST_F(Tuning, Nt142ListAndTheRearInitRegister) {
    write_file(root + "/mnt/SD0/NT142.cfg", "# nt142\n0x0374,0x28\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(tunning_nt142(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open Success :/mnt/SD0/NT142.cfg\n");
    EXPECT_EQ(rio(), "0x0374 = 0x28\n");
    // SetUp() does not remove this file, and the board root outlives the test.
    unlink((root + "/mnt/SD0/NT142.cfg").c_str());

    rearUart();
    // Type 3 stands for the values outside 0 to 2, which write 0x00.
    const std::pair<int, uint8_t> types[] = {{0, 0xAB}, {1, 0x07}, {2, 0x39}, {3, 0x00}};
    for (const auto& [type, value] : types) {
        // Clears the six bytes and the pauses of the type before; the checks below expect one
        // frame only.
        RearUart::watch();
        testing::internal::CaptureStdout();
        rcamInitWrite(7, 7, type);
        char trace[32];
        snprintf(trace, sizeof trace, "ADDR: 04C1 VAL: %02X\n", value);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), trace);
        // The cast keeps the low byte of the sum: for type 2, 0x66 + 0x04 + 0xC1 + 0x39 = 0x164
        // becomes 0x64.
        const uint8_t frame[6] = {0x66, 0x00,  0x04,
                                  0xC1, value, uint8_t(0x66 + 0x04 + 0xC1 + value)};
        ASSERT_EQ(RearUart::seen().writes.size(), 6u) << type;
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(RearUart::seen().writes[i], (std::vector<uint8_t>{frame[i]}));
        // Slower than the tuning file's pacing: 10us after each byte and 10ms after the frame,
        // before the port is closed.
        std::vector<std::string> pacing(6, "10us");
        pacing.push_back("10ms");
        EXPECT_EQ(RearUart::seen().pauses, pacing);
    }

    // No port: nothing written, nothing printed.
    unlink((root + zr::board_contract::kRearCameraPort).c_str());
    // Needed again, or the frame of the last type would still be in the record and the check for
    // no writes would fail.
    RearUart::watch();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The port is opened before the trace is printed, so a failed open returns with no output on
    // either side.
    rcamInitWrite(0, 0, 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(RearUart::seen().writes.empty());
}
