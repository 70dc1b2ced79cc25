// Disk manager: names, closes, folder lists, quotas from the card's region table, start-up repair.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "disk/disk_internal.h"
#include "disk/disk_manager.h"
#include "fat/fat_region.h"
#include "msg_codes.h"
#include "msgq.h"
#include "record/tests/avi_test_support.h"

namespace {

using zr::testing::make_board_root;
using zr::testing::write_file;

// 2014-03-24 17:05:09 in the zone of the test (UTC).
const time_t kT0 = 1395680709;

size_t le32(const char* p) {
    const unsigned char* u = (const unsigned char*)p;
    return (size_t)u[0] | (size_t)u[1] << 8 | (size_t)u[2] << 16 | (size_t)u[3] << 24;
}
time_t g_now = kT0;
int g_rear = 1;
uint32_t g_iframe = 0;

class Disk : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        root = make_board_root("disk");
        sd = root + "/mnt/SD0";
        msgq_init();
        msgq_flush(MSG_TYPE_UI);
        static const disk_hooks h = {[] { return g_now; }, [] { return g_rear; },
                                     [] { return g_iframe; }};
        disk_set_hooks(&h);
        g_now = kT0, g_rear = 1, g_iframe = 0;
    }
    // A region table of `clusters` 32 KiB clusters per recording region.
    void regions(uint32_t normal_clusters, uint32_t other = 100000) {
        zr::sim::FatRegionTable t;
        t.cluster_size = 32768;
        uint32_t next = 2;
        for (int i = 0; i < FAT_REGION_COUNT; i++) {
            uint32_t n = i == FAT_REGION_NOR ? normal_clusters : other;
            t.start[i] = next, t.end[i] = next + n - 1, next += n;
        }
        write_file(sd + "/.fat_regions", zr::sim::fat_region_table_text(t));
    }
    void file(const std::string& rel, size_t size) {
        std::string p = sd + "/" + rel;
        FILE* f = fopen(p.c_str(), "wb");
        ASSERT_TRUE(f) << p;
        if (size) {
            fseek(f, (long)size - 1, SEEK_SET);
            fputc(0, f);
        }
        fclose(f);
    }
    bool exists(const std::string& rel) { return access((sd + "/" + rel).c_str(), F_OK) == 0; }
    std::vector<int> notices() {
        std::vector<int> v;
        msgq_msg m;
        while (msgq_recv(&m, MSG_TYPE_UI, 1) > 0) v.push_back(m.code);
        return v;
    }
    std::string root, sd;
};

TEST_F(Disk, SetUpMakesTheFiveFoldersAndReadsTheRegions) {
    regions(1000);
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    for (const char* f : {"normal", "parking", "event", "camcorder", "myfolder"}) {
        struct stat st;
        ASSERT_EQ(stat((sd + "/" + f).c_str(), &st), 0) << f;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    disk_folder_state s = disk_get_folder_state(DISK_NORMAL);
    EXPECT_EQ(s.limit, (int64_t)999 * 32768 - 10485760);
    EXPECT_EQ(s.used, 0);  // an empty folder: the driver reports every cluster free
}

TEST_F(Disk, NamesByFolderCameraCountAndStartTime) {
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    struct Case {
        void (*make)(char*, int);
        int rear;
        uint32_t iframe;
        const char* name;
        int notice;
        int cameras = 0;  // the cameras the file holds, 0 by the rear camera's connection
    } cases[] = {
        {make_normal_file_name, 1, 0, "normal/2014-03-24-17h-05m-09s_c2-normal.avi", 2057},
        {make_normal_file_name, 0, 0, "normal/2014-03-24-17h-05m-09s_c1-normal.avi", 2057},
        // A normal recording always takes the current time, the others the pre-event key frame.
        {make_normal_file_name, 1, (uint32_t)kT0 - 5, "normal/2014-03-24-17h-05m-09s_c2-normal.avi",
         2057},
        {make_parking_file_name, 1, (uint32_t)kT0 - 5,
         "parking/2014-03-24-17h-05m-04s_c2-parking.avi", 2059},
        {make_event_file_name, 0, 0, "event/2014-03-24-17h-05m-09s_c1-event.avi", 2061},
        {make_manual_file_name, 1, (uint32_t)kT0 + 60,
         "camcorder/2014-03-24-17h-06m-09s_c2-manual.avi", 2061},
        // Parking without the rear camera's recording: the file holds the front camera only.
        {make_parking_file_name, 1, 0, "parking/2014-03-24-17h-05m-09s_c1-parking.avi", 2059, 1},
        {make_event_file_name, 1, 0, "event/2014-03-24-17h-05m-09s_c1-event.avi", 2061, 1},
    };
    for (const Case& c : cases) {
        g_rear = c.rear, g_iframe = c.iframe;
        char out[128];
        c.make(out, c.cameras);
        EXPECT_EQ(std::string(out), sd + "/" + c.name);
        EXPECT_EQ(notices(), std::vector<int>{c.notice}) << c.name;
    }
}

TEST_F(Disk, CloseRules) {
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    struct Case {
        const char* open;
        size_t size;
        int folder, remove;
        const char* after;  // "" when deleted, null when left as it was
        std::vector<int> notice;
    } cases[] = {
        {"normal/2014-03-24-17h-05m-09s_c2-normal.avi",
         102400,
         DISK_NORMAL,
         0,
         "normal/2014-03-24-17h-05m-09s_c2_normal.avi",
         {2058}},
        {"normal/2014-03-24-17h-06m-09s_c2-normal.avi", 102399, DISK_NORMAL, 0, "", {2058}},
        {"normal/2014-03-24-17h-07m-09s_c2-normal.avi", 500000, DISK_NORMAL, 1, "", {2058}},
        {"parking/2014-03-24-17h-05m-09s_c1-parking.avi",
         200000,
         DISK_PARKING,
         0,
         "parking/2014-03-24-17h-05m-09s_c1_parking.avi",
         {2060}},
        {"event/2014-03-24-17h-05m-09s_c2-event.avi",
         200000,
         DISK_EVENT,
         0,
         "event/2014-03-24-17h-05m-09s_c2_event.avi",
         {2062}},
        {"camcorder/2014-03-24-17h-05m-09s_c2-manual.avi",
         200000,
         DISK_CAMCORDER,
         1,
         "camcorder/2014-03-24-17h-05m-09s_c2_manual.avi",
         {2062}},  // remove is for normal only
        {"event/no-marker.avi", 200000, DISK_EVENT, 0, nullptr, {}},
    };
    for (const Case& c : cases) {
        file(c.open, c.size);
        std::string p = sd + "/" + c.open;
        switch (c.folder) {
            case DISK_NORMAL:
                bc_file_created_normal(p.c_str(), c.remove);
                break;
            case DISK_PARKING:
                bc_file_created_motion(p.c_str());
                break;
            case DISK_EVENT:
                bc_file_created_event(p.c_str());
                break;
            default:
                bc_file_created_manual(p.c_str());
                break;
        }
        if (!c.after) {
            EXPECT_TRUE(exists(c.open)) << c.open;
        } else {
            EXPECT_FALSE(exists(c.open)) << c.open;
            if (c.after[0]) {
                EXPECT_TRUE(exists(c.after)) << c.after;
            }
        }
        EXPECT_EQ(notices(), c.notice) << c.open;
    }
    EXPECT_EQ(disk_get_folder_state(DISK_NORMAL).files, 1);
    EXPECT_EQ(disk_get_folder_state(DISK_EVENT).files, 1);
    // A file that is not there: no notice.
    bc_file_created_event((sd + "/event/2014-03-24-17h-09m-09s_c2-event.avi").c_str());
    EXPECT_TRUE(notices().empty());
}

TEST_F(Disk, CloseNeverReplacesARecordingOfTheSameName) {
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    file("normal/2014-03-24-17h-05m-09s_c2_normal.avi", 300000);  // before a clock step back
    file("normal/2014-03-24-17h-05m-09s_c2-normal.avi", 200000);
    bc_file_created_normal((sd + "/normal/2014-03-24-17h-05m-09s_c2-normal.avi").c_str(), 0);
    struct stat st;
    ASSERT_EQ(stat((sd + "/normal/2014-03-24-17h-05m-09s_c2_normal.avi").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 300000);
    ASSERT_EQ(stat((sd + "/normal/2014-03-24-17h-05m-10s_c2_normal.avi").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 200000);
    EXPECT_TRUE(disk_name_is_final(DISK_NORMAL, "2014-03-24-17h-05m-10s_c2_normal.avi"));
    // A new name skips both the open and the final names already taken.
    char out[128];
    make_normal_file_name(out);
    EXPECT_EQ(std::string(out), sd + "/normal/2014-03-24-17h-05m-11s_c2-normal.avi");
}

TEST_F(Disk, PatternsAcceptFinalNamesOnly) {
    struct Case {
        int folder;
        const char* name;
        bool final_ok, open_ok;
    } cases[] = {
        {DISK_NORMAL, "2014-03-24-17h-05m-09s_c1_normal.avi", true, false},
        {DISK_NORMAL, "2014-03-24-17h-05m-09s_c1_normal.AVI", true, false},
        {DISK_NORMAL, "2014-03-24-17h-05m-09s_c1-normal.avi", false, true},
        {DISK_NORMAL, "x2014-03-24-17h-05m-09s_c1-normal.avi", false, false},
        {DISK_NORMAL, "2014-03-24-17h-05m-09s_c1-normal.avi.bak", false, false},
        {DISK_PARKING, "2014-03-24-17h-05m-09s_c2_parking.avi", true, false},
        {DISK_EVENT, "2014-03-24-17h-05m-09s_c2_event.avi", true, false},
        {DISK_EVENT, "2014-03-24-17h-05m-09s_c2_normal.avi", false, false},
        {DISK_CAMCORDER, "2014-03-24-17h-05m-09s_c2-manual.avi", false, true},
        {DISK_MYFOLDER, "2014-03-24-17h-05m-09s_c2_normal.avi", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(disk_name_is_final(c.folder, c.name), c.final_ok) << c.name;
        EXPECT_EQ(disk_name_is_open(c.folder, c.name), c.open_ok) << c.name;
    }
}

TEST_F(Disk, ScanListsInBlocksOfTwentyOldestFirst) {
    mkdir((sd + "/normal").c_str(), 0775);
    for (int i = 20; i >= 0; i--) {
        char n[64];
        snprintf(n, sizeof n, "normal/2014-03-24-17h-%02dm-00s_c2_normal.avi", i);
        file(n, 1000);
    }
    file("normal/notes.txt", 10);
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    disk_folder_state s = disk_get_folder_state(DISK_NORMAL);
    EXPECT_EQ(s.files, 21);
    EXPECT_EQ(s.blocks, 2);
    EXPECT_EQ(std::string(s.oldest), sd + "/normal/2014-03-24-17h-00m-00s_c2_normal.avi");
}

TEST_F(Disk, TrimmingTakesTheOldestOneFilePerPassAndNeverMyfolder) {
    // Normal region: the 10 MiB margin + 30 clusters of 32 KiB.
    regions(320 + 30 + 1, 330);
    for (const char* f : {"normal", "myfolder", "event"}) mkdir((sd + "/" + f).c_str(), 0775);
    auto name = [](int minute, bool open) {
        char n[64];
        snprintf(n, sizeof n, "normal/2014-03-24-17h-%02dm-00s_c2%snormal.avi", minute,
                 open ? "-" : "_");
        return std::string(n);
    };
    for (int i = 0; i < 4; i++) file(name(i, false), 300000);  // 10 clusters each
    for (int i = 0; i < 12; i++) file("myfolder/keep" + std::to_string(i) + ".avi", 1 << 20);
    // 40 clusters used, 30 allowed: the set-up trims until within.
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    EXPECT_FALSE(exists(name(0, false)));
    EXPECT_TRUE(exists(name(1, false)));
    disk_folder_state s = disk_get_folder_state(DISK_NORMAL);
    EXPECT_EQ(s.used, 30 * 32768);
    EXPECT_EQ(s.limit, 30 * 32768);
    // New recordings (7 clusters each) arrive; a pass deletes at most one, oldest first.
    for (int i = 4; i < 7; i++) {
        file(name(i, true), 200000);
        bc_file_created_normal((sd + "/" + name(i, true)).c_str(), 0);
    }
    EXPECT_EQ(disk_get_folder_state(DISK_NORMAL).files, 6);
    disk_check_space();
    EXPECT_EQ(disk_get_folder_state(DISK_NORMAL).files, 5);
    EXPECT_FALSE(exists(name(1, false)));
    EXPECT_TRUE(exists(name(2, false)));
    for (int i = 0; i < 5; i++) disk_check_space();
    EXPECT_EQ(disk_get_folder_state(DISK_NORMAL).files, 3);
    for (int i = 4; i < 7; i++) EXPECT_TRUE(exists(name(i, false)));
    // myfolder is far over its region and stays whole.
    for (int i = 0; i < 12; i++) EXPECT_TRUE(exists("myfolder/keep" + std::to_string(i) + ".avi"));
}

TEST_F(Disk, SignedQuotasAndEmptyLists) {
    // A region below the 10 MiB margin has a negative limit: the folder is never trimmed.
    regions(100, 100000);
    mkdir((sd + "/normal").c_str(), 0775);
    for (const char* f : {"normal/2014-03-24-17h-00m-00s_c2_normal.avi",
                          "normal/2014-03-24-17h-01m-00s_c2_normal.avi"})
        file(f, 40000);
    // An event region with more free clusters than it has (a driver that over-reports) counts
    // as empty, not as a huge unsigned number.
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    EXPECT_LT(disk_get_folder_state(DISK_NORMAL).limit, 0);
    disk_check_space();
    disk_free_folder_space(DISK_NORMAL, 1);
    EXPECT_TRUE(exists("normal/2014-03-24-17h-00m-00s_c2_normal.avi"));
    EXPECT_EQ(disk_get_folder_state(DISK_NORMAL).files, 2);
    // An empty block from a name made without a close is skipped too.
    char out[128];
    make_normal_file_name(out);
    disk_free_folder_space(DISK_NORMAL, 1);
}

// What is not a recording fills its region but neither goes nor counts: new recordings are
// trimmed against their own limit, and the newest one always stays.
TEST_F(Disk, OtherFilesNeitherCountNorGoAndTheNewestRecordingStays) {
    regions(320 + 30 + 1, 100000);  // the 10 MiB margin + 30 clusters of 32 KiB
    mkdir((sd + "/normal").c_str(), 0775);
    file("normal/backup.mp4", 1 << 20);  // 32 clusters: over the limit alone
    auto name = [](int minute, bool open) {
        char n[64];
        snprintf(n, sizeof n, "normal/2014-03-24-17h-%02dm-00s_c2%snormal.avi", minute,
                 open ? "-" : "_");
        return std::string(n);
    };
    file(name(0, false), 300000);  // 10 clusters
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    EXPECT_TRUE(exists(name(0, false)));
    EXPECT_EQ(disk_get_folder_state(DISK_NORMAL).used, 10 * 32768);
    struct Step {
        int minute;
        size_t size;
        std::vector<int> kept;  // minutes of the recordings left after the close and a pass
    } steps[] = {
        {1, 300000, {0, 1}},    {2, 300000, {0, 1, 2}},  // 30 clusters: at the limit
        {3, 300000, {1, 2, 3}},                          // over: the oldest goes, never the new one
        {4, 1200000, {4}},  // bigger than the limit alone: the others go, it stays
        {5, 300000, {5}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.minute);
        file(name(st.minute, true), st.size);
        bc_file_created_normal((sd + "/" + name(st.minute, true)).c_str(), 0);
        for (int i = 0; i < 4; i++) disk_check_space();
        std::vector<int> kept;
        for (int m = 0; m <= 5; m++)
            if (exists(name(m, false))) kept.push_back(m);
        EXPECT_EQ(kept, st.kept);
        EXPECT_TRUE(exists("normal/backup.mp4"));
    }
}

// Each loop folder is trimmed while the recorder runs, not only at its start.
TEST_F(Disk, EveryLoopFolderIsTrimmedWhileRunning) {
    regions(100000, 320 + 30 + 1);
    struct Case {
        int folder;
        const char* dir;
        const char* marker;
        void (*close)(const char*);
    } cases[] = {
        {DISK_PARKING, "parking", "parking", bc_file_created_motion},
        {DISK_EVENT, "event", "event", bc_file_created_event},
        {DISK_CAMCORDER, "camcorder", "manual", bc_file_created_manual},
    };
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        auto name = [&](int minute, bool open) {
            char n[80];
            snprintf(n, sizeof n, "%s/2014-03-24-17h-%02dm-00s_c2%s%s.avi", c.dir, minute,
                     open ? "-" : "_", c.marker);
            return std::string(n);
        };
        for (int m = 0; m < 4; m++) {
            file(name(m, true), 300000);
            c.close((sd + "/" + name(m, true)).c_str());
        }
        EXPECT_EQ(disk_get_folder_state(c.folder).files, 4);
        disk_check_space();
        EXPECT_EQ(disk_get_folder_state(c.folder).files, 3);
        EXPECT_FALSE(exists(name(0, false)));
        EXPECT_TRUE(exists(name(3, false)));
    }
}

TEST_F(Disk, WithoutTheCardDriverNothingIsTrimmed) {
    mkdir((sd + "/normal").c_str(), 0775);
    file("normal/2014-03-24-17h-00m-00s_c2_normal.avi", 40000);
    rmdir((sd + "/myfolder").c_str());
    write_file(sd + "/.fat_regions", "cluster 0\n");  // the driver refuses the request
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    disk_check_space();
    EXPECT_TRUE(exists("normal/2014-03-24-17h-00m-00s_c2_normal.avi"));
    EXPECT_EQ(disk_get_folder_state(DISK_NORMAL).limit, 0);
}

TEST_F(Disk, ReadOnlyIsTheWholeMountOption) {
    struct Case {
        const char* mounts;
        bool ro;
    } cases[] = {
        {"/dev/mmcblk0p1 /mnt/SD0 vfat rw,relatime,errors=remount-ro 0 0\n", false},
        {"/dev/mmcblk0p1 /mnt/SD0 vfat ro,relatime 0 0\n", true},
        {"/dev/mmcblk0p1 /mnt/SD0 vfat relatime,ro 0 0\n", true},
        {"/dev/ndda1 /nand1 vfat ro 0 0\n/dev/mmcblk0p1 /mnt/SD0 vfat rw 0 0\n", false},
        {"", false},
    };
    mkdir((sd + "/normal").c_str(), 0775);
    for (const Case& c : cases) {
        write_file(root + "/proc/mounts", c.mounts);
        EXPECT_EQ(disk_recovery_folder("/mnt/SD0", 1), c.ro ? 1 : 0) << c.mounts;
    }
}

TEST_F(Disk, RepairRebuildsCutFilesAndRenamesThem) {
    mkdir((sd + "/normal").c_str(), 0775);
    mkdir((sd + "/event").c_str(), 0775);
    avitest::RecPlan plan;
    plan.front_frames = plan.rear_frames = 90;
    plan.finish = false;  // power cut: no index
    std::string cut = sd + "/normal/2014-03-24-17h-05m-09s_c2-normal.avi";
    avitest::write_recording(cut, plan);
    // Extra bytes past the last whole chunk, as a cut leaves them.
    FILE* f = fopen(cut.c_str(), "ab");
    fwrite("00dc\x10\x00\x00\x00garbage", 1, 15, f);
    fclose(f);
    struct stat st;
    ASSERT_EQ(stat(cut.c_str(), &st), 0);
    off_t cut_size = st.st_size;
    // A final-named file whose close was cut short, and one closed properly.
    std::string half = sd + "/event/2014-03-24-17h-00m-00s_c2_event.avi";
    plan.data_value = 1;
    avitest::write_recording(half, plan);
    std::string whole = sd + "/event/2014-03-24-17h-01m-00s_c2_event.avi";
    plan.finish = true;
    avitest::write_recording(whole, plan);
    std::string whole_bytes = avitest::read_all(whole);
    // A tiny one and one that is no recording at all.
    file("normal/2014-03-24-17h-06m-09s_c2-normal.avi", 102399);
    file("normal/2014-03-24-17h-07m-09s_c2-normal.avi", 1000000);

    // The camera delivered 20 frames a second of the 30 declared (frame headers 50 ms apart).
    std::string slow = sd + "/normal/2014-03-24-17h-08m-09s_c2-normal.avi";
    avitest::RecPlan slow_plan;
    slow_plan.front_frames = slow_plan.rear_frames = 90;
    slow_plan.finish = false;
    slow_plan.frame_ms = 50;
    avitest::write_recording(slow, slow_plan);
    // A closed file whose RIFF size did not reach the card: not taken as closed.
    std::string stale = sd + "/event/2014-03-24-17h-02m-00s_c2_event.avi";
    avitest::write_recording(stale, plan);
    f = fopen(stale.c_str(), "r+b");
    fseek(f, 4, SEEK_SET);
    fwrite("\x00\x10\x00\x00", 1, 4, f);
    fclose(f);

    for (int kind = 1; kind <= 5; kind++) EXPECT_EQ(disk_recovery_folder("/mnt/SD0", kind), 0);
    std::string stale_bytes = avitest::read_all(stale);
    ASSERT_GT(stale_bytes.size(), 8u);
    EXPECT_EQ(le32(stale_bytes.data() + 4) + 8, stale_bytes.size()) << "not repaired";
    auto rate = [](const std::string& r) {
        size_t slash = r.find('/');
        double den = slash == std::string::npos ? 1 : atof(r.c_str() + slash + 1);
        return den > 0 ? atof(r.c_str()) / den : 0;
    };
    auto slow_probe = avitest::ffprobe(sd + "/normal/2014-03-24-17h-08m-09s_c2_normal.avi");
    for (int n = 0; n < 2; n++) {
        std::string k = "streams.stream." + std::to_string(n) + ".r_frame_rate";
        EXPECT_NEAR(rate(slow_probe[k]), 20.2, 0.3) << k << " " << slow_probe[k];
    }

    std::string fixed = sd + "/normal/2014-03-24-17h-05m-09s_c2_normal.avi";
    ASSERT_EQ(stat(fixed.c_str(), &st), 0);
    EXPECT_LE(st.st_size, cut_size);
    for (const std::string& p : avitest::check_layout(avitest::read_all(fixed), avitest::Expect{}))
        ADD_FAILURE() << p;
    auto probe = avitest::ffprobe(fixed);
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(probe["streams.stream.1.codec_name"], "h264");
    EXPECT_FALSE(exists("normal/2014-03-24-17h-06m-09s_c2-normal.avi"));
    // Cut to a multiple of 64 KiB, not a recording: it stays under its open name...
    ASSERT_EQ(stat((sd + "/normal/2014-03-24-17h-07m-09s_c2-normal.avi").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 983040);
    avitest::Expect ev;
    ev.data_value = 1;
    EXPECT_TRUE(avitest::check_layout(avitest::read_all(half), ev).empty());
    EXPECT_EQ(avitest::read_all(whole), whole_bytes);

    // ...and is listed, so that trimming takes it in its turn.
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
    disk_folder_state s = disk_get_folder_state(DISK_NORMAL);
    EXPECT_EQ(s.files, 3);
    EXPECT_EQ(std::string(s.oldest), fixed);
}

TEST_F(Disk, RepairKeepsASmallCutFileOnlyWithAWholeGroupOfPictures) {
    mkdir((sd + "/normal").c_str(), 0775);
    avitest::RecPlan plan;
    plan.finish = false;
    plan.two_cameras = plan.audio = false;  // small enough with two groups of pictures
    struct Case {
        const char* name;
        int frames;  // 30 to a group of pictures
        bool kept;
    } cases[] = {{"2014-03-24-17h-05m-09s_c1", 40, true}, {"2014-03-24-17h-06m-09s_c1", 20, false}};
    for (const Case& c : cases) {
        plan.front_frames = plan.rear_frames = c.frames;
        std::string p = sd + "/normal/" + c.name + "-normal.avi";
        avitest::write_recording(p, plan);
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        ASSERT_LT(st.st_size, DISK_MIN_KEEP_BYTES) << c.name;
    }
    disk_recovery_folder("/mnt/SD0", 1);
    for (const Case& c : cases) {
        EXPECT_FALSE(exists(std::string("normal/") + c.name + "-normal.avi")) << c.name;
        EXPECT_EQ(exists(std::string("normal/") + c.name + "_normal.avi"), c.kept) << c.name;
    }
}

}  // namespace
