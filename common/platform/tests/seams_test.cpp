/*
 * Exercises the platform seams against a simulated board: paths, commands, clock, device nodes and
 * register windows. Each fixture case starts from a fresh board root, and the tests and the seams
 * exchange state through files under its run directory, such as the command log, stub statuses and
 * clock offset. The device cases instead register in-process drivers and reach them through the
 * dev_ calls. The last case stands outside the fixture because it needs the root to be absent.
 */
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_path.h"
#include "clock.h"
#include "command.h"
#include "device.h"
#include "sim_device.h"

using zr::testing::read_file;

namespace {

// BOARD_ROOT is read once per process; every test case runs as its own process.
class SeamsTest : public ::testing::Test {
  protected:
    void SetUp() override { root_ = zr::testing::make_board_root("seams"); }
    std::string root_;
};

TEST_F(SeamsTest, BoardPathPrefixesAbsolutePathsOnly) {
    EXPECT_EQ(board_path("/mnt/SD0/Configs/sysenv.cfg"), root_ + "/mnt/SD0/Configs/sysenv.cfg");
    EXPECT_EQ(board_path("./etc/diskorc_arm.xml"), "./etc/diskorc_arm.xml");
    EXPECT_EQ(board_path("share/sound/001.pcm"), "share/sound/001.pcm");
}

TEST_F(SeamsTest, CommandsRunTheBoardsStubsAndAreLogged) {
    EXPECT_EQ(platform_system(board_path("/sbin/reboot") + " -f"), 0);
    EXPECT_EQ(platform_system("insmod " + board_path("/nand1/driver_files/vpu_encoder.ko")), 0);
    EXPECT_EQ(platform_exec({"hwclock", "-w"}), 0);
    std::string log = read_file(root_ + "/run/commands.log");
    // The log names a command without its directory but keeps arguments whole, so reboot loses its
    // path while the insmod module keeps the full one.
    EXPECT_EQ(log,
              "reboot -f\ninsmod " + root_ + "/nand1/driver_files/vpu_encoder.ko\nhwclock -w\n");
}

TEST_F(SeamsTest, StubExitStatusIsChosenByTheScenario) {
    zr::testing::write_file(root_ + "/run/stub-status/mount", "3\n");
    int st = platform_system("mount /dev/mmcblk0p1 /mnt/SD0");
    // The result is a wait status, not an exit code, so it must be known to be a normal exit
    // before the code is extracted.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
}

TEST_F(SeamsTest, ExecPassesOutsideTextAsOneArgument) {
    // A file name with shell syntax stays one argument: nothing is expanded or run.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // Run through a shell, the part after the semicolon would create pwned in the current
    // directory, which is why the test first changes into the root.
    std::string name = root_ + "/mnt/SD0/a; touch pwned";
    EXPECT_EQ(platform_exec({"touch", name}), 0);
    EXPECT_EQ(access("pwned", F_OK), -1);
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
}

TEST_F(SeamsTest, PopenReadsCommandOutput) {
    FILE* f = platform_popen("echo hello", "r");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "hello\n");
    EXPECT_EQ(platform_pclose(f), 0);
}

TEST_F(SeamsTest, RunCollectsOutputLinesAndStatus) {
    // Both streams, a last line without newline, long lines cut, the exit status kept.
    std::vector<std::string> lines;
    // The printf yields 300 zeros without a newline; with the limit of 255 the other 45 are
    // dropped and do not become a fourth line.
    int st =
        platform_run({"sh", "-c", "echo one; echo two >&2; printf '%0300d' 0; exit 3"}, lines, 255);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "two");
    EXPECT_EQ(lines[2], std::string(255, '0'));
    // A program that cannot be started gives -1, distinct from the wait status of one that ran and
    // failed.
    EXPECT_EQ(platform_run({"no-such-tool-here"}, lines), -1);
}

// A set moves the board's clock (every program's, through run/clock.offset), never the PC's.
TEST_F(SeamsTest, ClockRequestIsRecordedAndMovesTheBoardsClockOnly) {
    time_t before = time(nullptr);
    ASSERT_EQ(platform_set_clock(1767225600), 0);  // 2026-01-01
    EXPECT_EQ(read_file(root_ + "/run/clock.log"), "set 1767225600 2026-01-01T00:00:00Z\n");
    EXPECT_LT(std::labs(time(nullptr) - before), 5);
    EXPECT_LT(std::labs(platform_wall_clock().tv_sec - 1767225600), 2);
    long long offset = atoll(read_file(root_ + "/run/clock.offset").c_str());
    // The offset file holds board time minus PC time, in seconds; the margin covers time passing
    // during the test.
    EXPECT_LT(std::llabs(offset - (1767225600LL - before)), 5);
    // Steps from the board's own clock: one hour on.
    ASSERT_EQ(platform_set_clock(platform_wall_clock().tv_sec + 3600), 0);
    EXPECT_LT(std::labs(platform_wall_clock().tv_sec - (1767225600 + 3600)), 2);
}

// The board's clock steps by the seconds in run/clock.offset (boardd's clock-step); the PC's
// clock stays. A new offset is seen within the seam's re-read interval.
TEST_F(SeamsTest, WallClockAddsTheBoardsOffset) {
    auto ahead = [] { return (long)(platform_wall_clock().tv_sec - time(nullptr)); };
    // Polls every 10 ms, since a new offset is not seen at once, and gives up after roughly five
    // to six seconds. The tolerance of one covers two clocks read on either side of a second
    // boundary.
    auto becomes = [&](long want) {
        timespec t0;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        for (;;) {
            if (std::labs(ahead() - want) <= 1) return true;
            timespec t;
            clock_gettime(CLOCK_MONOTONIC, &t);
            if (t.tv_sec - t0.tv_sec > 5) return false;
            usleep(10000);
        }
    };
    EXPECT_TRUE(becomes(0));  // no offset file: the PC's time
    zr::testing::write_file(root_ + "/run/clock.offset", "+3600\n");
    EXPECT_TRUE(becomes(3600)) << ahead();
    zr::testing::write_file(root_ + "/run/clock.offset", "-60\n");
    EXPECT_TRUE(becomes(-60)) << ahead();
    // Unparsable text counts as no offset. Coming from -60, a result of 0 also proves that the
    // file was read again.
    zr::testing::write_file(root_ + "/run/clock.offset", "junk\n");
    EXPECT_TRUE(becomes(0)) << ahead();
}

struct EchoFile : zr::sim::SimFile {
    int last = 0;
    int ioctl(unsigned long req, void* arg) override {
        // Requests other than 7 take the base class answer, -1 with ENOTTY, which the test checks
        // with request 8.
        if (req != 7) return zr::sim::SimFile::ioctl(req, arg);
        last = *static_cast<int*>(arg);
        return 0;
    }
};

TEST_F(SeamsTest, DevicesDispatchToRegisteredDrivers) {
    auto file = std::make_shared<EchoFile>();
    // The lambda hands out the same shared object on every open, so the test can inspect what the
    // driver received.
    zr::sim::register_device("/dev/test0", [file](const std::string&, int) { return file; });
    int fd = dev_open("/dev/test0", 0);
    ASSERT_GE(fd, 0);
    int v = 42;
    EXPECT_EQ(dev_ioctl(fd, 7, &v), 0);
    EXPECT_EQ(file->last, 42);
    EXPECT_EQ(dev_ioctl(fd, 8, &v), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(dev_close(fd), 0);
    // A closed descriptor must fail in the seam with EBADF and not reach the driver, although the
    // test still holds the file object.
    EXPECT_EQ(dev_ioctl(fd, 7, &v), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(dev_open("/dev/missing", 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Register access inside a driver's window reaches the driver, in order; elsewhere it is
// plain memory; the window ends with its mapping.
TEST_F(SeamsTest, RegisterAccessReachesTheWindowsDriver) {
    struct Log : zr::sim::RegisterWindow {
        std::vector<std::pair<size_t, uint32_t>> writes;
        // The answer depends on the offset, so reading 0x1004 at offset 4 proves both that the
        // driver replied and that it got the right offset.
        uint32_t read32(size_t offset) override { return 0x1000 + static_cast<uint32_t>(offset); }
        void write32(size_t offset, uint32_t v) override { writes.emplace_back(offset, v); }
    };
    auto log = std::make_shared<Log>();
    void* win = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, win);
    zr::sim::register_window(win, 4096, log);
    dev_reg_write(win, 0x10, 1);
    dev_reg_write(win, 0x10, 2);
    // 0xFFC is the last 32-bit word of the 4096-byte window.
    dev_reg_write(win, 0xFFC, 3);
    EXPECT_EQ(0x1004u, dev_reg_read(win, 4));
    EXPECT_EQ((std::vector<std::pair<size_t, uint32_t>>{{0x10, 1}, {0x10, 2}, {0xFFC, 3}}),
              log->writes);
    // Index 4 of the 32-bit array is byte offset 0x10, the register written twice above.
    EXPECT_EQ(0u, static_cast<uint32_t*>(win)[4]) << "the memory behind stays untouched";

    uint32_t plain[2] = {0, 0};
    dev_reg_write(plain, 4, 9);
    EXPECT_EQ(9u, plain[1]);
    EXPECT_EQ(9u, dev_reg_read(plain, 4));

    // Unmapping must go through the seam, because that call is what ends the window.
    ASSERT_EQ(0, dev_munmap(win, 4096));
    // Asks for the same address again without displacing another mapping. The kernel may not grant
    // it, in which case the stale-window check is skipped.
    void* again = mmap(win, 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (again == win) {
        dev_reg_write(win, 0x10, 5);
        EXPECT_EQ(3u, log->writes.size()) << "the window ended with its mapping";
        EXPECT_EQ(5u, static_cast<uint32_t*>(win)[4]);
        munmap(win, 4096);
    }
}

// The variable is removed only for the child process, and its stderr is merged into the pipe so
// the message can be matched.
TEST(SeamsNoRoot, SimProgramWithoutBoardRootRefusesToRun) {
    std::string bin = zr::testing::build_dir() + "/recorder/dravix";
    std::string cmd = "env -u BOARD_ROOT '" + bin + "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    int st = pclose(f);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 2);
    EXPECT_NE(out.find("BOARD_ROOT is not set"), std::string::npos) << out;
}

}  // namespace
