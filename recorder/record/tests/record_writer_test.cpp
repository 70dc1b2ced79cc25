// Normal and event writers: real H.264 units in, recordings on the simulated card out.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avi_test_support.h"
#include "board_fixture.h"
#include "disk/disk_internal.h"
#include "disk/disk_manager.h"
#include "msg_codes.h"
#include "msgq.h"
#include "record/record_avilib.h"
#include "record/record_deps.h"
#include "record/record_manager.h"
#include "record/record_writer.h"
#include "record_test_units.h"
#include "system/system_config.h"

namespace {

using rectest::Camera;
using rectest::Unit;

const uint32_t kT0 = 1395680700;  // 2014-03-24 17:05:00 UTC
uint32_t g_clock = kT0;
int g_flags = 0, g_end = 0;

class Writer : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        root = zr::testing::make_board_root("rec");
        sd = root + "/mnt/SD0";
        msgq_init();
        SystemConfigInit();
        cfg_set_channel_count(2);
        for (int c = 0; c < 2; c++) cfg_set_record_fps(c, 10), cfg_set_parking_fps(c, 5);
        cfg_set_acc(1);
        rectest::install_fake_deps(&g_flags, &g_end);
        static const disk_hooks h = {[] { return (time_t)g_clock; }, [] { return 1; },
                                     [] { return 0u; }};
        disk_set_hooks(&h);
        ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 2), 1);
        ASSERT_EQ(record_manager_create(false), 1);
        record_set_raw_status(SYSTEM_MODE_NORMAL | 1);
    }
    int feed(const std::vector<Unit>& units, int (*write)(const uint8_t*, const uint8_t*)) {
        int taken = 0;
        for (const Unit& u : units) {
            g_clock = fsh::sec(u.data());
            taken += write(u.data(), u.data());
        }
        return taken;
    }
    // One-camera loop recordings, each whole with its index and under its final name.
    void expect_closed_one_camera(const std::vector<std::string>& names) {
        avitest::Expect e;
        e.two_cameras = false;
        for (const std::string& name : names) {
            EXPECT_EQ(avitest::check_layout(avitest::read_all(sd + "/normal/" + name), e),
                      std::vector<std::string>{})
                << name;
            EXPECT_EQ(name.find("-normal"), std::string::npos) << name;
        }
    }
    std::vector<std::string> files(const std::string& folder) {
        std::vector<std::string> v;
        DIR* d = opendir((sd + "/" + folder).c_str());
        if (!d) return v;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') v.push_back(e->d_name);
        closedir(d);
        std::sort(v.begin(), v.end());
        return v;
    }
    // A 1 MiB card with the recording folders, in a mount namespace of this test's own.
    bool small_card() {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", sd.c_str(), "tmpfs", 0, "size=1m") != 0)
            return false;
        for (const char* f : {"normal", "parking", "event", "camcorder", "myfolder"})
            mkdir((sd + "/" + f).c_str(), 0775);
        return true;
    }
    std::string root, sd;
};

// Front frames of a closed file by ffprobe.
int front_frames(const std::string& path) {
    auto m = avitest::ffprobe(path);
    return atoi(m["streams.stream.0.nb_read_packets"].c_str());
}

TEST_F(Writer, NormalFilesFollowEachOtherEverySixtySeconds) {
    Camera front(0, 10), rear(1, 10);
    ASSERT_EQ(normal_writer_open_cb(), 1);
    auto units = rectest::drive(front, &rear, kT0, 150);
    feed(units, normal_writer_write_cb);
    normal_writer_close_cb();
    std::vector<std::string> got = files("normal");
    ASSERT_EQ(got.size(), 3u);
    // Named by the clock when each opens: at the split frame of the one before.
    const char* names[] = {"2014-03-24-17h-05m-00s_c2_normal.avi",
                           "2014-03-24-17h-06m-00s_c2_normal.avi",
                           "2014-03-24-17h-07m-01s_c2_normal.avi"};
    int total = 0;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got[i], names[i]);
        EXPECT_TRUE(disk_name_is_final(DISK_NORMAL, got[i].c_str()));
        std::string p = sd + "/normal/" + got[i];
        auto m = avitest::ffprobe(p);
        EXPECT_EQ(m["streams.stream.0.codec_name"], "h264") << p;
        EXPECT_EQ(m["streams.stream.1.codec_name"], "h264") << p;
        EXPECT_EQ(m["streams.stream.2.codec_type"], "audio") << p;
        EXPECT_EQ(m["streams.stream.3.codec_type"], "data") << p;
        EXPECT_TRUE(avitest::check_layout(avitest::read_all(p), avitest::Expect{}).empty()) << p;
        int n = front_frames(p);
        if (i < 2) {
            EXPECT_EQ(n, 610) << p;  // 61 s: cut after the last frame of a GOP
        }
        total += n;
    }
    // Every front frame is in exactly one file.
    EXPECT_EQ(total, 1500);
}

TEST_F(Writer, SegmentLengthIsInjectable) {
    Camera front(0, 10);
    cfg_set_channel_count(1);
    normal_writer_open_cb();
    normal_writer_set_split_interval(4);
    feed(rectest::drive(front, nullptr, kT0, 12), normal_writer_write_cb);
    normal_writer_close_cb();
    std::vector<std::string> got = files("normal");
    ASSERT_EQ(got.size(), 2u);  // 6 s, 6 s
    EXPECT_EQ(front_frames(sd + "/normal/" + got[0]), 60);
    // One camera recorded, though the rear one is connected: the name says one.
    EXPECT_NE(got[0].find("_c1_"), std::string::npos);
}

TEST_F(Writer, ClockJumpsSplitTheNormalFile) {
    struct Case {
        int jump_ms;  // from the last frame to the next one
        size_t files;
    } cases[] = {{2500, 2}, {1900, 1}, {-1500, 2}, {-900, 1}};
    Camera front(0, 10);
    cfg_set_channel_count(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jump_ms);
        for (const std::string& f : files("normal")) unlink((sd + "/normal/" + f).c_str());
        normal_writer_open_cb();
        feed(rectest::drive(front, nullptr, kT0, 4), normal_writer_write_cb);  // last at 3.9 s
        long at = 3900 + c.jump_ms;
        Unit p = front.frame(1, kT0);
        fsh::wr32(p.bytes.data() + 12, kT0 + (uint32_t)(at / 1000));
        fsh::wr16(p.bytes.data() + 26, (uint16_t)(at % 1000));
        feed({p}, normal_writer_write_cb);
        feed(rectest::drive(front, nullptr, kT0 + (uint32_t)(at / 1000) + 1, 4),
             normal_writer_write_cb);
        normal_writer_close_cb();
        EXPECT_EQ(files("normal").size(), c.files);
    }
}

TEST_F(Writer, RearEntersANormalFileAfterTheFrontButAnEventFileOnItsKeyFrame) {
    Camera front(0, 10), rear(1, 10);
    normal_writer_open_cb();
    Unit r0 = rear.frame(0, kT0);
    EXPECT_EQ(normal_writer_write_cb(r0.data(), r0.data()), 0);
    Unit f0 = front.frame(0, kT0);
    EXPECT_EQ(normal_writer_write_cb(f0.data(), f0.data()), 1);
    EXPECT_EQ(normal_writer_write_cb(r0.data(), r0.data()), 1);
    Unit r1 = rear.frame(1, kT0);
    EXPECT_EQ(normal_writer_write_cb(r1.data(), r1.data()), 1);
    record_set_raw_status(SYSTEM_MODE_NORMAL);  // no event: the close keeps the file whole
    normal_writer_close_cb();

    g_flags = 1;
    event_writer_open_cb(1, 1);
    EXPECT_EQ(event_writer_write_cb(r1.data(), r1.data()), 0);  // not a key frame
    EXPECT_EQ(event_writer_write_cb(r0.data(), r0.data()), 1);  // rear first is fine
    EXPECT_EQ(event_writer_write_cb(f0.data(), f0.data()), 1);
    // Channels without a camera record give only their audio, never a third camera.
    Unit sub = rectest::make_unit(2, std::vector<uint8_t>(100, 1), true, 0, 10, kT0, 0, 512);
    EXPECT_EQ(event_writer_write_cb(sub.data(), sub.data()), 0);
    event_writer_close_cb();
}

TEST_F(Writer, EventFilesGoToTheFolderOfTheirKind) {
    struct Case {
        int flags;
        const char* folder;
        const char* suffix;
    } cases[] = {{1, "event", "_event"},
                 {3, "event", "_event"},
                 {2, "parking", "_parking"},
                 {4, "camcorder", "_manual"},
                 {0, "parking", "_parking"}};
    Camera front(0, 10), rear(1, 10);
    uint32_t t = kT0;
    for (const Case& c : cases) {
        g_flags = c.flags;
        event_writer_open_cb(1, c.flags);
        feed(rectest::drive(front, &rear, t, 5), event_writer_write_cb);
        testing::internal::CaptureStdout();
        event_writer_close_cb();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("\033[1;31m>>>>>>>>>>>>>>>>>> CH1 Duration:"), std::string::npos) << log;
        EXPECT_NE(log.find("\033[1;31m>>>>>>>>>>>>>>>>>> CH2 Duration:"), std::string::npos) << log;
        t += 10;
        std::vector<std::string> got = files(c.folder);
        ASSERT_FALSE(got.empty()) << c.flags;
        EXPECT_NE(got.back().find(c.suffix), std::string::npos) << got.back();
        std::string p = sd + "/" + c.folder + "/" + got.back();
        avitest::Expect e;
        e.data_value = 1;
        EXPECT_TRUE(avitest::check_layout(avitest::read_all(p), e).empty()) << p;
        for (const std::string& f : got) unlink((sd + "/" + c.folder + "/" + f).c_str());
    }
}

TEST_F(Writer, EventClockJumpEndsTheEventAndStartsItAgain) {
    static int gsensor_calls;
    record_deps d = rec_deps();
    d.gsensor_event_on = [](long) { ++gsensor_calls; };
    record_set_deps(&d);
    msgq_flush(MSG_TYPE_RECORD);
    Camera front(0, 10);
    cfg_set_channel_count(1);
    g_flags = 1;
    event_writer_open_cb(1, 1);
    feed(rectest::drive(front, nullptr, kT0, 6), event_writer_write_cb);
    feed(rectest::drive(front, nullptr, kT0 + 100, 1), event_writer_write_cb);
    EXPECT_EQ(event_writer()->open, 0);
    EXPECT_EQ(gsensor_calls, 1);
    msgq_msg m;
    ASSERT_GT(msgq_recv(&m, MSG_TYPE_RECORD, 1), 0);
    EXPECT_EQ(m.code, MSG_RECORD_EVENT_STOP);
    EXPECT_EQ(m.spare, 0);
    EXPECT_EQ(files("event").size(), 1u);
}

// The normal file closed by an event ends with its last front frame before the event file's
// first; the remove rule applies to what is left.
TEST_F(Writer, EventCutsTheNormalFileBack) {
    struct Case {
        int fps;
        double event_at;   // seconds into the normal file; < 0: before its first frame
        double rear_from;  // seconds into the file of the rear camera's first frame
        int frames;        // front frames left, 0 = removed
        int rear_frames;   // the rear frame of the front's last slot comes after the cut
    } cases[] = {
        {10, 20.05, 0, 201, 200},
        {10, 20.0, 0, 200, 199},  // exactly on a frame: that frame is the event file's first
        {30, 2.5, 0, 75, 74},     // short, but no event file holds it: kept
        {10, -1, 0, 0, 0},        // the event file holds it all
        {10, 4.5, 5, 45, 0},      // the rear camera had not started at the cut
    };
    uint32_t t0 = kT0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.event_at) + " rear from " + std::to_string(c.rear_from));
        Camera front(0, c.fps), rear(1, c.fps);
        for (int ch = 0; ch < 2; ch++) cfg_set_record_fps(ch, (unsigned char)c.fps);
        for (const std::string& f : files("normal")) unlink((sd + "/normal/" + f).c_str());
        record_set_raw_status(SYSTEM_MODE_NORMAL | 1);
        normal_writer_open_cb();
        uint32_t late = (uint32_t)c.rear_from;
        if (late) feed(rectest::drive(front, nullptr, t0, late), normal_writer_write_cb);
        // 300 front frames: all of them fit in the ring of writer states.
        feed(rectest::drive(front, &rear, t0 + late, 300.0 / c.fps - late), normal_writer_write_cb);
        record_set_raw_status(SYSTEM_MODE_NORMAL | 3);
        resize_set_target((int64_t)t0 * 1000 + (int64_t)(c.event_at * 1000));
        normal_writer_close_cb();
        std::vector<std::string> got = files("normal");
        if (c.frames == 0) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            std::string p = sd + "/normal/" + got[0];
            auto m = avitest::ffprobe(p);
            EXPECT_EQ(m["streams.stream.0.nb_read_packets"], std::to_string(c.frames));
            EXPECT_EQ(m["streams.stream.1.codec_name"], "h264");
            EXPECT_EQ(atoi(m["streams.stream.1.nb_read_packets"].c_str()), c.rear_frames);
        }
        t0 += 100;
    }
}

TEST_F(Writer, AFileThatCannotBeCreatedIsTriedAgainAtTheNextKeyFrame) {
    Camera front(0, 10);
    cfg_set_channel_count(1);
    std::string dir = sd + "/normal";
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    zr::testing::write_file(dir, "not a folder");
    normal_writer_open_cb();
    EXPECT_EQ(feed(rectest::drive(front, nullptr, kT0, 2), normal_writer_write_cb), 0);
    unlink(dir.c_str());
    mkdir(dir.c_str(), 0775);
    feed(rectest::drive(front, nullptr, kT0 + 2, 6), normal_writer_write_cb);
    normal_writer_close_cb();
    std::vector<std::string> got = files("normal");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(front_frames(sd + "/normal/" + got[0]), 60);
}

TEST_F(Writer, AFileCutShortByAFullCardKeepsTheRateItWasRecordedAt) {
    Camera front(0, 10);
    cfg_set_channel_count(1);
    normal_writer_open_cb();
    feed(rectest::drive(front, nullptr, kT0, 20), normal_writer_write_cb);
    std::vector<std::string> got = files("normal");
    ASSERT_EQ(got.size(), 1u);
    // The card fills up (here: no file may grow much further), so for forty seconds nothing
    // more reaches the file; the next file, after the split, is cut short the same way.
    struct stat st;
    ASSERT_EQ(stat((sd + "/normal/" + got[0]).c_str(), &st), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old, lim;
    getrlimit(RLIMIT_FSIZE, &old);
    lim = old;
    lim.rlim_cur = (rlim_t)st.st_size + 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    feed(rectest::drive(front, nullptr, kT0 + 20, 60), normal_writer_write_cb);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    normal_writer_close_cb();

    got = files("normal");
    ASSERT_EQ(got.size(), 2u);
    for (const std::string& name : got) {
        auto m = avitest::ffprobe(sd + "/normal/" + name);
        int frames = atoi(m["streams.stream.0.nb_read_packets"].c_str());
        EXPECT_GE(frames, 150) << name;
        EXPECT_LT(frames, 215) << name;
        // Played at the rate it was recorded at, not stretched over the seconds the card was
        // full.
        int num = 0, den = 0;
        ASSERT_EQ(sscanf(m["streams.stream.0.r_frame_rate"].c_str(), "%d/%d", &num, &den), 2);
        EXPECT_NEAR(double(num) / den, 10.0, 0.5)
            << name << " " << m["streams.stream.0.r_frame_rate"];
    }
}

// A full card (ENOSPC): the file ends with its index, the oldest loop recording makes room, and
// recording goes on in a new file.
TEST_F(Writer, AFullCardEndsTheFileAndRecordingGoesOn) {
    if (!small_card()) GTEST_SKIP() << "no mount namespace for a small card";
    const std::string old = sd + "/normal/2014-03-24-16h-00m-00s_c1_normal.avi";
    zr::testing::write_file(old, std::string(300000, 'x'));
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 1), 1);
    Camera front(0, 10);
    cfg_set_channel_count(1);
    normal_writer_set_split_interval(1000);  // only the card ends a file here
    normal_writer_open_cb();
    feed(rectest::drive(front, nullptr, kT0, 60), normal_writer_write_cb);
    normal_writer_close_cb();
    EXPECT_NE(access(old.c_str(), F_OK), 0) << "the oldest loop recording makes room";
    std::vector<std::string> got = files("normal");
    ASSERT_FALSE(got.empty());
    // A file begun after the card first filled up, and every file is whole with its index.
    EXPECT_GT(got.back(), "2014-03-24-17h-05m-20s") << got.back();
    expect_closed_one_camera(got);
}

// The card's folders are regions of their own: a full event region gets room from its own
// oldest recording; a loop recording removed instead would free space the event file cannot use.
TEST_F(Writer, AFullEventRegionLosesItsOwnOldestRecordingNotALoopRecording) {
    if (!small_card()) GTEST_SKIP() << "no mount namespace for a small card";
    const std::string loop = sd + "/normal/2014-03-24-16h-00m-00s_c1_normal.avi";
    const std::string old = sd + "/event/2014-03-24-16h-10m-00s_c1_event.avi";
    zr::testing::write_file(loop, std::string(300000, 'x'));
    zr::testing::write_file(old, std::string(300000, 'x'));
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 1), 1);
    Camera front(0, 10);
    cfg_set_channel_count(1);
    g_flags = 1;
    event_writer_open_cb(1, 1);
    feed(rectest::drive(front, nullptr, kT0, 40), event_writer_write_cb);
    event_writer_close_cb();
    EXPECT_NE(access(old.c_str(), F_OK), 0) << "the oldest event recording makes room";
    EXPECT_EQ(access(loop.c_str(), F_OK), 0) << "the loop recording stays";
    EXPECT_FALSE(files("event").empty());
}

// A card on a loop device. Pulling it cuts the device off behind the blocks written so far,
// so the data still waiting for the card gets EIO, and takes the card out of the tree; putting
// it back gives the device its size again and mounts it anew.
struct LoopCard {
    int dev = -1;
    std::string node, mnt;
    ~LoopCard() {
        if (!mnt.empty()) umount2(mnt.c_str(), MNT_DETACH);
        if (dev >= 0) ioctl(dev, LOOP_CLR_FD, 0), close(dev);
    }
    bool mount_at(const std::string& dir) {
        if (mount(node.c_str(), dir.c_str(), "ext2", 0, "errors=continue") != 0) return false;
        mnt = dir;
        return true;
    }
    bool set_limit(uint64_t bytes) {
        loop_info64 info{};
        if (ioctl(dev, LOOP_GET_STATUS64, &info) != 0) return false;
        info.lo_sizelimit = bytes;
        return ioctl(dev, LOOP_SET_STATUS64, &info) == 0;
    }
    // The card ends behind the last block `file` has on it.
    bool pull_behind(const std::string& file) {
        int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        int block = -1;
        if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
            block = (int)((st.st_size - 1) / st.st_blksize);
            if (ioctl(fd, FIBMAP, &block) != 0) block = -1;
        }
        if (fd >= 0) close(fd);
        if (block <= 0 || !set_limit((uint64_t)(block + 1) * st.st_blksize)) return false;
        umount2(mnt.c_str(), MNT_DETACH);
        mnt.clear();
        return true;
    }
};

TEST_F(Writer, APulledCardEndsTheFileAndANewOneOpensWhenItIsBack) {
    if (geteuid() != 0 || access("/dev/loop-control", W_OK) != 0)
        GTEST_SKIP() << "a card on a loop device needs root";
    const std::string img = root + "/card.img";
    const std::string mkfs = "mke2fs -q -F -b 4096 -N 64 " + img + " 16M >/dev/null 2>&1";
    if (system(mkfs.c_str()) != 0) GTEST_SKIP() << "no mke2fs for the card image";
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace";
    LoopCard card;
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    int n = ctl >= 0 ? ioctl(ctl, LOOP_CTL_GET_FREE) : -1;
    if (ctl >= 0) close(ctl);
    if (n < 0) GTEST_SKIP() << "no free loop device";
    card.node = "/dev/loop" + std::to_string(n);
    card.dev = open(card.node.c_str(), O_RDWR | O_CLOEXEC);
    int back = open(img.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(card.dev, 0);
    ASSERT_GE(back, 0);
    ASSERT_EQ(ioctl(card.dev, LOOP_SET_FD, back), 0);
    close(back);
    // Without its card the mount point is empty.
    const char* const folders[] = {"normal", "parking", "event", "camcorder", "myfolder"};
    for (const char* f : folders) rmdir((sd + "/" + f).c_str());
    if (!card.mount_at(sd)) GTEST_SKIP() << "the kernel has no ext2 for the card image";
    for (const char* f : folders) mkdir((sd + "/" + f).c_str(), 0775);
    ASSERT_EQ(bc_disk_manage_init("/mnt/SD0", 1), 1);
    const int was = AVI_set_sync_interval_ms(0);  // every chunk meets the card at once
    Camera front(0, 10);
    cfg_set_channel_count(1);
    normal_writer_set_split_interval(1000);  // only the card ends a file here
    normal_writer_open_cb();
    feed(rectest::drive(front, nullptr, kT0, 20), normal_writer_write_cb);
    std::vector<std::string> got = files("normal");
    ASSERT_EQ(got.size(), 1u);
    const std::string first = got[0];

    ASSERT_TRUE(card.pull_behind(sd + "/normal/" + first));
    fflush(stdout);
    testing::internal::CaptureStdout();
    feed(rectest::drive(front, nullptr, kT0 + 20, 20), normal_writer_write_cb);
    fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(card.set_limit(0));
    ASSERT_TRUE(card.mount_at(sd));
    feed(rectest::drive(front, nullptr, kT0 + 40, 20), normal_writer_write_cb);
    normal_writer_close_cb();
    AVI_set_sync_interval_ms(was);

    // Logged once, with its cause.
    const std::string eio = "Input/output error (errno 5)";
    size_t at = log.find(eio);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(eio, at + 1), std::string::npos) << log;
    // Read from the card itself: the file the pull cut short is repaired with all it had
    // before, and a new file begun once the card was back is whole.
    ASSERT_EQ(umount(sd.c_str()), 0);
    card.mnt.clear();
    ASSERT_TRUE(card.mount_at(sd));
    disk_recovery_folder("/mnt/SD0", 1);
    got = files("normal");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(0, 22), first.substr(0, 22));
    EXPECT_GE(got[1], "2014-03-24-17h-05m-40s");
    expect_closed_one_camera(got);
    for (const std::string& name : got)
        EXPECT_GE(front_frames(sd + "/normal/" + name), 190) << name;
}

TEST_F(Writer, MissingSplitFrameSplitsBeforeALaterKeyFrame) {
    Camera front(0, 10);
    cfg_set_channel_count(1);
    normal_writer_open_cb();
    std::vector<Unit> units = rectest::drive(front, nullptr, kT0, 75);
    // Drop every last frame of a GOP from second 59 on.
    std::vector<Unit> kept;
    for (const Unit& u : units)
        if (!(fsh::sec(u.data()) >= kT0 + 59 && fsh::fc(u.data()) == 9)) kept.push_back(u);
    feed(kept, normal_writer_write_cb);
    normal_writer_close_cb();
    std::vector<std::string> got = files("normal");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LE(front_frames(sd + "/normal/" + got[0]), 620);
}

// The trace the power-cut rig reads: the newest front frame taken and written is the last one
// fed; the newest synced one is what a sync put on the card: each frame when every chunk is
// synced; when only the close syncs, nothing new until the split, then the closed file's last.
TEST_F(Writer, TraceFollowsTheNewestFrontFrameToTheCard) {
    Camera front(0, 10);
    cfg_set_channel_count(1);
    for (int every : {0, -1}) {
        SCOPED_TRACE(every);
        const int was = AVI_set_sync_interval_ms(every);
        normal_writer_open_cb();
        normal_writer_set_split_interval(4);
        const writer_trace& t = normal_writer()->trace;
        const int64_t synced_before = t.synced.frame.load();
        int64_t last = 0, closed_last = 0;
        for (const Unit& u : rectest::drive(front, nullptr, kT0 + 100 * (every + 1), 8)) {
            const uint8_t* h = u.data();
            g_clock = fsh::sec(h);
            const uint32_t generation = normal_writer()->generation;
            normal_writer_write_cb(h, h);
            const bool front_video = fsh::ch(h) == 0 && fsh::vl(h) > 0;
            if (front_video) last = (int64_t)fsh::sec(h) * 1000 + fsh::msec(h);
            if (normal_writer()->generation != generation) closed_last = last;  // the split
            if (!front_video) continue;
            EXPECT_EQ(t.taken.frame.load(), last);
            EXPECT_EQ(t.written.frame.load(), last);
            if (every == 0)
                EXPECT_EQ(t.synced.frame.load(), last);
            else
                EXPECT_EQ(t.synced.frame.load(), closed_last ? closed_last : synced_before);
        }
        EXPECT_NE(closed_last, 0);
        normal_writer_close_cb();
        AVI_set_sync_interval_ms(was);
    }
}

}  // namespace
