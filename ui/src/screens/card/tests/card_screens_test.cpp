// The storage screens: the information page's texts, and the reformat sequences run to the
// reboot on a real board root (mount stubs, the formatter stand-in, the card image). A reformat
// never returns, so each runs in a child process that ends at the reboot command.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/sysinfo.h"
#include "board_fixture.h"
#include "core/popup_ctrl.h"
#include "core/ui_state.h"
#include "device.h"
#include "fat_region_abi.h"
#include "fw_fixture.h"
#include "mmsimagemanager.h"
#include "screens/card/card_common.h"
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

// The process's board root, which its death-test children inherit through BOARD_ROOT (the
// platform layer takes it once, so it is the first one made).
std::string boardRoot() {
    if (!getenv("BOARD_ROOT")) zr::testing::make_board_root("cardscr");
    std::string root = uiPath("/");
    return root.substr(0, root.size() - 1);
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
        alarm(120);  // never outlives a failed test for long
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
    // The FAT driver reports the new regions: parking three times normal (60 to 20).
    int fd = dev_open("/mnt/SD0", O_RDONLY);
    ASSERT_GE(fd, 0);
    fat_region_block b;
    ASSERT_EQ(dev_ioctl(fd, FAT_GET_REGION_INFO, &b), 0);
    dev_close(fd);
    auto clusters = [&](int r) { return b.region[r].end - b.region[r].start + 1; };
    EXPECT_NEAR(double(clusters(FAT_REGION_PRK)) / clusters(FAT_REGION_NOR), 3.0, 0.01);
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

namespace {

// The screens on the framework, answering their questions with "no". Runs after the tests
// above: the framework's own root must not replace the one their children inherit.
class CardScreens : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool started = false;
        if (!started) {
            const std::string root = boardRoot();
            fwtest::startFramework();
            setenv("BOARD_ROOT", root.c_str(), 1);
            MMSWindow* main = screenDialogManager.loadDialog("share/script/main.xml");
            ASSERT_NE(main, nullptr);
            main->show();
            new PopupCtrl(&popupDialogManager, nullptr);
            started = true;
        }
        *getSysInfoRecord() = *getDefaultSysInfo();
        unlink(uiPath(SYSINFO_PATH).c_str());
    }
    static std::string tree() { return read_file(uiPath("/run/ui_tree.txt")); }
    static bool shows(const std::string& w) {
        return tree().find("window " + w + " ") != std::string::npos;
    }
    // Taps a widget of `s`; with `wait` until its action has ended.
    static void tap(ScreenCtrl& s, const char* name, bool wait = true) {
        MMSFBRectangle r = s.getWindow()->findWidget(name)->getGeometry();
        ASSERT_TRUE(fwtest::waitFor([&] { return !s.isBusy(); }));
        fwtest::tap(r.x + r.w / 2, r.y + r.h / 2);
        if (wait) {
            ASSERT_TRUE(fwtest::waitFor([&] { return !s.isBusy(); })) << name;
        }
    }
    // Waits for `popup` and answers no.
    static void answerNo(const char* popup) {
        ASSERT_TRUE(fwtest::waitFor([&] { return shows(popup); })) << popup;
        fwtest::tap(120 + 300 + 110, 90 + 196 + 40);  // the panel's "no"
        ASSERT_TRUE(fwtest::waitFor([&] { return !shows(popup); })) << popup;
    }
    static std::string label(ScreenCtrl& s, const char* name) {
        auto* l = dynamic_cast<MMSLabelWidget*>(s.getWindow()->findWidget(name));
        return l ? l->getText() : "?";
    }
};

}  // namespace

TEST_F(CardScreens, SplitScreenAsksBeforeAnyReformatAndNoChangesNothing) {
    MenuMmcCtrl screen;
    // Unchanged: save closes without a question and writes nothing.
    screen.show(true);
    ASSERT_NE(screen.getWindow(), nullptr);
    EXPECT_EQ(screen.getButtonsConnItemPos("mmc_ratio"), 4);
    tap(screen, "save");
    EXPECT_EQ(screen.getWindow(), nullptr);
    EXPECT_FALSE(shows("popup_mmc_ratio"));

    // Changed, then no: the stored split again, the screen closed, nothing written.
    screen.show(true);
    tap(screen, "mmc_ratio");
    EXPECT_EQ(screen.getButtonsConnItemPos("mmc_ratio"), 5);
    tap(screen, "save", false);
    answerNo("popup_mmc_ratio");
    ASSERT_TRUE(fwtest::waitFor([&] { return screen.getWindow() == nullptr; }));
    EXPECT_EQ(getSysInfoRecord()->mmc_ratio, 4);

    // Format, then no: the screen stays open and the unsaved split is dropped.
    screen.show(true);
    tap(screen, "mmc_ratio");
    tap(screen, "mmc_format", false);
    answerNo("popup_mmc_data");
    ASSERT_TRUE(fwtest::waitFor([&] { return !screen.isBusy(); }));
    ASSERT_NE(screen.getWindow(), nullptr);
    EXPECT_EQ(screen.getButtonsConnItemPos("mmc_ratio"), 4);
    EXPECT_NE(screen.getWindow()->findWidget("mmc_ratio")->getImage().find("_04_n.png"),
              std::string::npos);
    screen.show(false);
    for (const char* f :
         {"menu_mmc/btn_setting_memory_alloc_04_n.png",
          "menu_mmc/btn_setting_memory_alloc_05_p.png", "common/img_setting_empty_space_01.png",
          "common/img_setting_empty_space_02.png"})
        EXPECT_EQ(mmsImageManager()->references(std::string("share/images/") + f), 0) << f;
    EXPECT_NE(access(uiPath(SYSINFO_PATH).c_str(), F_OK), 0);
    EXPECT_EQ(read_file(uiPath("/run/commands.log"))
                  .find("mkfs.fat -n ZENTROVA -F 32 -s 128 "
                        "/dev/mmcblk0p1 -N 50 -P 30"),
              std::string::npos);
}

TEST_F(CardScreens, InformationPageShowsTheRecordAndADeclinedResetKeepsEverything) {
    SysInfo* r = getSysInfoRecord();
    r->f_frame = 0;
    r->mmc_ratio = 5;
    r->speaker = 0;
    r->f_led = 2;
    BaseCtrl::loadTinyStorage();
    getTinyStorageRecord()->utcOffset = 75;
    BaseCtrl::saveTinyStorage();
    MenuInfoCtrl screen;
    screen.show(true);
    ASSERT_NE(screen.getWindow(), nullptr);
    const std::vector<std::pair<const char*, const char*>> want = {
        {"f_cam_res", "1280x720p"}, {"f_cam_frame", "15"}, {"r_cam_res", "720x480p"},
        {"r_cam_frame", "30"},      {"m_drv_nor", "50"},   {"m_drv_evt", "10"},
        {"m_prk_mot", "30"},        {"speaker", "OFF"},    {"version", "ver 1.056"}};
    for (const auto& [name, text] : want) EXPECT_EQ(label(screen, name), text) << name;
    EXPECT_EQ(screen.getWindow()->findWidget("led")->getImage(),
              "share/images/menu_info/img_setting_informationbg_02.png");

    tap(screen, "factory", false);
    answerNo("popup_factory_reset");
    ASSERT_TRUE(fwtest::waitFor([&] { return !screen.isBusy(); }));
    ASSERT_NE(screen.getWindow(), nullptr);
    EXPECT_NE(access(uiPath(SYSINFO_PATH).c_str(), F_OK), 0);
    BaseCtrl::loadTinyStorage();
    EXPECT_EQ(getTinyStorageRecord()->utcOffset, 75);
    EXPECT_EQ(r->mmc_ratio, 5);
    tap(screen, "back");
    EXPECT_EQ(screen.getWindow(), nullptr);
    // Every picture the page held, the one it put in place included, is released.
    for (const char* f :
         {"menu_info/set_inf.png", "menu_info/img_setting_informationbg_01.png",
          "menu_info/img_setting_informationbg_02.png", "menu_info/btn_setting_factory_reset_n.png",
          "common/img_setting_title_information.png"})
        EXPECT_EQ(mmsImageManager()->references(std::string("share/images/") + f), 0) << f;
}
