// The keep folder on a small keep region of the simulated card (its own 32 KiB clusters): the
// capacity through the region request, the copy, and the full-folder choices with the
// questions answered by the test.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "fat/fat_region.h"
#include "screens/browser/browser_listing.h"
#include "screens/browser/keep_folder.h"
#include "ui_env.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

struct FakeUi : KeepUi {
    Answer answer = NONE;
    std::vector<std::string> calls;
    void closeLayer() override { calls.push_back("close"); }
    void showLoading(int s) override { calls.push_back("loading " + std::to_string(s)); }
    Answer askFull(int s) override {
        calls.push_back("full " + std::to_string(s));
        return answer;
    }
    void showReplace(int s) override { calls.push_back("replace " + std::to_string(s)); }
    bool asked() const {
        for (const std::string& c : calls)
            if (c.rfind("full", 0) == 0) return true;
        return false;
    }
};

const std::string kKeep = "/mnt/SD0/myfolder";
const uint32_t kCluster = 32768;
const uint32_t kKeepClusters = 128;  // 4 MiB

std::string kib(size_t n, char c = 'k') {
    std::string s(n * 1024, c);
    for (size_t i = 0; i < s.size(); i += 977) s[i] = static_cast<char>(i * 31);
    return s;
}

class Keep : public ::testing::Test {
  protected:
    void SetUp() override {
        static const std::string board = zr::testing::make_board_root("keep");
        root = board;
        const std::string card = uiPath("/mnt/SD0");
        ASSERT_EQ(system(("rm -rf " + card + " && mkdir -p " + card).c_str()), 0);
        for (const char* f : kRecordingFolders) mkdir(uiPath(f).c_str(), 0755);
        uint32_t size[FAT_REGION_COUNT] = {64, 1000, 1000, 1000, 100, kKeepClusters, 64};
        write_file(uiPath("/mnt/SD0/.fat_regions"),
                   zr::sim::fat_region_table_text(zr::sim::fat_region_table_of(kCluster, size)));
    }
    std::string recording(const std::string& folder, const std::string& name, size_t k) {
        std::string p = folder + "/" + name;
        write_file(uiPath(p), kib(k));
        return p;
    }
    void kept(const std::string& name, size_t k) { write_file(uiPath(kKeep + "/" + name), kib(k)); }
    bool exists(const std::string& p) {
        struct stat st;
        return stat(uiPath(p).c_str(), &st) == 0;
    }
    std::string root;
};

}  // namespace

TEST_F(Keep, TheRegionCountsItsOwnClustersEndToStartInclusive) {
    EXPECT_EQ(keepRegionBytes(), uint64_t{kKeepClusters} * kCluster);
    // Without an answer from the card nothing fits.
    write_file(uiPath("/mnt/SD0/.fat_regions"), "cluster x\n");
    EXPECT_EQ(keepRegionBytes(), 0u);
}

TEST_F(Keep, ACopyIntoFreeSpaceIsTheSameFileUnderTheKeptName) {
    KeepState s;
    s.currentPath = recording("/mnt/SD0/parking", "2014-01-02-03h-04m-05s_c2_parking.avi", 1000);
    FakeUi ui;
    EXPECT_EQ(keepRunning(s, ui, keepRegionBytes()), KEEP_COPIED);
    const std::string copy = kKeep + "/2014-01-02-03h-04m-05s_c2_myparking.avi";
    EXPECT_EQ(system(("cmp -s " + uiPath(s.currentPath) + " " + uiPath(copy)).c_str()), 0);
    EXPECT_FALSE(ui.asked());
    // Kept once, the same start time counts as kept, whatever the cameras: nothing more.
    KeepState other;
    other.currentPath = recording("/mnt/SD0/parking", "2014-01-02-03h-04m-05s_c1_parking.avi", 10);
    EXPECT_EQ(keepRunning(other, ui, keepRegionBytes()), KEEP_NOTHING);
    EXPECT_TRUE(other.keepDisabled);
    EXPECT_FALSE(other.currentKept);
    EXPECT_FALSE(exists(kKeep + "/2014-01-02-03h-04m-05s_c1_myparking.avi"));
    // A recording of the keep folder itself is never copied again.
    KeepState mine;
    mine.currentPath = copy;
    EXPECT_EQ(keepRunning(mine, ui, keepRegionBytes()), KEEP_NOTHING);
}

TEST_F(Keep, AFailedOrShortCopyLeavesNothingAndReportsFailure) {
    KeepState s;
    s.currentPath = recording("/mnt/SD0/normal", "2014-01-02-03h-04m-05s_c1_normal.avi", 600);
    const std::string copy = kKeep + "/2014-01-02-03h-04m-05s_c1_mynormal.avi";
    FakeUi ui;
    // The card takes only part of the file (a file-size limit makes the write fail midway).
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 200 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int r = keepRunning(s, ui, keepRegionBytes());
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(r, KEEP_FAILED);
    EXPECT_FALSE(exists(copy));
    // A recording that vanished before its copy.
    s.currentPath = "/mnt/SD0/normal/2014-01-02-03h-04m-06s_c1_normal.avi";
    EXPECT_EQ(keepRunning(s, ui, keepRegionBytes()), KEEP_FAILED);
    // Larger than the whole region: refused without asking to empty the folder.
    s.currentPath = recording("/mnt/SD0/normal", "2014-01-02-03h-04m-07s_c1_normal.avi", 4096);
    EXPECT_EQ(keepRunning(s, ui, keepRegionBytes()), KEEP_FAILED);
    EXPECT_FALSE(ui.asked());
}

TEST_F(Keep, AFullFolderIsEmptiedOrLosesItsOldestOrIsLeftAsItIs) {
    struct Case {
        KeepUi::Answer answer;
        int result;
        std::vector<std::string> left;  // what the folder holds after, besides the new copy
    } cases[] = {
        // Yes: every ".avi" goes, other entries stay.
        {KeepUi::YES, KEEP_EMPTIED, {"0000", "notes.txt"}},
        // No: the oldest recordings go, one at a time, until the copy fits; never a directory
        // or another file, even when it sorts first.
        {KeepUi::NO, KEEP_REPLACED, {"0000", "2014-03-01-00h-00m-00s_c1_myevent.avi", "notes.txt"}},
        // No answer within the time: nothing is removed or copied.
        {KeepUi::NONE,
         KEEP_NOTHING,
         {"0000", "2014-01-01-00h-00m-00s_c1_myevent.avi", "2014-02-01-00h-00m-00s_c2_mynormal.avi",
          "2014-03-01-00h-00m-00s_c1_myevent.avi", "notes.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ASSERT_EQ(system(("rm -rf " + uiPath(kKeep) + " && mkdir " + uiPath(kKeep)).c_str()), 0);
        mkdir(uiPath(kKeep + "/0000").c_str(), 0755);
        write_file(uiPath(kKeep + "/0000/inside.avi"), "x");
        kept("2014-01-01-00h-00m-00s_c1_myevent.avi", 1200);
        kept("2014-02-01-00h-00m-00s_c2_mynormal.avi", 1200);
        kept("2014-03-01-00h-00m-00s_c1_myevent.avi", 1200);
        kept("notes.txt", 100);
        KeepState s;
        s.currentPath = recording("/mnt/SD0/event", "2015-01-01-00h-00m-00s_c1_event.avi", 2000);
        FakeUi ui;
        ui.answer = c.answer;
        EXPECT_EQ(keepRunning(s, ui, keepRegionBytes()), c.result);
        EXPECT_TRUE(ui.asked());
        std::vector<std::string> left;
        for (const std::string& n :
             std::vector<std::string>{"0000", "2014-01-01-00h-00m-00s_c1_myevent.avi",
                                      "2014-02-01-00h-00m-00s_c2_mynormal.avi",
                                      "2014-03-01-00h-00m-00s_c1_myevent.avi", "notes.txt"})
            if (exists(kKeep + "/" + n)) left.push_back(n);
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(exists(kKeep + "/0000/inside.avi"));
        EXPECT_EQ(exists(kKeep + "/2015-01-01-00h-00m-00s_c1_myevent.avi"),
                  c.result != KEEP_NOTHING);
    }
}

// Other files hold most of the region: removing every kept recording would still leave too
// little room, so neither answer removes anything and the copy is refused.
TEST_F(Keep, ARemovalThatCannotMakeRoomRemovesNothing) {
    const std::vector<std::string> before = {"2014-01-01-00h-00m-00s_c1_myevent.avi",
                                             "2014-02-01-00h-00m-00s_c2_mynormal.avi", "notes.txt"};
    for (KeepUi::Answer answer : {KeepUi::YES, KeepUi::NO}) {
        SCOPED_TRACE(answer);
        ASSERT_EQ(system(("rm -rf " + uiPath(kKeep) + " && mkdir " + uiPath(kKeep)).c_str()), 0);
        kept(before[0], 200);
        kept(before[1], 200);
        kept(before[2], 3500);
        KeepState s;
        s.currentPath = recording("/mnt/SD0/event", "2015-01-01-00h-00m-00s_c1_event.avi", 700);
        FakeUi ui;
        ui.answer = answer;
        EXPECT_EQ(keepRunning(s, ui, keepRegionBytes()), KEEP_FAILED);
        EXPECT_TRUE(ui.asked());
        for (const std::string& n : before) EXPECT_TRUE(exists(kKeep + "/" + n)) << n;
        EXPECT_FALSE(exists(kKeep + "/2015-01-01-00h-00m-00s_c1_myevent.avi"));
    }
}

TEST_F(Keep, TheScanPicksTheOldestKeptRecordingAndLogsBadEntries) {
    mkdir(uiPath(kKeep + "/0000-dir").c_str(), 0755);
    symlink("nowhere", uiPath(kKeep + "/0001-dangling").c_str());
    kept("2014-02-01-00h-00m-00s_c2_mynormal.avi", 2);
    kept("2014-01-01-00h-00m-00s_c1_myevent.avi", 3);
    KeepState s;
    s.currentPath = "/mnt/SD0/normal/2014-02-01-00h-00m-00s_c1_normal.avi";
    uint64_t sum = keepDirLoading(s);
    EXPECT_EQ(s.firstKeptName, "2014-01-01-00h-00m-00s_c1_myevent.avi");
    EXPECT_TRUE(s.currentKept);
    EXPECT_TRUE(s.keepDisabled);
    struct stat st;
    stat(uiPath(kKeep + "/0000-dir").c_str(), &st);
    EXPECT_EQ(sum, 5u * 1024 + static_cast<uint64_t>(st.st_size));
}
