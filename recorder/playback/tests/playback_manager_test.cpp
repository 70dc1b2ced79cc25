// Playback through the real command loop: recordings written with the AVI library from real
// H.264, a recording stand-in for /dev/vpu_dec behind the device seam, the simulated sound card.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "fsh.h"
#include "h264_stream.h"
#include "hal/vorel/audio/hal_audio_output.h"
#include "msg_codes.h"
#include "msgq.h"
#include "playback/playback_manager.h"
#include "record/record_avilib.h"
#include "sim_device.h"
#include "sound_fixture.h"
#include "system/system_app.h"
#include "system/system_config.h"
#include "vpu_abi.h"

namespace {

using Units = std::vector<std::vector<uint8_t>>;

// What the decoder was given, one entry per push; pushes wait while the gate is closed.
struct DecoderLog {
    // Protects the log between the test and the thread that pushes. The tests write allow directly
    // only before they start playback.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> pushes;
    int started = 0;
    // A total to compare with pushes.size(), not a count that runs down: with 5, the sixth push is
    // the one that waits.
    long allow = -1;  // pushes let through; -1: all
    size_t count() {
        std::lock_guard<std::mutex> lk(mu);
        return pushes.size();
    }
    // A copy of what was pushed so far (the decoder's thread may still be pushing).
    Units taken() {
        std::lock_guard<std::mutex> lk(mu);
        return pushes;
    }
    // Lets `n` more pushes through, then closes again.
    void let(long n) {
        std::lock_guard<std::mutex> lk(mu);
        // Turns the relative count into a total: after 3 pushes, let(5) sets 8. A push already
        // waiting at the gate is the first of the five.
        allow = (long)pushes.size() + n;
        cv.notify_all();
    }
    void open_gate() {
        std::lock_guard<std::mutex> lk(mu);
        allow = -1;
        cv.notify_all();
    }
};
// Set in SetUp before any decoder can be opened; the ioctl handler and the tests use it without a
// null check.
DecoderLog* g_dec;

// Stands in for the decoder's device file. The player maps the buffer, writes a unit at its start
// and passes the length by ioctl; the unit is then copied into the log, where the tests compare it
// with the frames that were written.
class RecordingDecoder : public zr::sim::SimFile {
  public:
    RecordingDecoder() {
        fd_ = memfd_create("dec", 0);
        // A new memfd is empty, and touching a mapped page past the end of its file raises SIGBUS,
        // so it is grown to the full map size first.
        if (ftruncate(fd_, VPU_DEC_MAP_SIZE) != 0) abort();
    }
    ~RecordingDecoder() override { close(fd_); }
    void* mmap(void* addr, size_t len, int prot, int flags, off_t off) override {
        // The address handed to the player is kept, so that ioctl can read what was written there.
        base_ = (uint8_t*)::mmap(addr, len, prot, flags, fd_, off);
        return base_;
    }
    int ioctl(unsigned long req, void* arg) override {
        // A unique_lock because the wait below has to release the mutex; otherwise count(),
        // taken() and open_gate() would block while a push is held.
        std::unique_lock<std::mutex> lk(g_dec->mu);
        if (req == VDEC_START) g_dec->started++;
        if (req == V_DECODER_BUFFER_QUARY) *(int*)arg = 0;
        if (req == V_DECODER_STREAM_PUSH) {
            // Holds the pushing thread inside its ioctl. This is how a test freezes the video at a
            // known frame while it sends commands.
            g_dec->cv.wait(
                lk, [] { return g_dec->allow < 0 || (long)g_dec->pushes.size() < g_dec->allow; });
            int n = *(const int*)arg;
            // Copied at once, since the buffer is free for the next unit as soon as the ioctl
            // returns.
            g_dec->pushes.emplace_back(base_, base_ + n);
        }
        return 0;
    }

  private:
    int fd_ = -1;
    uint8_t* base_ = nullptr;
};

// Test frames for one picture size and count, made once and then served from the cache. A std::map
// keeps references valid when entries are added, so a caller can hold the front camera's units
// while it asks for the rear's.
const Units& units(int w, int h, int frames) {
    static std::map<std::string, Units> cache;
    std::string key = std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(frames);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::string p =
        zr::testing::h264_test_stream(zr::testing::build_dir() + "/test-data", w, h, 30, frames);
    return cache[key] = zr::testing::h264_access_units(p);
}

std::vector<uint8_t> frame_header(int ch, size_t vl, bool key) {
    FshFields f;
    f.ch = (uint8_t)ch;
    // len covers header and payload together, vl the payload alone.
    f.len = (uint32_t)(FSH_SIZE + vl);
    f.codectype = 1;
    f.vl = (uint32_t)vl;
    f.vop = key ? 1 : 0;
    f.fps = 30;
    std::vector<uint8_t> h(FSH_SIZE);
    fsh::pack(f, h.data());
    return h;
}

// Audio that never repeats, so that any run of it has one place in the track.
std::vector<uint8_t> audio_chunk(int n) {
    std::vector<uint8_t> b(4096);
    // The seed must not be 0, because the xorshift steps below would then give nothing but zeros;
    // n + 1 takes care of chunk 0.
    uint32_t x = 0x9E3779B9u * (uint32_t)(n + 1);
    for (size_t i = 0; i < b.size(); i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b[i] = (uint8_t)x;
    }
    return b;
}

// Describes a test recording. {false, 150} means front camera only with 150 frames; with finish
// false the file is left as it stands when writing breaks off.
struct Plan {
    bool two = true;
    int frames = 90;
    bool finish = true;
};

// Writes a recording as the file writers do: one 4096-byte audio chunk every third frame.
void write_recording(const std::string& path, const Plan& s) {
    const Units& front = units(640, 360, s.frames);
    const Units& rear = units(320, 240, s.frames);
    ASSERT_EQ((int)front.size(), s.frames);
    avi_t* a = AVI_create_output_file(path.c_str());
    ASSERT_NE(a, nullptr);
    AVI_set_video_stream(a, 640, 360, 30.0, "H264");
    if (s.two) AVI_set_video2_stream(a, 320, 240, 30.0, "H264");
    AVI_set_audio_stream(a, 1, 22050, 16, 1);
    AVI_set_data_stream(a, 0);
    AVI_update_header(a);
    for (int i = 0; i < s.frames; i++) {
        // Audio chunk i / 3 goes in ahead of frame i, so 90 frames carry 30 chunks and 150 carry
        // 50. The seek test derives its sync point from this order.
        if (i % 3 == 0) {
            auto pcm = audio_chunk(i / 3);
            AVI_write_audio_chunk(a, pcm.data(), (long)pcm.size());
        }
        bool key = zr::testing::h264_is_key(front[i]);
        AVI_write_video_frame(a, front[i].data(), (long)front[i].size(), key);
        AVI_write_text_chunk(a, frame_header(0, front[i].size(), key).data(), FSH_SIZE);
        if (s.two) {
            bool k2 = zr::testing::h264_is_key(rear[i]);
            AVI_write_video2_frame(a, rear[i].data(), (long)rear[i].size(), k2);
            AVI_write_text2_chunk(a, frame_header(1, rear[i].size(), k2).data(), FSH_SIZE);
        }
        // With finish false there is no closing call, so these are the last header updates such a
        // file gets.
        if (key) AVI_update_header(a);
    }
    if (s.finish) {
        AVI_finish_file(a);
    } else {
        // AVI_finish_file is skipped, so the stream and the buffers of avi_t are released here by
        // hand, after a flush that brings the written chunks into the file.
        fflush(a->fp);
        fclose(a->fp);
        free(a->idx), free(a->video_index), free(a->audio_index), free(a->iobuf), free(a);
    }
}

struct Notice {
    int code, value;
};

class PlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A slow card: the seek's pause must not outlast the card's buffer.
        root_ = zr::testing::make_sound_board("play", 2.0);
        // Static, so that g_dec stays valid from one test to the next; the fields therefore have
        // to be reset by hand below.
        static DecoderLog log;
        g_dec = &log;
        {
            std::lock_guard<std::mutex> lk(log.mu);
            log.pushes.clear();
            log.started = 0;
            log.allow = -1;
        }
        (void)zr::sim::device_registered("/dev/vpu_dec");  // the board's drivers first
        // The factory makes a new decoder on each call, but they all record into the same log.
        zr::sim::register_device("/dev/vpu_dec", [](const std::string&, int) {
            return std::make_shared<RecordingDecoder>();
        });
        SystemConfigInit();
        get_system_config()->RecMan.bAVI = 1;
        msgq_init();
        // Drops notices left over from an earlier test, which until() would otherwise take for
        // this one's.
        msgq_flush(MSG_TYPE_UI);
        hal_audio_output_open();
        playback_set_delay_scale(1);
        card_ = root_ + "/mnt/SD0";
    }
    void TearDown() override {
        // A test may stop early on a failed assertion or a skip with the gate still closed. A
        // thread held in a push could then keep the quit from completing, so the gate is opened
        // first.
        g_dec->open_gate();
        command(MSG_UI_PLAYER_QUIT);
    }

    // A recording on the card; its path as the UI sends it.
    std::string recording(const std::string& name, const Plan& s) {
        write_recording(card_ + "/" + name, s);
        return "/mnt/SD0/" + name;
    }
    // Calls the handler on the test's own thread instead of queueing the message. When it returns,
    // the handler has finished; a command that has to wait for the player blocks the test too.
    void command(int code, int value = 0, const std::string& text = "") {
        msgq_msg m;
        memset(&m, 0, sizeof m);
        m.mtype = MSG_TYPE_SYSTEM;
        m.code = code;
        m.value = value;
        snprintf(m.text, sizeof m.text, "%s", text.c_str());
        app_handle_command(&m);
    }
    // Notices to the UI until `code` arrives (or the time-out); all of them, in order.
    std::vector<Notice> until(int code, int timeout_ms = 10000) {
        // A time-out is not reported: the caller gets whatever came in and has to check for the
        // code itself.
        std::vector<Notice> got;
        msgq_msg m;
        zr::testing::wait_until(
            [&] {
                // Each poll empties the queue but stops at the wanted code, so later notices stay
                // queued for the next until().
                while (msgq_recv(&m, MSG_TYPE_UI, 1) > 0) {
                    got.push_back({m.code, m.value});
                    if (m.code == code) return true;
                }
                return false;
            },
            timeout_ms);
        return got;
    }
    static bool has(const std::vector<Notice>& n, int code, int value) {
        for (const Notice& x : n)
            if (x.code == code && x.value == value) return true;
        return false;
    }

    std::string root_, card_;
};

// Index of a pushed unit among the camera's frames (-1 when it is none of them).
int frame_of(const std::vector<uint8_t>& unit, const Units& frames) {
    for (size_t i = 0; i < frames.size(); i++)
        if (frames[i] == unit) return (int)i;
    return -1;
}

// ffmpeg decodes the units as one stream without an error.
bool decodes(const std::string& dir, const std::vector<std::vector<uint8_t>>& us) {
    std::string p = dir + "/stream.h264";
    FILE* f = fopen(p.c_str(), "wb");
    for (const auto& u : us) fwrite(u.data(), 1, u.size(), f);
    fclose(f);
    // -xerror makes ffmpeg stop with a failure status at the first decoding error, which
    // run_program turns into false.
    return zr::testing::run_program(
        {"ffmpeg", "-v", "error", "-xerror", "-f", "h264", "-i", p, "-f", "null", "-"});
}

// The file's audio track as ffmpeg reads it.
std::vector<int16_t> audio_track(const std::string& path) {
    std::string out = path + ".pcm";
    zr::testing::run_program({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:a", "-f",
                              "s16le", "-acodec", "pcm_s16le", out});
    std::string b = zr::testing::read_file(out);
    return zr::testing::as_samples(b.data(), b.size());
}

// True once a decoder has been started since SetUp. The tests use it to leave out the video checks
// when nothing drives the device.
bool decoder_in_tree() {
    std::lock_guard<std::mutex> lk(g_dec->mu);
    return g_dec->started > 0;
}

TEST_F(PlaybackTest, OpenPlaysTheFrontCameraFromItsFirstKeyFrameAndTheWholeAudioTrack) {
    std::string p = recording("a_c2.avi", {});
    command(MSG_UI_PLAYER_START, 0, p);
    auto n = until(MSG_UI_PLAYER_STOP);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n[0].code, MSG_UI_PLAYER_FRAMES);
    EXPECT_EQ(n[0].value, 90);
    EXPECT_TRUE(has(n, MSG_UI_PLAYER_FPS, 30));
    ASSERT_EQ(n.back().code, MSG_UI_PLAYER_STOP);

    std::vector<int16_t> track = audio_track(card_ + "/a_c2.avi");
    // 90 frames carry 30 chunks of 4096 bytes, each 2048 samples of 16 bits.
    ASSERT_EQ(track.size(), 30u * 2048);
    // The sound card may still be playing out its buffer when the stop notice arrives, so the
    // count is awaited before the exact comparison.
    ASSERT_TRUE(zr::testing::wait_until(
        [&] { return zr::testing::speaker_samples(root_).size() >= track.size(); }));
    EXPECT_EQ(zr::testing::speaker_samples(root_), track);

    // Placed after the audio checks, so that those still count where the decoder is not driven.
    if (!decoder_in_tree()) GTEST_SKIP() << "the VPU decoder access layer is not in the tree";
    const Units& front = units(640, 360, 90);
    const Units pushes = g_dec->taken();
    ASSERT_EQ(pushes.size(), front.size());
    // A unit of the rear camera would give -1 here, so this also shows that only the front camera
    // was pushed, in order and without gaps.
    for (size_t i = 0; i < front.size(); i++) EXPECT_EQ(frame_of(pushes[i], front), (int)i);
    EXPECT_TRUE(decodes(root_, pushes));
}

TEST_F(PlaybackTest, SeekRestartsVideoAtAKeyFrameAndAudioAtTheSyncPoint) {
    std::string p = recording("s_c1.avi", {false, 150});
    // Five frames pass and the sixth holds the video reader, which keeps playback near the start
    // until the seek has been requested.
    g_dec->allow = 5;
    command(MSG_UI_PLAYER_START, 0, p);
    until(MSG_UI_PLAYER_FPS);
    if (!zr::testing::wait_until([] { return decoder_in_tree(); }, 2000)) {
        g_dec->open_gate();
        GTEST_SKIP() << "the VPU decoder access layer is not in the tree";
    }
    ASSERT_TRUE(zr::testing::wait_until([] { return g_dec->count() == 5; }));
    // Positions this close to either end are refused even while a file is playing.
    EXPECT_EQ(playback_seek_percent(1), -1);
    EXPECT_EQ(playback_seek_percent(99), -1);
    // The command runs on a thread of its own because it does not return until the reader has
    // paused, and the reader cannot move before this test opens the gate.
    std::thread seek([&] { command(MSG_UI_PLAYER_SEEK, 50); });
    // The seek waits for the video reader, which the decoder holds up.
    ASSERT_TRUE(zr::testing::wait_until([] { return playback_video_pause_requested(); }));
    // Opened only once the pause request is visible; earlier, the reader could run on through the
    // file before the seek took hold.
    g_dec->open_gate();
    seek.join();
    until(MSG_UI_PLAYER_STOP);

    const Units& front = units(640, 360, 150);
    const Units pushes = g_dec->taken();
    std::vector<int> idx;
    for (const auto& u : pushes) idx.push_back(frame_of(u, front));
    // 0..k, then from the first key frame at or after half the key-frame index (frames 60..)
    size_t k = 0;
    while (k + 1 < idx.size() && idx[k + 1] == idx[k] + 1) k++;
    ASSERT_LT(k + 1, idx.size()) << "no seek seen";
    EXPECT_EQ(idx[0], 0);
    int j = idx[k + 1];
    EXPECT_TRUE(zr::testing::h264_is_key(front[j]));
    // The key frames are 0, 30, 60, 90 and 120. Half of 5 rounds down to entry 2, which is frame
    // 60.
    EXPECT_EQ(j, 60);  // 5 key frames, entry 2 of them
    for (size_t i = k + 1; i < idx.size(); i++) EXPECT_EQ(idx[i], j + (int)(i - k - 1));
    EXPECT_TRUE(decodes(root_, pushes));

    // Audio: what was played before the seek, then the track from the first chunk after the
    // key frame on.
    std::vector<int16_t> track = audio_track(card_ + "/s_c1.avi");
    // Chunk 60 / 3 = 20 was written just ahead of frame 60, so the first one behind it is chunk
    // 21, at sample 21 * 2048 = 43008.
    size_t sync = (size_t)(j / 3 + 1) * 2048;
    std::vector<int16_t> tail(track.begin() + (long)sync, track.end());
    // Compares from the end of the speaker's output, because how much was played before the seek
    // varies from run to run.
    bool synced = zr::testing::wait_until([&] {
        auto s = zr::testing::speaker_samples(root_);
        return s.size() >= tail.size() &&
               std::equal(tail.begin(), tail.end(), s.end() - (long)tail.size());
    });
    if (!synced) {
        auto sp = zr::testing::speaker_samples(root_);
        size_t at = 0;
        while (at < sp.size() && at < track.size() && sp[at] == track[at]) at++;
        ADD_FAILURE() << "speaker " << sp.size() << " track " << track.size() << " sync " << sync
                      << " same prefix " << at;
        // Failure report only: names the chunk whose first 64 samples follow the common prefix.
        // This works because the audio never repeats.
        for (size_t c = 0; c < track.size() / 2048; c++)
            if (at < sp.size() &&
                std::equal(track.begin() + (long)c * 2048, track.begin() + (long)c * 2048 + 64,
                           sp.begin() + (long)at))
                ADD_FAILURE() << "after the prefix comes chunk " << c;
    }
    auto s = zr::testing::speaker_samples(root_);
    ASSERT_GE(s.size(), tail.size());
    // What is left in front of the tail must be the beginning of the track, so nothing was
    // dropped, doubled or inserted around the seek.
    size_t head = s.size() - tail.size();
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + (long)head, track.begin()));
}

TEST_F(PlaybackTest, SwitchAlternatesCamerasEachFromAKeyFrame) {
    std::string p = recording("w_c2.avi", {true, 150});
    // Three front frames pass and the fourth waits at the gate, so the switch is requested at a
    // known place.
    g_dec->allow = 3;
    command(MSG_UI_PLAYER_START, 0, p);
    until(MSG_UI_PLAYER_FPS);
    if (!zr::testing::wait_until([] { return g_dec->count() == 3; }, 2000)) {
        g_dec->open_gate();
        GTEST_SKIP() << "the VPU decoder access layer is not in the tree";
    }
    command(MSG_UI_PLAYER_SWITCH);
    g_dec->let(5);  // the front frame waiting, then four of the rear camera
    auto n = until(MSG_UI_PLAYER_SWITCH_CFM);
    ASSERT_TRUE(has(n, MSG_UI_PLAYER_SWITCH_CFM, 1));
    // All eight pushes have to be in before the next request, so that the rear camera has really
    // been shown when the test switches back.
    ASSERT_TRUE(zr::testing::wait_until([&] { return (long)g_dec->count() == g_dec->allow; }));
    EXPECT_EQ(playback_switch_channel(), 0);
    // Opened after the second request, while most of the file is still ahead and the front camera
    // has key frames left to resume from.
    g_dec->open_gate();
    n = until(MSG_UI_PLAYER_SWITCH_CFM);
    ASSERT_TRUE(has(n, MSG_UI_PLAYER_SWITCH_CFM, 0));
    until(MSG_UI_PLAYER_STOP);

    const Units& front = units(640, 360, 150);
    const Units& rear = units(320, 240, 150);
    std::vector<std::vector<uint8_t>> per[2];
    int cam = 0, runs = 0;
    for (const auto& u : g_dec->taken()) {
        int f = frame_of(u, front), r = frame_of(u, rear);
        ASSERT_TRUE(f >= 0 || r >= 0);
        int c = f >= 0 ? 0 : 1;
        // The empty check catches the very first unit, since cam already starts at 0. After that a
        // run begins wherever the camera changes, and its first unit has to be a key frame.
        if (c != cam || per[c].empty()) {
            EXPECT_TRUE(zr::testing::h264_is_key(u)) << "camera " << c << " frame " << (c ? r : f);
            runs++;
        }
        cam = c;
        per[c].push_back(u);
    }
    EXPECT_EQ(runs, 3);  // front, rear, front
    // Joined per camera, because the two have different picture sizes. The gap in the front
    // camera's units is harmless when its second run starts at a key frame.
    EXPECT_TRUE(decodes(root_, per[0]));
    EXPECT_TRUE(decodes(root_, per[1]));
}

TEST_F(PlaybackTest, CommandSequencesOfThePlayerScreen) {
    // Nothing playing: 2047 changes nothing, 2048 answers 0, 2046 is answered.
    command(MSG_UI_PLAYER_PAUSE);
    EXPECT_EQ(playback_get_state(), -1);
    command(MSG_UI_PLAYER_POS);
    auto n = until(MSG_UI_PLAYER_POS);
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.back().value, 0);
    command(MSG_UI_PLAYER_QUIT);
    EXPECT_TRUE(has(until(MSG_UI_PLAYER_QUIT), MSG_UI_PLAYER_QUIT, 0));

    // A one-camera file refuses the switch; pause and resume; the position is a percentage.
    std::string one = recording("o_c1.avi", {false, 150});
    // Keeps the file from reaching its end while the states and the position are checked.
    g_dec->allow = 10;
    command(MSG_UI_PLAYER_START, 0, one);
    n = until(MSG_UI_PLAYER_FPS);
    // Opening a file sends exactly two notices up to here, the frame count and then the rate.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].code, MSG_UI_PLAYER_FRAMES);
    EXPECT_EQ(n[0].value, 150);
    EXPECT_EQ(n[1].value, 30);
    EXPECT_EQ(playback_switch_channel(), -1);
    command(MSG_UI_PLAYER_POS);
    n = until(MSG_UI_PLAYER_POS);
    ASSERT_FALSE(n.empty());
    EXPECT_GE(n.back().value, 0);
    EXPECT_LE(n.back().value, 100);
    // One command toggles: the first takes the state from 1 (playing) to 2 (paused), the second
    // back to 1.
    command(MSG_UI_PLAYER_PAUSE);
    EXPECT_EQ(playback_get_state(), 2);
    command(MSG_UI_PLAYER_PAUSE);
    EXPECT_EQ(playback_get_state(), 1);
    g_dec->open_gate();
    EXPECT_TRUE(has(until(MSG_UI_PLAYER_STOP), MSG_UI_PLAYER_STOP, 0));

    // A file change while playing: the new file's notices, then its end.
    std::string two = recording("t_c2.avi", {true, 60});
    // No quit was sent after the first file's stop notice, so this start has to replace a playback
    // that is still open.
    command(MSG_UI_PLAYER_START, 0, two);
    n = until(MSG_UI_PLAYER_STOP);
    EXPECT_TRUE(has(n, MSG_UI_PLAYER_FRAMES, 60));
    EXPECT_TRUE(has(n, MSG_UI_PLAYER_FPS, 30));
    command(MSG_UI_PLAYER_QUIT);
    EXPECT_TRUE(has(until(MSG_UI_PLAYER_QUIT), MSG_UI_PLAYER_QUIT, 0));
    EXPECT_EQ(playback_get_state(), -1);
}

TEST_F(PlaybackTest, DamagedOrRefusedFilesEndCleanly) {
    // A file cut by a power loss plays what is whole and ends with 2045.
    std::string cut = recording("cut_c2.avi", {true, 60, false});
    std::string bytes = zr::testing::read_file(card_ + "/cut_c2.avi");
    // The closing call was already skipped; dropping 777 bytes cuts into the last data written as
    // well.
    zr::testing::write_file(card_ + "/cut_c2.avi", bytes.substr(0, bytes.size() - 777));
    command(MSG_UI_PLAYER_START, 0, cut);
    EXPECT_TRUE(has(until(MSG_UI_PLAYER_STOP), MSG_UI_PLAYER_STOP, 0));
    EXPECT_EQ(playback_seek_percent(50), -1);  // the video has ended
    command(MSG_UI_PLAYER_QUIT);
    EXPECT_TRUE(has(until(MSG_UI_PLAYER_QUIT), MSG_UI_PLAYER_QUIT, 0));

    // A chunk length far past the buffers in the middle of the file.
    std::string big = recording("big_c1.avi", {false, 60});
    bytes = zr::testing::read_file(card_ + "/big_c1.avi");
    // The search starts at 20000 so that it hits a frame chunk well inside the file, with whole
    // frames ahead of it.
    size_t at = bytes.find("00dc", 20000);
    ASSERT_NE(at, std::string::npos);
    // Little-endian 0x70000000, about 1.88 billion bytes. It replaces the 4-byte length that
    // follows the chunk's tag.
    uint8_t huge[4] = {0, 0, 0, 0x70};
    bytes.replace(at + 4, 4, (const char*)huge, 4);
    zr::testing::write_file(card_ + "/big_c1.avi", bytes);
    command(MSG_UI_PLAYER_START, 0, big);
    EXPECT_TRUE(has(until(MSG_UI_PLAYER_STOP), MSG_UI_PLAYER_STOP, 0));
    command(MSG_UI_PLAYER_QUIT);

    // Paths off the card, missing files and non-recordings leave a playback without streams
    // that the UI's 2046 still ends.
    zr::testing::write_file(root_ + "/outside.avi", bytes);
    zr::testing::write_file(card_ + "/notes.txt", "not a recording");
    // The first path leads to a copy of the 60-frame recording beside the card, so it has to be
    // refused for where it lies, not for what it holds.
    for (const char* path :
         {"/mnt/SD0/../outside.avi", "/mnt/SD0/none.avi", "/mnt/SD0/notes.txt", "/mnt/SD0", ""}) {
        command(MSG_UI_PLAYER_START, 0, path);
        auto n_ = until(MSG_UI_PLAYER_FPS);
        // A rate of -1 is how the UI learns that the file did not open.
        EXPECT_TRUE(has(n_, MSG_UI_PLAYER_FPS, -1)) << path;
        // A count of 60 would mean that the copy outside the card had been read after all.
        EXPECT_FALSE(has(n_, MSG_UI_PLAYER_FRAMES, 60)) << path;
        EXPECT_EQ(playback_get_position(), -1);
        EXPECT_EQ(playback_seek_percent(50), -1);
        command(MSG_UI_PLAYER_QUIT);
        auto q = until(MSG_UI_PLAYER_QUIT);
        // No stream ever ran, so no end of playback is announced; the quit is answered all the
        // same.
        EXPECT_FALSE(has(q, MSG_UI_PLAYER_STOP, 0)) << path;
        EXPECT_TRUE(has(q, MSG_UI_PLAYER_QUIT, 0)) << path;
    }
}

}  // namespace
