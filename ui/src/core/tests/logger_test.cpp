// The UI's event log on the simulated card, with a test wall clock.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "core/logger_ctrl.h"
#include "ui_env.h"
#include "wait_until.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

// Atomic because the test moves the clock on while the logger's thread is running.
std::atomic<time_t> g_now{0};
time_t testClock() {
    return g_now;
}

// Names sorted, dot entries left out; a folder that can't be opened gives an empty list. Sorting
// puts dated names in time order and, as digits sort before letters, ahead of the rec_ files.
std::vector<std::string> folder(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class Logs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected names and stamps are in UTC, whatever zone the machine is set to.
        setenv("TZ", "UTC", 1);
        tzset();
        root = zr::testing::make_board_root("logs");
        dir = root + "/mnt/SD0/log/";
        g_now = 1767225600;  // 2026-01-01 00:00:00
        ui_env e = uiDefaultEnv();
        e.wall_clock = testClock;
        uiSetEnv(&e);
        log = new LoggerCtrl;  // never destroyed while its thread may run, as in the program
        ASSERT_TRUE(log->start());
        // The tests read the current file at once, so logging must have begun. The clock is set
        // before the start because the first file is named after it.
        ASSERT_TRUE(zr::testing::wait_until([&] { return log->isLogging(); }, 10000, 1));
    }
    void TearDown() override {
        log->quit();
        // The logger must be done before its clock is taken away.
        zr::testing::wait_until([&] { return log->isQuit(); }, 10000, 1);
        uiSetEnv(nullptr);
    }
    std::string root, dir;
    LoggerCtrl* log = nullptr;
};

}  // namespace

TEST_F(Logs, LinesAreStampedTaggedAndCutAndNothingIsWrittenAfterQuit) {
    EXPECT_EQ(log->getCurrentFile(), dir + "20260101_000000.log");
    // 3723 s is 1 h 2 min 3 s, hence the 01:02:03 stamps below.
    g_now += 3723;
    log->writeLog("TEST", "%s", std::string(200, 'x').c_str());
    log->setPowerInfo(12.4, 40.0);
    log->reportTimeOut();
    // Of the 200 x's 127 remain, and the report shows only the first of the two power values.
    std::string want = "00:00:00 [LOG-BOOTUP] V:1.56 LOGGING START\n\n01:02:03 [TEST] " +
                       std::string(127, 'x') + "\n01:02:03 [RPT] V:12.4\n";
    EXPECT_EQ(read_file(log->getCurrentFile()), want);

    log->quit();
    ASSERT_TRUE(zr::testing::wait_until([&] { return log->isQuit(); }, 10000, 1));
    log->quit();  // a second quit does nothing
    log->writeLog("TEST", "late");
    EXPECT_EQ(read_file(log->getCurrentFile()), want + "01:02:03 [LOG-QUIT] LOGGING EXIT\n\n");
}

TEST_F(Logs, FortyNineHoursKeepTheFolderAtFortyEightBeforeEachNewFile) {
    // With the file from SetUp this makes 50 files. Hour 48 finds 48 and removes none; hour 49
    // finds 49 and removes 00:00, so the folder starts at 01:00.
    for (int h = 1; h <= 49; h++) {
        g_now += LoggerCtrl::kFileSeconds;
        log->nextHour();
    }
    std::vector<std::string> files = folder(dir);
    // Pruned to 48 before the last file was made: 49 right after the change.
    ASSERT_EQ(files.size(), 49u);
    EXPECT_EQ(files.front(), "20260101_010000.log");
    EXPECT_EQ(files.back(), "20260103_010000.log");
    std::string last = read_file(dir + files.back());
    EXPECT_EQ(last, "01:00:00 [LOG-NEXT] V:1.56 LOGGING OPEN\n\n");
    // The file before the last must have been closed with its own closing line.
    EXPECT_NE(read_file(dir + files[files.size() - 2]).find("[LOG-CLOSE] lOGGING CLOSE"),
              std::string::npos);
}

TEST_F(Logs, TheRecordersLogsCountAndTheOldestDatedFilesGoFirst) {
    for (int h = 1; h <= 47; h++) {
        g_now += LoggerCtrl::kFileSeconds;
        log->nextHour();
    }
    for (const char* r : {"rec_1.log", "rec_2.log", "rec_3.log"}) write_file(dir + r, "x");
    // 48 dated files, hours 0 to 47, and the recorder's three.
    ASSERT_EQ(folder(dir).size(), 51u);
    g_now += LoggerCtrl::kFileSeconds;
    log->nextHour();
    std::vector<std::string> files = folder(dir);
    // Pruning 51 to 48 takes three dated files; 45 dated and 3 recorder files stay, and the new
    // one makes 49.
    ASSERT_EQ(files.size(), 49u);
    EXPECT_EQ(files.front(), "20260101_030000.log");  // 00, 01 and 02 went
    EXPECT_EQ(files[45], "20260103_000000.log");      // the new one
    EXPECT_EQ(files[46], "rec_1.log");
}
