// The card of the simulated board: the image mkroot makes, the formatter stand-in, the mount
// stubs and the FAT driver's region requests.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "card_marks.h"
#include "command.h"
#include "device.h"
#include "fat_region_abi.h"

using zr::testing::read_file;
using zr::testing::write_file;
using namespace card_marks;

namespace {

// Each test gets its own board root from SetUp. The helpers take a directory instead of using
// root_, so the same checks also serve the roots that a test makes itself.
class BoardCard : public ::testing::Test {
  protected:
    void SetUp() override {
        // Exported before the root is made, so that programs started from here on inherit it.
        setenv("ZR_BUILD_DIR", zr::testing::build_dir().c_str(), 1);
        root_ = zr::testing::make_board_root("card");
    }
    // Type text and FSInfo signatures of the card image.
    std::pair<std::string, bool> marks(const std::string& dir) {
        int fd = open((dir + "/dev/mmcblk0p1").c_str(), O_RDONLY);
        uint8_t boot[512] = {}, fsi[512] = {};
        EXPECT_EQ(pread(fd, boot, 512, 0), 512);
        // The boot sector names the FSInfo sector by number in a 16-bit field, so the byte offset
        // is that number times 512: sector 1 would be read at byte 512.
        EXPECT_EQ(pread(fd, fsi, 512, off_t(le16(boot + FSINFO_SECTOR)) * 512), 512);
        close(fd);
        // Signatures alone are not enough: the free count must also equal its copy. An image with
        // both signatures but differing counts gives false.
        bool signed_ = le32(fsi + FSI_SIG1) == SIGNATURE1 && le32(fsi + FSI_SIG2) == SIGNATURE2 &&
                       le32(fsi + FSI_FREE) == le32(fsi + FSI_FREE_COPY);
        // The text is a fixed-width field, so the length is passed and padding stays in the
        // result. That is why the ordinary card compares equal to FAT32 with three trailing
        // spaces.
        return {std::string(reinterpret_cast<char*>(boot) + TYPE_TEXT, TYPE_LEN), signed_};
    }
    // With -n the checker only reads the image, so a check cannot repair what a later expectation
    // looks at.
    int fsck(const std::string& dir) {
        std::vector<std::string> out;
        return platform_run({"/usr/sbin/fsck.fat", "-n", dir + "/dev/mmcblk0p1"}, out);
    }
    std::string root_;
};

TEST_F(BoardCard, StartOptionsMakeOursOrdinaryOrNoCard) {
    EXPECT_EQ(marks(root_), (std::pair<std::string, bool>{"KERUFFAT", true}));
    EXPECT_EQ(fsck(root_), 0);
    // The spaces on both sides match the mount point as a whole field; a longer path such as
    // /mnt/SD01 would not count.
    EXPECT_NE(read_file(root_ + "/proc/mounts").find(" /mnt/SD0 "), std::string::npos);

    std::vector<std::string> out;
    std::string plain = zr::testing::make_temp_dir("plaincard");
    // Going through env sets ZR_CARD for this one child, so the test's own environment stays as it
    // was for later runs.
    ASSERT_EQ(
        platform_run({"env", "ZR_CARD=fat32", zr::testing::source_dir() + "/board/mkroot", plain},
                     out),
        0);
    EXPECT_EQ(marks(plain), (std::pair<std::string, bool>{"FAT32   ", false}));
    EXPECT_EQ(fsck(plain), 0);

    std::string none = zr::testing::make_temp_dir("nocard");
    ASSERT_EQ(platform_run(
                  {"env", "ZR_CARD=none", zr::testing::source_dir() + "/board/mkroot", none}, out),
              0);
    // Without a card both traces must be missing: the partition node and the line in the mount
    // table.
    EXPECT_NE(access((none + "/dev/mmcblk0p1").c_str(), F_OK), 0);
    EXPECT_EQ(read_file(none + "/proc/mounts").find(" /mnt/SD0 "), std::string::npos);
}

TEST_F(BoardCard, FormatterWritesTheSplitAndTheDriverReportsIt) {
    // An old folder with a file in it shows the difference between the two runs below: the refused
    // one must keep it, the successful one must remove it.
    ASSERT_EQ(mkdir((root_ + "/mnt/SD0/normal").c_str(), 0755), 0);
    write_file(root_ + "/mnt/SD0/normal/old.avi", std::string(100000, 'x'));
    std::vector<std::string> out;
    const std::vector<std::string> argv = {root_ + "/nand1/zentrova/bin/mkfs.fat",
                                           "-n",
                                           "ZENTROVA",
                                           "-F",
                                           "32",
                                           "-s",
                                           "128",
                                           "/dev/mmcblk0p1",
                                           "-N",
                                           "50",
                                           "-P",
                                           "20",
                                           "-E",
                                           "20",
                                           "-U",
                                           "5",
                                           "-K",
                                           "5"};

    write_file(root_ + "/run/stub-status/mkfs.fat", "1\n");
    int st = platform_run(argv, out);
    EXPECT_NE(st, 0);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out.back().find("busy"), std::string::npos);
    EXPECT_EQ(access((root_ + "/mnt/SD0/normal/old.avi").c_str(), F_OK), 0);  // untouched

    unlink((root_ + "/run/stub-status/mkfs.fat").c_str());
    ASSERT_EQ(platform_run(argv, out), 0);
    EXPECT_NE(access((root_ + "/mnt/SD0/normal").c_str(), F_OK), 0);  // folders emptied
    EXPECT_EQ(marks(root_).first, "KERUFFAT");
    EXPECT_EQ(fsck(root_), 0);
    // The closing newline in the pattern pins the end of the argument list, so an extra argument
    // after -K 5 would fail the match.
    EXPECT_NE(read_file(root_ + "/run/commands.log")
                  .find("mkfs.fat -n ZENTROVA -F 32 -s 128 /dev/mmcblk0p1 -N 50 -P 20 -E 20 -U 5 "
                        "-K 5\n"),
              std::string::npos);

    // The driver is asked through the mount point, not the partition node. Setup comes before the
    // query, and the query is fatal on failure because b has no initial values.
    int fd = dev_open("/mnt/SD0", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dev_ioctl(fd, FAT_SETUP_REGIONS, nullptr), 0);
    fat_region_block b;
    ASSERT_EQ(dev_ioctl(fd, FAT_GET_REGION_INFO, &b), 0);
    dev_close(fd);
    EXPECT_EQ(b.cluster_size, 65536u);
    // 65,526 clusters less 2 MiB of settings and 20 MiB of logs, half of it normal.
    const uint32_t nor = b.region[FAT_REGION_NOR].end - b.region[FAT_REGION_NOR].start + 1;
    // At 65536 bytes a cluster, 2 MiB is 32 clusters and 20 MiB is 320. That leaves 65174, and
    // half is 32587. The region's end is inclusive, hence the 1 added to the difference above.
    EXPECT_EQ(nor, (65526u - 32 - 320) / 2);
    // With inclusive ends, adjacent regions differ by one: no cluster is lost or shared between
    // these two.
    EXPECT_EQ(b.region[FAT_REGION_KEP].end + 1, b.region[FAT_REGION_LOG].start);
}

// The steps build on each other: the card starts out mounted, is unmounted, then mounted again,
// and that last entry is what the failed umount must leave in place.
TEST_F(BoardCard, MountStubsEditTheMountTable) {
    std::string mounts = root_ + "/proc/mounts";
    EXPECT_EQ(platform_exec({root_ + "/bin/umount", "/mnt/SD0"}), 0);
    EXPECT_EQ(read_file(mounts).find(" /mnt/SD0 "), std::string::npos);
    EXPECT_NE(platform_exec({root_ + "/bin/umount", "/mnt/SD0"}), 0);  // not mounted
    EXPECT_EQ(platform_exec({root_ + "/bin/mount", "/dev/mmcblk0p1", "/mnt/SD0"}), 0);
    EXPECT_NE(read_file(mounts).find("/dev/mmcblk0p1 /mnt/SD0 vfat"), std::string::npos);
    EXPECT_NE(platform_exec({root_ + "/bin/mount", "/dev/mmcblk0", "/mnt/SD0"}), 0);  // no device
    write_file(root_ + "/run/stub-status/umount", "5\n");
    int st = platform_exec({root_ + "/bin/umount", "/mnt/SD0"});
    // platform_exec gives a wait status, not an exit code, so the 5 has to be taken out with the
    // wait macros. A plain comparison with 0 still works for success.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 5);
    EXPECT_NE(read_file(mounts).find(" /mnt/SD0 "), std::string::npos);  // a failed umount
}

}  // namespace
