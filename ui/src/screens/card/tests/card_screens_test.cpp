// The storage screens: the information page's texts, and the reformat sequences run to the
// reboot on a real board root (mount stubs, the formatter stand-in, the card image). A reformat
// never returns, so each runs in a child process that ends at the reboot command.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sysinfo.h"
#include "board_fixture.h"
#include "core/ui_state.h"
#include "screens/card/card_reformat.h"
#include "screens/card/menu_info_ctrl.h"
#include "screens/card/menu_mmc_ctrl.h"
#include "tiny_storage.h"
#include "ui_env.h"

using zr::testing::read_file;
using zr::testing::write_file;

TEST(InfoPage, TextsForTheRecord) {
    struct Case {
        int fFrame, rFrame, ratio, speaker;
        InfoTexts want;  // resolutions and version are fixed
    };
    const Case cases[] = {
        {1, 1, 0, 0, {"", "30", "", "30", "20", "20", "50", "OFF", ""}},
        {0, 1, 1, 1, {"", "15", "", "30", "20", "10", "60", "Volume 1", ""}},
        {7, 0, 2, 2, {"", "30", "", "15", "30", "20", "40", "Volume 2", ""}},
        {1, 1, 3, 3, {"", "30", "", "30", "40", "10", "40", "Volume 3", ""}},
        {1, 1, 4, 4, {"", "30", "", "30", "50", "20", "20", "Volume 4", ""}},
        {1, 1, 5, 2, {"", "30", "", "30", "50", "10", "30", "Volume 2", ""}},
        // Values with no text leave their labels as they were.
        {1, 1, 6, 5, {"", "30", "", "30", "", "", "", "", ""}},
        {1, 1, -1, -1, {"", "30", "", "30", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SysInfo r = *getDefaultSysInfo();
        r.f_frame = c.fFrame;
        r.r_frame = c.rFrame;
        r.mmc_ratio = c.ratio;
        r.speaker = c.speaker;
        InfoTexts t = infoTexts(r);
        SCOPED_TRACE("split " + std::to_string(c.ratio));
        EXPECT_EQ(t.fCamRes, "1280x720p");
        EXPECT_EQ(t.rCamRes, "720x480p");
        EXPECT_EQ(t.version, "ver 1.056");
        EXPECT_EQ(t.fCamFrame, c.want.fCamFrame);
        EXPECT_EQ(t.rCamFrame, c.want.rCamFrame);
        EXPECT_EQ(t.normal, c.want.normal);
        EXPECT_EQ(t.event, c.want.event);
        EXPECT_EQ(t.parking, c.want.parking);
        EXPECT_EQ(t.speaker, c.want.speaker);
    }
}

namespace {

// One board root for the process and its death-test children (which inherit BOARD_ROOT).
std::string boardRoot() {
    static std::string root =
        getenv("BOARD_ROOT") ? getenv("BOARD_ROOT") : zr::testing::make_board_root("cardscr");
    return root;
}

// The child's surroundings: no real sleeps, and the reboot command ends the child once the
// board's stub has logged it.
void rebootEndsTheChild() {
    static ui_env env = uiDefaultEnv();
    env.sleep_ms = [](unsigned int) {};
    env.run_argv = [](const std::vector<std::string>& argv) {
        int st = uiDefaultEnv().run_argv(argv);
        if (argv[0].size() >= 7 && argv[0].compare(argv[0].size() - 7, 7, "/reboot") == 0) {
            fflush(stdout);
            _exit(0);
        }
        return st;
    };
    uiSetEnv(&env);
    dup2(2, 1);  // the log lines, where the death test reads them
}

// A recorder that ignores the close code; its pid is kept in run/recorder.pid.
void startDeafRecorder(const std::string& root) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGTERM, SIG_IGN);
        for (;;) pause();
    }
    recorderPid = pid;
    write_file(root + "/run/recorder.pid", std::to_string(pid));
}

// The commands the board's stubs logged since `from`, one per line.
std::vector<std::string> commandsSince(const std::string& root, size_t from) {
    std::string log = read_file(root + "/run/commands.log").substr(from);
    std::vector<std::string> lines;
    size_t a = 0;
    for (size_t b; (b = log.find('\n', a)) != std::string::npos; a = b + 1)
        lines.push_back(log.substr(a, b - a));
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& want) {
    for (const std::string& l : lines)
        if (l.find(want) != std::string::npos) return true;
    return false;
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& want) {
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].find(want) != std::string::npos) return i;
    return lines.size();
}

class CardReformat : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root = boardRoot();
        unlink((root + "/run/stub-status/umount").c_str());
        unlink((root + "/run/stub-status/mkfs.fat").c_str());
        // Every run ends with the card unmounted, as the board reboots.
        std::string mounts = read_file(root + "/proc/mounts");
        if (mounts.find(" /mnt/SD0 ") == std::string::npos)
            write_file(root + "/proc/mounts",
                       mounts + "/dev/mmcblk0p1 /mnt/SD0 vfat rw,relatime 0 0\n");
        mkdir((root + "/mnt/SD0/Configs").c_str(), 0755);
        logStart = read_file(root + "/run/commands.log").size();
    }
    std::string root;
    size_t logStart = 0;
};

}  // namespace

TEST_F(CardReformat, NewSplitIsFormattedRestoredAndTheBoardReboots) {
    const std::string cfg = root + "/mnt/SD0/Configs/sysenv.cfg";
    EXPECT_EXIT(
        {
            rebootEndsTheChild();
            BaseCtrl::loadTinyStorage();
            startDeafRecorder(root);
            MenuMmcCtrl screen;
            screen.applySplit(1);
        },
        ::testing::ExitedWithCode(0), "recorderPID Waiting 0(.|\n)*Format Ending");
    std::vector<std::string> cmds = commandsSince(root, logStart);
    const size_t umount = indexOf(cmds, "umount /mnt/SD0");
    const size_t format = indexOf(
        cmds, "mkfs.fat -n ZENTROVA -F 32 -s 128 /dev/mmcblk0p1 -N 20 -P 60 -E 10 -U 5 -K 5");
    const size_t mount = indexOf(cmds, "mount /dev/mmcblk0p1 /mnt/SD0");
    const size_t reboot = indexOf(cmds, "reboot");
    EXPECT_LT(umount, format);
    EXPECT_LT(format, mount);
    EXPECT_LT(mount, reboot);
    EXPECT_LT(reboot, cmds.size());
    // The deaf recorder was killed, not waited for without end.
    pid_t rec = atoi(read_file(root + "/run/recorder.pid").c_str());
    EXPECT_NE(kill(rec, 0), 0);
    // The split survives the reformat on the card and in the tiny storage.
    FILE* f = fopen(cfg.c_str(), "rb");
    ASSERT_NE(f, nullptr) << "settings not restored";
    fclose(f);
    ASSERT_EQ(BaseCtrl::readSysInfo(), 1);
    EXPECT_EQ(getSysInfoRecord()->mmc_ratio, 1);
    BaseCtrl::loadTinyStorage();
    EXPECT_EQ(getTinyStorageRecord()->mmc_ratio, 1);
    EXPECT_NE(read_file(root + "/mnt/SD0/.fat_regions"), "");
}

TEST_F(CardReformat, ACardThatStaysMountedIsNotFormatted) {
    write_file(root + "/run/stub-status/umount", "1");
    EXPECT_EXIT(
        {
            rebootEndsTheChild();
            MenuMmcCtrl screen;
            screen.setMemRatio(2);
        },
        ::testing::ExitedWithCode(0), "card still mounted: not formatting");
    std::vector<std::string> cmds = commandsSince(root, logStart);
    EXPECT_FALSE(has(cmds, "mkfs.fat"));
    EXPECT_TRUE(has(cmds, "reboot"));
    EXPECT_GE(std::count_if(cmds.begin(), cmds.end(),
                            [](const std::string& l) { return l.find("umount") != l.npos; }),
              6);
}

TEST_F(CardReformat, AFailedFormatIsLoggedAsFailedAndStillReboots) {
    write_file(root + "/run/stub-status/mkfs.fat", "1");
    EXPECT_EXIT(
        {
            rebootEndsTheChild();
            MenuMmcCtrl screen;
            screen.setMemRatio(3);
        },
        ::testing::ExitedWithCode(0), "Format failed");
    std::vector<std::string> cmds = commandsSince(root, logStart);
    EXPECT_TRUE(has(cmds, "mkfs.fat -n ZENTROVA -F 32 -s 128 /dev/mmcblk0p1 -N 40 -P 40 -E 10"));
    EXPECT_TRUE(has(cmds, "reboot"));
}

TEST_F(CardReformat, FactoryResetWritesTheDefaultsAndFormatsWithTheDefaultSplit) {
    EXPECT_EXIT(
        {
            rebootEndsTheChild();
            BaseCtrl::loadTinyStorage();
            getTinyStorageRecord()->utcOffset = 75;
            getTinyStorageRecord()->mmc_ratio = 1;
            BaseCtrl::saveTinyStorage();
            getSysInfoRecord()->speaker = 0;
            getSysInfoRecord()->mmc_ratio = 1;
            MenuInfoCtrl screen;
            screen.factoryReset();
        },
        ::testing::ExitedWithCode(0), "Format Ending");
    std::vector<std::string> cmds = commandsSince(root, logStart);
    EXPECT_TRUE(has(cmds, "-N 50 -P 20 -E 20 -U 5 -K 5"));
    // sysenv.cfg is the defaults' record, byte for byte.
    const std::string written = read_file(root + "/mnt/SD0/Configs/sysenv.cfg");
    const std::string copy = root + "/run/defaults.cfg";
    ASSERT_TRUE(BaseCtrl::writeSysInfo("/run/defaults.cfg", getDefaultSysInfo()));
    EXPECT_EQ(written, read_file(copy));
    BaseCtrl::loadTinyStorage();
    EXPECT_EQ(getTinyStorageRecord()->utcOffset, 83);
    EXPECT_EQ(getTinyStorageRecord()->mmc_ratio, 4);
}
