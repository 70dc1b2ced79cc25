/*
 * Tests the UI helpers and the NAND block copy against real files, processes and shared memory.
 * File tests build a scratch board root first, then reach it both directly through root and
 * through board paths that the helpers resolve. Commands pass through the environment table, which
 * a test swaps to record them or to make dd fail. The table is global to the program, so a swap
 * has to be undone before the next test runs.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_path.h"
#include "tiny_storage.h"
#include "ui_env.h"
#include "ui_utils.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

// Argument vectors in call order, filled by watchedArgv and emptied by each new WatchCommands.
std::vector<std::vector<std::string>> g_commands;
int g_failStatus = 0;  // wait status the watched runner returns for dd, 0 = run it

// Records each command before deciding its fate, so failed ones are listed too. It forwards to
// uiDefaultEnv() and not uiEnv(), which would lead back here and recurse without end.
int watchedArgv(const std::vector<std::string>& argv) {
    g_commands.push_back(argv);
    if (g_failStatus && argv[0].find("/dd") != std::string::npos) return g_failStatus;
    return uiDefaultEnv().run_argv(argv);
}

// Installs watchedArgv for the lifetime of the object. The destructor restores the default table
// even when a failed ASSERT leaves the test early, and also if the test has installed another
// table in the meantime.
struct WatchCommands {
    WatchCommands() {
        g_commands.clear();
        g_failStatus = 0;
        ui_env e = uiDefaultEnv();
        e.run_argv = watchedArgv;
        uiSetEnv(&e);
    }
    ~WatchCommands() { uiSetEnv(nullptr); }
};

}  // namespace

TEST(UiUtils, SplitStringNeverGivesEmptyRuns) {
    struct Case {
        const char* text;
        const char* delims;
        std::vector<std::string> want;
    } cases[] = {
        {"a,,b,", ",", {"a", "b"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {"  6 0x3012 0x55\t1", " \t", {"6", "0x3012", "0x55", "1"}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        // The token already present must survive, as splitString appends and does not clear. With
        // no delimiters at all the whole text is one run.
        std::vector<std::string> tokens = {"kept"};
        splitString(c.text, tokens, c.delims);
        std::vector<std::string> want = {"kept"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(tokens, want) << c.text;
    }
}

TEST(UiUtils, CompareBaseNameIsAStrictWeakOrderOnWholeBaseNames) {
    EXPECT_TRUE(compareBaseName("/x/abc", "/y/abd"));
    // A prefix sorts first; comparing only the first name's length would call them equal
    // both ways round, which std::sort must never see.
    EXPECT_TRUE(compareBaseName("/x/ab", "/y/abc"));
    EXPECT_FALSE(compareBaseName("/y/abc", "/x/ab"));
    EXPECT_FALSE(compareBaseName("/x/abc", "/y/abc"));
    std::vector<std::string> v = {"/e/2015-01-02", "/n/2015-01-0", "/n/2015-01-01", "b", "/a/b"};
    std::sort(v.begin(), v.end(), compareBaseName);
    EXPECT_EQ(v, (std::vector<std::string>{"/n/2015-01-0", "/n/2015-01-01", "/e/2015-01-02", "b",
                                           "/a/b"}));
}

TEST(UiUtils, SharedMemoryIsZeroedAtEveryAttachAndTheLaneSegmentHoldsTheWholeRecord) {
    auto* a = static_cast<unsigned char*>(get_shm(OVERLAY_SHM_KEY, OVERLAY_SHM_SIZE));
    ASSERT_NE(a, nullptr);
    memset(a, 0x5A, OVERLAY_SHM_SIZE);
    // The first attachment stays open here, so the zeroes seen through a show that both pointers
    // map one segment.
    auto* b = static_cast<unsigned char*>(get_shm(OVERLAY_SHM_KEY, OVERLAY_SHM_SIZE));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a[0], 0) << "the second attach sees the same segment, zero-filled";
    EXPECT_EQ(a[OVERLAY_SHM_SIZE - 1], 0);
    release_shm(a);
    release_shm(b);

    ASSERT_NE(get_shm(LANE_SHM_KEY, LANE_SHM_SIZE), nullptr);
    // The recorder attaches the existing segment with the record's size, without IPC_CREAT.
    EXPECT_GE(shmget(LANE_SHM_KEY, 364, 0666), 0);
}

TEST(UiUtils, ProcessAliveFromSignalZero) {
    EXPECT_TRUE(isProcessAlive(getpid()));
    // For kill, 0 and -1 address groups of processes, so they must be refused before the call.
    EXPECT_FALSE(isProcessAlive(0));
    EXPECT_FALSE(isProcessAlive(-1));
    pid_t child = fork();
    if (child == 0) _exit(0);
    // The child has to be reaped first: a zombie still answers signal zero and would count as
    // alive.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(isProcessAlive(child));
}

TEST(UiUtils, FilesOfTheCard) {
    std::string root = zr::testing::make_board_root("uiutils");
    WatchCommands watch;
    restoreConfigs();
    EXPECT_TRUE(g_commands.empty()) << "no /tmp/Configs: no command";

    mkdir((root + "/mnt/SD0/Configs").c_str(), 0755);
    write_file(root + "/mnt/SD0/Configs/sysenv.cfg", "x");
    backupConfigs();
    EXPECT_EQ(read_file(root + "/tmp/Configs/sysenv.cfg"), "x");
    // Changing the card's copy after the backup shows that the restore overwrites it with the
    // saved "x".
    write_file(root + "/mnt/SD0/Configs/sysenv.cfg", "y");
    restoreConfigs();
    EXPECT_EQ(read_file(root + "/mnt/SD0/Configs/sysenv.cfg"), "x");
    EXPECT_GT(getSysinfoMTime(), 0);

    EXPECT_EQ(writeVersionFile("Model=%s\nVersion=%d.%03d", "VQN318", 1, 56), 1);
    EXPECT_EQ(read_file(root + "/mnt/SD0/ver.cfg"), "Model=VQN318\nVersion=1.056\n");
    // 13 bytes for the first line and 14 for the second, newlines included.
    EXPECT_EQ(getFileSize("/mnt/SD0/ver.cfg"), 27u);
    EXPECT_EQ(getFileSize("/mnt/SD0/none"), 0u);

    // The word counts anywhere in the name, at the start or at the end.
    write_file(root + "/mnt/SD0/kdump.1", "");
    write_file(root + "/mnt/SD0/old_kdump", "");
    EXPECT_EQ(countKdumpFiles(), 2);

    // No file has been written yet, so the read reports -1; after the write the value comes back
    // through its hex text.
    EXPECT_EQ(readNoEraseFirmware(), -1);
    EXPECT_EQ(writeNoEraseFirmware(0x2a), 0);
    EXPECT_EQ(readNoEraseFirmware(), 0x2a);
}

TEST(UiUtils, ExfatBootSector) {
    unsigned char bs[512] = {0};
    uint16_t mb = 0;
    // An all-zero sector lacks the "EXFAT   " signature and is rejected.
    EXPECT_EQ(printExfatInfo(bs, &mb), 1);
    memcpy(bs + 3, "EXFAT   ", 8);
    // Byte 108 holds the sector size as a power of two: 2^9 is 512.
    bs[108] = 9;  // 512-byte sectors
    bs[109] = 6;
    // 15523840 sectors of 512 bytes are 15523840 / 2048 = 7580 MB.
    uint64_t sectors = 15523840;  // 7580 MB
    memcpy(bs + 72, &sectors, 8);
    EXPECT_EQ(printExfatInfo(bs, &mb), 0);
    EXPECT_EQ(mb, 7580);
}

TEST(TinyBlock, WriteKeepsThePartitionSizeAndIsVerified) {
    std::string root = zr::testing::make_board_root("tinyblock");
    std::string nand = root + "/dev/ndda1";
    struct stat st;
    ASSERT_EQ(stat(nand.c_str(), &st), 0);
    off_t size = st.st_size;

    std::string block(1024, '\0');
    // Stepping by 7 passes through all 256 byte values before repeating, so a copy shifted by a
    // few bytes would not compare equal.
    for (int i = 0; i < 1024; i++) block[i] = static_cast<char>(i * 7);
    write_file(root + TINY_WORK_FILE, block);
    ASSERT_TRUE(nandBlockWrite(TINY_WORK_FILE, TINY_STORAGE_OFFSET));
    ASSERT_EQ(stat(nand.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size) << "the write must not cut the partition";
    EXPECT_EQ(read_file(nand).substr(TINY_STORAGE_OFFSET, 1024), block);

    // With the working copy gone, the comparison below can only succeed if the read creates it
    // anew.
    unlink((root + TINY_WORK_FILE).c_str());
    EXPECT_TRUE(nandBlockRead(TINY_STORAGE_OFFSET, TINY_WORK_FILE));
    EXPECT_EQ(read_file(root + TINY_WORK_FILE), block);

    // A dd that fails, and one that reports success but wrote nothing, are both failures.
    WatchCommands watch;
    // A wait status carries the exit code in its second byte, so this is a dd that exited with 1.
    g_failStatus = 1 << 8;
    EXPECT_FALSE(nandBlockRead(TINY_STORAGE_OFFSET, TINY_WORK_FILE));
    EXPECT_FALSE(nandBlockWrite(TINY_WORK_FILE, TINY_STORAGE_OFFSET));
    // The new contents must differ from what the NAND already holds, or the skipped write below
    // would pass the comparison.
    write_file(root + TINY_WORK_FILE, std::string(1024, 'z'));
    ui_env e = uiDefaultEnv();
    // Only the copy towards the NAND carries conv=notrunc, so that one is faked as a success while
    // the read-back really runs. Starting from the default table also leaves g_failStatus without
    // effect.
    e.run_argv = [](const std::vector<std::string>& argv) {
        bool toNand = std::find(argv.begin(), argv.end(), "conv=notrunc") != argv.end();
        return toNand ? 0 : uiDefaultEnv().run_argv(argv);
    };
    uiSetEnv(&e);
    EXPECT_FALSE(nandBlockWrite(TINY_WORK_FILE, TINY_STORAGE_OFFSET));
}
