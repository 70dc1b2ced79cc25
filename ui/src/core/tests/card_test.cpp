// The card check, the format steps and the boot decisions, on images and fake board services.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "card_marks.h"
#include "command.h"
#include "core/card_boot.h"
#include "core/card_check.h"
#include "core/card_format.h"

using namespace card_marks;

namespace {

// FAT stores its numbers low byte first, whatever the host's order. Writing single bytes also
// allows odd offsets. 40000 (0x9C40) becomes 0x40, 0x9C; bits above 16 are dropped.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// A small image: boot sector (FAT32 fields) and a marked FSInfo sector.
struct Image {
    // The defaults describe a volume that passes the check: 512 x 128 gives 64 KiB clusters, and
    // 8388608 sectors of 512 bytes make 4 GiB. Each test case changes only the fields it is about.
    uint32_t bps = 512, spc = 128, reserved = 32, fsinfo = 1, total = 8388608, fatSize = 512;
    const char* type = TYPE_MARK;
    bool markFsi = true;
    // Added to the second copy of the free count after marking; anything but 0 makes the two
    // counts disagree.
    uint32_t freeCopyDelta = 0;

    std::vector<uint8_t> bytes() const {
        // A bps of 0 or 100 cannot size the buffer, so the layout falls back to 512 bytes while
        // the bad number still goes into the boot sector for the check to find.
        size_t sector = bps >= 512 && bps <= 4096 ? bps : 512;
        std::vector<uint8_t> img(sector * 4, 0);
        uint8_t* b = img.data();
        put16(b + BYTES_PER_SECTOR, bps);
        b[SECTORS_PER_CLUSTER] = uint8_t(spc);
        put16(b + RESERVED_SECTORS, reserved);
        b[NUM_FATS] = 2;
        put32(b + TOTAL_SECTORS_32, total);
        put32(b + FAT_SECTORS_32, fatSize);
        put16(b + FSINFO_SECTOR, fsinfo);
        memcpy(b + TYPE_TEXT, type, TYPE_LEN);
        // Keeps the writes inside the buffer: with fsinfo at 40000 the offset would be 20,480,000
        // in an image of 2048 bytes, so no FSInfo is written at all.
        if (fsinfo * sector + FSI_SIZE <= img.size()) {
            uint8_t* f = b + fsinfo * sector;
            put32(f + FSI_FREE, 65000);
            put32(f + FSI_NEXT, 3);
            if (markFsi) markFsInfo(f);
            // The order counts: the free count is in place before marking, and the delta comes
            // after it, so 0 leaves the marks as markFsInfo made them and 1 spoils only the copy.
            put32(f + FSI_FREE_COPY, le32(f + FSI_FREE_COPY) + freeCopyDelta);
        }
        return img;
    }
};

class CardCheck : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = zr::testing::make_temp_dir("card"); }
    // Puts the image through a real file, because analyseCard works on a descriptor. Opening it
    // read-only also shows that the check does not need to write to the card.
    int analyse(const std::vector<uint8_t>& img, bool skip, CardGeometry& g) {
        std::string p = dir_ + "/img";
        zr::testing::write_file(p, std::string(img.begin(), img.end()));
        int fd = open(p.c_str(), O_RDONLY);
        int r = analyseCard(fd, skip, g);
        close(fd);
        return r;
    }
    std::string dir_;
};

TEST_F(CardCheck, ResultsForMarksAndGeometry) {
    struct Case {
        const char* what;
        Image img;
        bool skip;
        int want;
    };
    // The base case. The others are copies of it with one or two fields changed, so a wrong result
    // points at those fields.
    Image ours;
    Image fat32 = ours;
    fat32.type = "FAT32   ";
    Image unsigned_ = ours;
    unsigned_.markFsi = false;
    Image badCopy = ours;
    badCopy.freeCopyDelta = 1;
    // 4096 x 16 is 65536 bytes, the same cluster size as 512 x 128, so this one still counts as
    // ours: the product matters, not the two factors.
    Image big = ours;
    big.bps = 4096;
    big.spc = 16;
    // 512 x 64 halves the cluster to 32 KiB, which is enough to make a fully marked card foreign.
    Image small = ours;
    small.spc = 64;
    // Two things are wrong here, and the expected result is damaged, not foreign: missing
    // signatures outrank the cluster size.
    Image smallUnsigned = small;
    smallUnsigned.markFsi = false;
    Image zeroBps = ours;
    zeroBps.bps = 0;
    // Its case runs with skip on and must still come out foreign, so skipping FSInfo does not skip
    // the geometry check.
    Image oddBps = ours;
    oddBps.bps = 100;
    Image fsiOutside = ours;
    fsiOutside.fsinfo = 40000;  // far beyond the image and the reserved sectors
    // 32 reserved sectors and two FATs of 512 take 1056 sectors, more than the 100 there are. An
    // unchecked unsigned subtraction would wrap to a huge cluster count.
    Image noClusters = ours;
    noClusters.total = 100;  // smaller than its own FATs
    const Case cases[] = {
        {"ours", ours, false, CARD_OURS},
        {"ordinary FAT32", fat32, false, CARD_FOREIGN},
        {"no signatures", unsigned_, false, CARD_DAMAGED},
        {"free-count copy differs", badCopy, false, CARD_DAMAGED},
        {"debug.xml skips FSInfo", unsigned_, true, CARD_OURS},
        {"4096 x 16", big, false, CARD_OURS},
        {"512 x 64", small, false, CARD_FOREIGN},
        {"512 x 64 without signatures", smallUnsigned, false, CARD_DAMAGED},
        {"0 bytes per sector", zeroBps, false, CARD_FOREIGN},
        {"100 bytes per sector", oddBps, true, CARD_FOREIGN},
        {"FSInfo outside reserved", fsiOutside, false, CARD_DAMAGED},
        {"no clusters", noClusters, false, CARD_FOREIGN},
    };
    for (const Case& c : cases) {
        // A fresh structure for each case, so values from the previous image cannot hide a field
        // that was not filled.
        CardGeometry g;
        EXPECT_EQ(analyse(c.img.bytes(), c.skip, g), c.want) << c.what;
    }
    // Checks the reported geometry as well as the result. The capacity formula below gives 65527
    // whole clusters of 64 KiB, which the shift to MiB cuts to 4095.
    CardGeometry g;
    ASSERT_EQ(analyse(ours.bytes(), false, g), CARD_OURS);
    EXPECT_TRUE(g.isFat32);
    EXPECT_EQ(g.bytesPerSector, 512u);
    // (8388608 - 32 - 1024) / 128 clusters of 64 KiB.
    EXPECT_EQ(g.capacityMiB, uint16_t(((8388608u - 32 - 1024) / 128) * 65536ull >> 20));
}

TEST_F(CardCheck, RealVolumeIsForeignUntilMarkedAndStaysClean) {
    zr::testing::make_board_root("cardvol");
    std::string img = dir_ + "/card.img";
    // The comma expression creates the empty file first, because truncate needs an existing one.
    // The long long keeps 4 << 30 from overflowing an int, and the 4 GiB file is sparse on common
    // file systems, so it takes little real space.
    ASSERT_EQ(truncate((zr::testing::write_file(img, ""), img.c_str()), 4ll << 30), 0);
    std::vector<std::string> out;
    // 128 sectors of 512 bytes already give the 64 KiB cluster that counts as ours, so the foreign
    // result below comes from the missing marks and not from the geometry.
    ASSERT_EQ(platform_run({"/usr/sbin/mkfs.fat", "-F", "32", "-s", "128", img}, out), 0);
    int fd = open(img.c_str(), O_RDWR);
    CardGeometry g;
    EXPECT_EQ(analyseCard(fd, false, g), CARD_FOREIGN);
    // The marks are written through the descriptor that is then analysed again, which is why the
    // file was opened for both reading and writing.
    ASSERT_TRUE(markVolume(fd));
    EXPECT_EQ(analyseCard(fd, false, g), CARD_OURS);
    EXPECT_TRUE(g.isFat32);
    EXPECT_EQ(g.bytesPerSector, 512u);
    close(fd);
    // With -n fsck.fat only reports and repairs nothing, so a 0 here means the marks themselves
    // left a consistent file system.
    EXPECT_EQ(platform_run({"/usr/sbin/fsck.fat", "-n", img}, out), 0) << out.back();
}

TEST_F(CardCheck, BoardDevicesAndMounts) {
    setenv("ZR_BUILD_DIR", zr::testing::build_dir().c_str(), 1);
    std::string root = zr::testing::make_board_root("cardroot");
    // The card mkroot makes is one of ours.
    bool fat32 = false;
    uint32_t bps = 0;
    uint16_t mib = 0;
    EXPECT_EQ(mmc_alalysis(&fat32, &bps, &mib), CARD_OURS);
    EXPECT_TRUE(fat32);
    EXPECT_EQ(mib, 4095);  // 65,526 clusters of 64 KiB
    EXPECT_EQ(isMmcMounted(), 1);
    EXPECT_EQ(mountedCardDevice(), "/dev/mmcblk0p1");
    EXPECT_EQ(cardDevice(), "/dev/mmcblk0p1");
    // Replaces the card with the 2 KiB image: its four sectors are enough for both calls below, so
    // the analysis depends only on the start of the volume.
    Image ours;
    auto b = ours.bytes();
    zr::testing::write_file(root + "/dev/mmcblk0p1", std::string(b.begin(), b.end()));
    EXPECT_EQ(mmc_alalysis_format(), 1);
    // Null is allowed for all three outputs when only the result is wanted.
    EXPECT_EQ(mmc_alalysis(nullptr, nullptr, nullptr), CARD_OURS);
    // Removes the card from the mount table while its device node stays, so being mounted and
    // being present are tested apart.
    zr::testing::write_file(root + "/proc/mounts", "proc /proc proc rw 0 0\n");
    EXPECT_EQ(isMmcMounted(), 0);
    // The partition and the whole-disk node both go, so cardDevice has neither name left to find.
    unlink((root + "/dev/mmcblk0p1").c_str());
    unlink((root + "/dev/mmcblk0").c_str());
    EXPECT_EQ(cardDevice(), "");
    EXPECT_EQ(mmc_alalysis_format(), 0);
}

TEST(CardFormat, CommandLineForEverySplit) {
    // In each row the three numbers add up to 90, and the fixed 5 and 5 after them make 100; keep
    // that in mind when changing a row. Row 6 repeats row 0.
    const char* want[] = {
        "-N 20 -P 50 -E 20", "-N 20 -P 60 -E 10", "-N 30 -P 40 -E 20", "-N 40 -P 40 -E 10",
        "-N 50 -P 20 -E 20", "-N 50 -P 30 -E 10", "-N 20 -P 50 -E 20",
    };
    for (int r = 0; r <= 6; r++) {
        // The two spaces after the device are part of the expected text, since the comparison is
        // exact.
        EXPECT_EQ(formatCommandLine(r, "ZENTROVA", "/dev/mmcblk0p1"),
                  std::string("/nand1/zentrova/bin/mkfs.fat -n ZENTROVA -F 32 -s 128 "
                              "/dev/mmcblk0p1  ") +
                      want[r] + " -U 5 -K 5");
    }
    auto argv = formatArgv(4, "ZENTROVA", "/dev/x; reboot");
    // Eight arguments up to and including the device at index 7, then five option pairs: 8 + 10 =
    // 18.
    EXPECT_EQ(argv.size(), 18u);
    EXPECT_EQ(argv[7], "/dev/x; reboot");  // one argument, never a shell line
}

// The board as formatCard sees it: a card that unmounts after `unmountsNeeded` tries.
struct FakeFormatBoard {
    // status is the raw wait status that formatCard gets back, not an exit code. isMounted
    // compares the two unmount counters, so each unmount call brings the card one step closer to
    // being free.
    int unmountsNeeded = 1, unmounts = 0, runs = 0, status = 0;
    std::vector<std::string> output, argv, sounds;
    // The lambdas hold a pointer to this board, so it must outlive the operations it hands out.
    CardFormatOps ops() {
        CardFormatOps o;
        o.isMounted = [this] { return unmounts < unmountsNeeded; };
        o.unmount = [this] { unmounts++; };
        o.playSound = [this](const char* s) { sounds.push_back(s); };
        o.run = [this](const std::vector<std::string>& a, std::vector<std::string>& lines) {
            runs++;
            argv = a;
            lines = output;
            return status;
        };
        // Does not wait, so the retries between unmount attempts cost the test no time.
        o.sleepMs = [](int) {};
        return o;
    }
};

TEST(CardFormat, OutcomeFollowsStatusOutputAndRefusals) {
    struct Case {
        const char* what;
        std::string device;
        int unmountsNeeded, status;
        std::vector<std::string> output;
        CardFormatResult want;
        bool runs;
    };
    // 1 << 8 is exit code 1, SIGKILL alone is death by that signal, and -1 means the program never
    // started. The busy case has status 0 and fails by its output alone, so a zero status is not
    // enough for Done. Needing seven unmounts is more than formatCard tries.
    const Case cases[] = {
        {"clean run", "/dev/mmcblk0p1", 2, 0, {"mkfs.fat 4.2"}, CardFormatResult::Done, true},
        {"busy",
         "/dev/mmcblk0p1",
         1,
         0,
         {"open: Device or resource busy"},
         CardFormatResult::Failed,
         true},
        {"failing status", "/dev/mmcblk0p1", 1, 1 << 8, {}, CardFormatResult::Failed, true},
        {"killed", "/dev/mmcblk0p1", 1, SIGKILL, {}, CardFormatResult::Failed, true},
        {"not started", "/dev/mmcblk0p1", 1, -1, {}, CardFormatResult::NotStarted, true},
        {"no device", "", 1, 0, {}, CardFormatResult::NoDevice, false},
        {"still mounted", "/dev/mmcblk0p1", 7, 0, {}, CardFormatResult::StillMounted, false},
    };
    for (const Case& c : cases) {
        FakeFormatBoard b;
        b.unmountsNeeded = c.unmountsNeeded;
        b.status = c.status;
        b.output = c.output;
        EXPECT_EQ(formatCard(c.device, 2, b.ops()), c.want) << c.what;
        // The run count proves that a missing device or a card still mounted never reaches the
        // formatter.
        EXPECT_EQ(b.runs, c.runs ? 1 : 0) << c.what;
        if (c.runs) {
            EXPECT_EQ(b.argv, formatArgv(2, "ZENTROVA", c.device)) << c.what;
            EXPECT_EQ(b.sounds, std::vector<std::string>{"sound/008.pcm"}) << c.what;
        }
    }
}

// The whole operation: which steps run, in order, for the two formats and the refusals.
TEST(CardFormat, OperationStepsForBothFormats) {
    // settings chooses between the format from the settings screen and the one at boot; want is
    // the full step list, so an extra, missing or misplaced step fails.
    struct Case {
        const char* what;
        bool settings;
        int unmountsNeeded, status;
        std::string device;
        std::vector<std::string> want;
        CardFormatResult result;
    };
    // The settings format adds backup and close before the run, and mount and restore after it.
    // Without a device there is nothing to mount, so both of those drop out. A missing formatter
    // ends the boot format without a reboot, while the settings format still goes on to it.
    const Case cases[] = {
        {"boot",
         false,
         1,
         0,
         "/dev/mmcblk0p1",
         {"stop", "quit", "quit", "notice", "run", "shutdown", "reboot"},
         CardFormatResult::Done},
        {"settings screen",
         true,
         1,
         0,
         "/dev/mmcblk0p1",
         {"stop", "quit", "quit", "notice", "backup", "close", "run", "mount", "restore",
          "shutdown", "reboot"},
         CardFormatResult::Done},
        {"settings screen, no device",
         true,
         1,
         0,
         "",
         {"stop", "quit", "quit", "notice", "backup", "close", "shutdown", "reboot"},
         CardFormatResult::NoDevice},
        {"still mounted",
         true,
         9,
         0,
         "/dev/mmcblk0p1",
         {"stop", "quit", "quit", "notice", "backup", "close", "mount", "restore", "shutdown",
          "reboot"},
         CardFormatResult::StillMounted},
        // The recorder is stopped already: returning would leave the device without recording.
        {"settings screen, formatter missing",
         true,
         1,
         -1,
         "/dev/mmcblk0p1",
         {"stop", "quit", "quit", "notice", "backup", "close", "run", "mount", "restore",
          "shutdown", "reboot"},
         CardFormatResult::NotStarted},
        {"formatter missing",
         false,
         1,
         -1,
         "/dev/mmcblk0p1",
         {"stop", "quit", "quit", "notice", "run"},
         CardFormatResult::NotStarted},
    };
    for (const Case& c : cases) {
        FakeFormatBoard b;
        b.unmountsNeeded = c.unmountsNeeded;
        b.status = c.status;
        std::vector<std::string> log;
        // A simulated clock that moves only when a sleep or the formatter run adds to it, so
        // seconds of notice time are tested at once.
        long long now = 0;
        CardFormatOps ops = b.ops();
        // The fake's own run is copied before ops.run is replaced; calling ops.run from inside the
        // new lambda would recurse without end.
        auto run = ops.run;
        ops.run = [&](const std::vector<std::string>& a, std::vector<std::string>& l) {
            log.push_back("run");
            now += 1200;
            return run(a, l);
        };
        ops.sleepMs = [&](int ms) { now += ms; };
        // The logger refuses to quit the first time and agrees the second, which is why each
        // expected list holds "quit" twice.
        int quits = 0;
        CardFormatSteps s;
        s.stopRecording = [&] { log.push_back("stop"); };
        s.quitLogger = [&] {
            log.push_back("quit");
            return ++quits == 2;
        };
        s.showNotice = [&] { log.push_back("notice"); };
        s.nowMs = [&] { return now; };
        s.backupConfigs = [&] { log.push_back("backup"); };
        s.closeRecorder = [&] { log.push_back("close"); };
        s.mountCard = [&] {
            log.push_back("mount");
            return true;
        };
        s.restoreConfigs = [&] { log.push_back("restore"); };
        s.showShutdown = [&] {
            log.push_back("shutdown");
            // The bound is 5150, not 5000, because the wait after the refused quit comes before
            // the notice and does not count towards its time. The next test, where the quit
            // succeeds at once, has no such offset.
            EXPECT_GE(now, 150 + 5000) << c.what;  // the notice stays up 5 s from the start
        };
        s.resetAndReboot = [&] { log.push_back("reboot"); };
        EXPECT_EQ(runCardFormat(c.device, 0, c.settings, ops, s), c.result) << c.what;
        EXPECT_EQ(log, c.want) << c.what;
    }
}

// The settings screens' extra steps: the tiny-storage record before the backup, and a longer
// notice (the factory reset's 8 s) held before the remount and before the reboot.
TEST(CardFormat, StoredSettingsAndLongerNotice) {
    FakeFormatBoard b;
    std::vector<std::string> log;
    long long now = 0;
    CardFormatOps ops = b.ops();
    ops.sleepMs = [&](int ms) { now += ms; };
    // showShutdown is left empty here, and the test above leaves storeSettings empty, so
    // runCardFormat has to skip either step when it is not set.
    CardFormatSteps s;
    s.stopRecording = [] {};
    s.quitLogger = [] { return true; };
    s.showNotice = [&] { log.push_back("notice"); };
    s.storeSettings = [&] { log.push_back("tiny"); };
    s.nowMs = [&] { return now; };
    s.backupConfigs = [&] { log.push_back("backup"); };
    s.closeRecorder = [] {};
    s.mountCard = [&] {
        // The simulated time goes into the log entry, so the one comparison at the end checks both
        // the order and the moment of each step.
        log.push_back("mount@" + std::to_string(now));
        return true;
    };
    // Stands for a slow restore. It pushes the clock to 9000, past the end of the notice, so the
    // reboot must follow without a further wait.
    s.restoreConfigs = [&] { now += 1000; };
    s.resetAndReboot = [&] { log.push_back("reboot@" + std::to_string(now)); };
    // Overrides the 5 seconds that the previous test gets without setting this field.
    s.noticeMs = 8000;
    EXPECT_EQ(runCardFormat("/dev/mmcblk0p1", 4, true, ops, s), CardFormatResult::Done);
    // 500 ms of unmounting, then the wait to 8 s; the restore's 1 s, then nothing more to wait.
    EXPECT_EQ(log,
              (std::vector<std::string>{"notice", "tiny", "backup", "mount@8000", "reboot@9000"}));
}

// The board as the boot check sees it; every call is logged as one word.
struct FakeBootBoard {
    bool mounted = false;
    // The tests use analysis 1 for a usable card, 0 for a foreign one and 2 for a damaged one.
    // insertAfterPrompts at -1 means that no card ever arrives, since the prompt count starts at
    // 1.
    int type = 0, analysis = 1, insertAfterPrompts = -1;
    bool answerYes = false;
    std::vector<std::string> log;
    int prompts = 0;
    CardBootOps ops() {
        CardBootOps o;
        o.isMounted = [this] { return mounted; };
        o.typeCheck = [this] { return type; };
        o.analyse = [this] { return analysis; };
        o.showPopup = [this](const char* p, int s) {
            log.push_back(std::string(p) + "/" + std::to_string(s));
        };
        o.waitPopupClosed = [this] {
            // One answer serves both questions and plain notices, so answerYes matters only where
            // the boot check uses the result.
            log.push_back("wait");
            return answerYes;
        };
        o.closeLayer = [this] { log.push_back("close"); };
        o.playSound = [this](const char* s) {
            log.push_back(s);
            // The card appears during the chosen sound, before the sleep that follows it. With 1,
            // the check can see it after the first 5 seconds.
            if (++prompts == insertAfterPrompts) mounted = true;
        };
        o.sleepMs = [this](int ms) { log.push_back("sleep" + std::to_string(ms)); };
        o.m3reset = [this] { log.push_back("reset"); };
        o.m3powerOff = [this] { log.push_back("poweroff"); };
        o.reboot = [this] { log.push_back("reboot"); };
        o.formatBoot = [this] { log.push_back("format"); };
        return o;
    }
};

using Log = std::vector<std::string>;

TEST(CardBoot, MountedCardPaths) {
    FakeBootBoard ok;
    // With a good analysis the empty log matters as much as the result: a usable card starts
    // without a popup or a sound.
    ok.mounted = true;
    EXPECT_EQ(checkMemoryCardBoot(ok.ops()), CardBootOutcome::Usable);
    EXPECT_TRUE(ok.log.empty());

    FakeBootBoard foreign;
    foreign.mounted = true;
    foreign.analysis = 0;
    foreign.answerYes = true;
    EXPECT_EQ(checkMemoryCardBoot(foreign.ops()), CardBootOutcome::Formatting);
    EXPECT_EQ(foreign.log,
              (Log{"show_format_Window/30", "sound/024.pcm", "wait", "close", "format"}));

    // answerYes stays false, so the format is declined. The check then asks for another card with
    // three prompts 5 seconds apart, which fills the popup's 15 seconds, and powers off. No round
    // limit is passed, yet it ends after one power-off, unlike the case without a card.
    FakeBootBoard damaged;
    damaged.mounted = true;
    damaged.analysis = 2;
    EXPECT_EQ(checkMemoryCardBoot(damaged.ops()), CardBootOutcome::PowerOff);
    EXPECT_EQ(damaged.log,
              (Log{"popup_damage_ffat/30", "sound/024.pcm", "wait", "close", "popup_check_mmc/15",
                   "sound/010.pcm", "sleep5000", "sound/010.pcm", "sleep5000", "sound/010.pcm",
                   "sleep5000", "close", "popup_shutdown/3", "wait", "poweroff"}));

    // An unmounted card with another type text goes to the same question.
    FakeBootBoard unmountedForeign;
    // A nonzero type makes the difference: with type 0 and nothing mounted, the tests below get
    // the prompts for a missing card instead.
    unmountedForeign.type = 2;
    unmountedForeign.analysis = 0;
    unmountedForeign.answerYes = true;
    EXPECT_EQ(checkMemoryCardBoot(unmountedForeign.ops()), CardBootOutcome::Formatting);
}

TEST(CardBoot, NoCardPromptsThenPowersOffAndInsertionResets) {
    FakeBootBoard none;
    // The 1 limits the check to a single round. By default it would start another after the
    // power-off, as the last test shows.
    EXPECT_EQ(checkMemoryCardBoot(none.ops(), 1), CardBootOutcome::PowerOff);
    EXPECT_EQ(none.log, (Log{"popup_check_mmc/15", "sound/009.pcm", "sleep5000", "sound/009.pcm",
                             "sleep5000", "sound/009.pcm", "sleep5000", "wait", "close",
                             "popup_shutdown/3", "wait", "poweroff"}));

    FakeBootBoard inserted;
    // The card is noticed after the first sleep, so the two remaining prompts and the shutdown
    // popup are skipped.
    inserted.insertAfterPrompts = 1;
    EXPECT_EQ(checkMemoryCardBoot(inserted.ops()), CardBootOutcome::Reset);
    EXPECT_EQ(inserted.log, (Log{"popup_check_mmc/15", "sound/009.pcm", "sleep5000",
                                 "popup_in_mmc/3", "wait", "close", "reset", "reboot"}));

    // Mounted only while the shutdown notice shows: reset instead of power-off.
    FakeBootBoard late;
    // The third prompt is the last of a round. With only one round allowed, the log ends at the
    // reset, without the reboot that follows in the case above.
    late.insertAfterPrompts = 3;
    EXPECT_EQ(checkMemoryCardBoot(late.ops(), 1), CardBootOutcome::Reset);
    EXPECT_EQ(late.log.back(), "reset");
}

// The power stays after the power-off (or the reset): the board asks again and does not go on
// starting without a card; a card that comes in the next round resets and reboots it.
TEST(CardBoot, APowerOffThatLeavesTheBoardRunningAsksAgain) {
    FakeBootBoard b;
    // A round has three prompts, so the fourth is the first of round two: the log shows one
    // complete round ending in power-off, then the short path of an inserted card.
    b.insertAfterPrompts = 4;
    EXPECT_EQ(checkMemoryCardBoot(b.ops()), CardBootOutcome::Reset);
    EXPECT_EQ(b.log, (Log{"popup_check_mmc/15",
                          "sound/009.pcm",
                          "sleep5000",
                          "sound/009.pcm",
                          "sleep5000",
                          "sound/009.pcm",
                          "sleep5000",
                          "wait",
                          "close",
                          "popup_shutdown/3",
                          "wait",
                          "poweroff",
                          "popup_check_mmc/15",
                          "sound/009.pcm",
                          "sleep5000",
                          "popup_in_mmc/3",
                          "wait",
                          "close",
                          "reset",
                          "reboot"}));

    FakeBootBoard late;
    // The same late card as in the previous test, but with a second round allowed: that round
    // finds the card and ends in a reboot, where a single round stopped at the reset.
    late.insertAfterPrompts = 3;
    EXPECT_EQ(checkMemoryCardBoot(late.ops(), 2), CardBootOutcome::Reset);
    EXPECT_EQ(late.log.back(), "reboot");
}

}  // namespace
