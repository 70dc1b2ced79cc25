/*
 * Tests the AVI library in three groups: writing, repair of files cut short, and reading with its
 * error texts. Most tests get a file and a list of its chunks from write_recording, then compare
 * the bytes with check_layout, with fixed offsets or with what ffprobe and ffmpeg make of them.
 * The repair tests cut such a file, run repair() on it and work out the expected counts from the
 * chunk list. Hooks and limits set for the whole process, such as the backlog probe, the sync
 * clock and the file size limit, are put back by the test that sets them.
 */
#include "record/record_avilib.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "avi_test_support.h"
#include "board_fixture.h"
#include "fsh.h"

using namespace avitest;

namespace {

// The directory is made on the first call and shared by the whole run, so two tests using the same
// name would overwrite each other's file.
std::string tmp_path(const std::string& name) {
    static std::string dir = zr::testing::make_temp_dir("avilib");
    return dir + "/" + name;
}

// Asks the file system, so bytes still waiting in a stream buffer are not counted; the flush test
// depends on that. A missing file gives -1.
int64_t size_of(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

// Does no range check: the caller must know that off + 4 lies within the bytes.
uint32_t u32_at(const std::string& b, size_t off) {
    return fsh::rd32((const uint8_t*)b.data() + off);
}

// ffprobe prints time bases as fractions, such as 1/25 for 0.04; text without a slash is read as a
// plain number.
double ratio(const std::string& fraction) {
    size_t s = fraction.find('/');
    if (s == std::string::npos) return std::atof(fraction.c_str());
    return std::atof(fraction.substr(0, s).c_str()) / std::atof(fraction.substr(s + 1).c_str());
}

// Recording written as the writers do, then checked with ffprobe and ffmpeg from outside.
void expect_ffmpeg_reads(const Recording& r, bool two) {
    // The streams are numbered cameras first, then audio, then data. A key that ffprobe did not
    // print reads as an empty string through operator[], so a missing stream fails the comparison.
    auto m = ffprobe(r.path);
    std::string s = "streams.stream.";
    int nv = two ? 2 : 1;
    ASSERT_EQ(m[s + "0.codec_name"], "h264") << r.path;
    if (two) {
        ASSERT_EQ(m[s + "1.codec_name"], "h264");
    }
    EXPECT_EQ(m[s + std::to_string(nv) + ".codec_name"], "pcm_s16le");
    EXPECT_EQ(m[s + std::to_string(nv) + ".sample_rate"], "22050");
    EXPECT_EQ(m[s + std::to_string(nv) + ".channels"], "1");
    EXPECT_EQ(m[s + std::to_string(nv + 1) + ".codec_type"], "data");
    // No stream may follow the data stream: the rear headers are in the file, but under a number
    // that the header does not declare.
    EXPECT_EQ(m.count(s + std::to_string(nv + 2) + ".codec_type"), 0u);
    std::string hdr = read_all(r.path);
    for (int v = 0; v < nv; v++) {
        std::string k = s + std::to_string(v) + ".";
        // nb_frames comes from the stream header, nb_read_packets from counting the chunks, so
        // this catches a header whose length does not fit the file.
        EXPECT_EQ(m[k + "nb_frames"], m[k + "nb_read_packets"]) << "stream " << v;
        uint32_t scale = u32_at(hdr, 88 + 132 * v + 40), rate = u32_at(hdr, 88 + 132 * v + 44);
        EXPECT_NEAR(ratio(m[k + "time_base"]), (double)scale / rate, 1e-12) << "stream " << v;
    }
    EXPECT_EQ(m[s + "0.nb_read_packets"], std::to_string(u32_at(hdr, 48)));
    if (two) {
        std::string dts;
        // Reads a single packet of the second camera. Its timestamp is in units of the stream's
        // frame period, so it must equal the start field.
        run("ffprobe -v error -select_streams v:1 -read_intervals %+#1 -show_entries packet=dts "
            "-of csv=p=0 '" +
                r.path + "'",
            &dts);
        EXPECT_EQ(dts, std::to_string(r.rear_start) + "\n") << "first rear timestamp";
    }

    std::string out;
    // With -xerror the first decoding error ends ffmpeg with a failure status, and the empty
    // output checked next rules out messages that did not stop it.
    EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -i '" + r.path + "' -map 0:v -f null -", &out),
              0)
        << out;
    EXPECT_EQ(out, "");
    std::string bin = r.path + ".dats";
    // Copies the payload of the data stream as it is. The result must be the front headers in
    // order, with no rear header among them.
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -i '" + r.path + "' -map 0:d -c copy -f data '" +
                      bin + "'",
                  &out),
              0)
        << out;
    EXPECT_TRUE(read_all(bin) == r.front_fsh) << "data stream is not the camera-1 frame headers";
}

}  // namespace

TEST(AviWriter, TwoCameraFileMatchesTheByteTablesAndFfmpegReadsIt) {
    RecPlan plan;
    plan.rear_delay = 7;  // rear camera joins later: its start lines up with the front
    Recording r = write_recording(tmp_path("two.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    std::string b = read_all(r.path);
    EXPECT_EQ(check_layout(b, Expect{}), std::vector<std::string>{});
    // Fixed places of a two-camera file.
    EXPECT_EQ(b.substr(220, 4), "LIST");
    // The stream lists of this file begin at 88, 88 + 132 = 220, 220 + 132 = 352 and 352 + 108 =
    // 460; the type of a stream stands 20 bytes into its list.
    EXPECT_EQ(b.substr(352 + 20, 4), "auds");
    EXPECT_EQ(b.substr(460 + 20, 4), "dats");
    EXPECT_EQ(u32_at(b, 16), 596u);
    EXPECT_EQ(u32_at(b, 616 + 4), 1412u);
    EXPECT_EQ(u32_at(b, 32), 33388u);
    EXPECT_EQ(u32_at(b, 220 + 48), 7u);  // rear start
    EXPECT_EQ(r.rear_start, 7u);
    // Rear headers go to the undeclared 04tx; the first chunk sits at 2048.
    EXPECT_EQ(r.chunks.front().offset, 2048);
    EXPECT_EQ(b.substr(2048, 4), "02wb");
    EXPECT_NE(b.find("04tx"), std::string::npos);
    expect_ffmpeg_reads(r, true);
}

TEST(AviWriter, OneCameraEventFile) {
    RecPlan plan;
    plan.two_cameras = false;
    plan.data_value = 1;
    Recording r = write_recording(tmp_path("one.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    std::string b = read_all(r.path);
    Expect e;
    e.two_cameras = false;
    e.data_value = 1;
    EXPECT_EQ(check_layout(b, e), std::vector<std::string>{});
    // Without the second camera, audio moves up to 88 + 132 = 220 and data to 328, and the lists
    // end at 484. That gives 484 - 20 = 464 for hdrl and 2028 - 484 = 1544 for the filler.
    EXPECT_EQ(u32_at(b, 16), 464u);
    EXPECT_EQ(b.substr(220 + 20, 4), "auds");
    EXPECT_EQ(b.substr(328 + 20, 4), "dats");
    EXPECT_EQ(u32_at(b, 484 + 4), 1544u);
    // The data stream is number 2 here, so 03tx would be a rear camera's header.
    EXPECT_EQ(b.find("03tx"), std::string::npos);
    EXPECT_NE(b.find("02tx"), std::string::npos);
    expect_ffmpeg_reads(r, false);
}

TEST(AviWriter, FrameTimingByWidth) {
    // The expected periods at width 1280 fit a rate 0.05 below the nominal one with the fraction
    // dropped (1000000 / 29.95 = 33388.98), and those at 1920 a rate 0.1 below (1000000 / 24.9 =
    // 40160.6). At 720 the nominal rate is used. The last row has neither a usable rate nor a
    // usable fallback and ends at 30 fps.
    struct Case {
        double fps;
        int width;
        double fallback;
        uint32_t want;
    } cases[] = {
        {30, 1280, 30, 33388},
        {30, 720, 30, 33333},
        {30, 1920, 30, 33444},
        {15, 1280, 15, 66889},
        {25, 1920, 25, 40160},
        {10, 720, 10, 100000},
        // Rates a one-frame file or a zero-length measurement give: the declared rate is used.
        {INFINITY, 1280, 30, 33388},
        {NAN, 720, 15, 66667},
        {0, 1280, 30, 33388},
        {0.0005, 720, 0, 33333},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AVI_usec_per_frame(c.fps, c.width, c.fallback), c.want)
            << c.fps << " fps, width " << c.width;
}

TEST(AviWriter, OneFrameFileGetsASaneRateAtClose) {
    std::string p = tmp_path("oneframe.avi");
    avi_t* a = AVI_create_output_file(p.c_str());
    ASSERT_NE(a, nullptr);
    AVI_set_video_stream(a, 1280, 720, 30, "H264");
    AVI_set_data_stream(a, 0);
    // Nine bytes, to force a pad byte, beginning with a start code and 0x67 as a key frame does.
    uint8_t frame[9] = {0, 0, 0, 1, 0x67, 1, 2, 3, 4};
    // The first four bytes, FF 01 00 00, read as the little-endian start code 0x1FF of a frame
    // header.
    uint8_t h[72] = {0xFF, 0x01};
    ASSERT_EQ(AVI_write_video_frame(a, frame, sizeof frame, 1), 0);
    ASSERT_EQ(AVI_write_text_chunk(a, h, 72), 0);
    // Makes the rate infinite. The close must then fall back to the declared 30 fps, which is
    // 33388 at this width.
    a->video[0].fps = 1.0 / 0.0;  // one frame over a duration of 0 ms
    ASSERT_EQ(AVI_finish_file(a), 0);
    std::string b = read_all(p);
    EXPECT_EQ(u32_at(b, 32), 33388u);
    EXPECT_EQ(u32_at(b, 88 + 40), 33388u);
    // The odd-length frame is padded; header and index give its real length.
    EXPECT_EQ(u32_at(b, 2048 + 4), 9u);
    EXPECT_EQ(b[2048 + 8 + 9], 0);
    // The next chunk starts after 8 header bytes, 9 data bytes and the pad: 2048 + 18.
    EXPECT_EQ(b.substr(2048 + 18, 4), "01tx");
    size_t idx = b.find("idx1");
    ASSERT_NE(idx, std::string::npos);
    // The first entry starts 8 bytes after the idx1 tag, with the chunk's offset at 8 and its
    // length at 12 within the entry.
    EXPECT_EQ(u32_at(b, idx + 8 + 12), 9u);
    EXPECT_EQ(u32_at(b, idx + 8 + 8), 2048u);
}

TEST(AviWriter, CameraStartingLaterLinesUpOnce) {
    // Front camera joins after 5 rear frames: its start is counted in its own frame period.
    std::string p = tmp_path("frontlate.avi");
    avi_t* a = AVI_create_output_file(p.c_str());
    ASSERT_NE(a, nullptr);
    AVI_set_video_stream(a, 720, 480, 15, "H264");
    AVI_set_video2_stream(a, 720, 480, 30, "H264");
    uint8_t f[8] = {0, 0, 0, 1, 0x67};
    for (int i = 0; i < 5; i++) ASSERT_EQ(AVI_write_video2_frame(a, f, 8, i == 0), 0);
    // This frame counts as the camera's first, so the key frame after it finds the camera no
    // longer empty and sets no start either.
    ASSERT_EQ(AVI_write_video_frame(a, f, 8, 0), 0);  // not a key frame: no alignment yet
    EXPECT_EQ(a->video[0].start, 0u);
    ASSERT_EQ(AVI_write_video_frame(a, f, 8, 1), 0);
    EXPECT_EQ(a->video[0].start, 0u);  // only while the camera has no frames
    EXPECT_EQ(a->video[1].start, 0u);
    AVI_finish_file(a);

    a = AVI_create_output_file(p.c_str());
    AVI_set_video_stream(a, 720, 480, 15, "H264");
    AVI_set_video2_stream(a, 720, 480, 30, "H264");
    for (int i = 0; i < 5; i++) ASSERT_EQ(AVI_write_video2_frame(a, f, 8, i == 0), 0);
    ASSERT_EQ(AVI_write_video_frame(a, f, 8, 1), 0);
    // The fifth rear frame has index 4 and lies at 4 * 33333 = 133332 us. In front periods of
    // 66667 us that is 1.99998, cut to 1.
    EXPECT_EQ(a->video[0].start, 4u * 33333 / 66667);  // 1
    // More key frames must not move a start that is set already.
    for (int i = 0; i < 3; i++) ASSERT_EQ(AVI_write_video_frame(a, f, 8, 1), 0);
    EXPECT_EQ(a->video[0].start, 1u);
    EXPECT_EQ(a->video[1].start, 0u);
    EXPECT_EQ(AVI_finish_file(a), 0);
}

TEST(AviWriter, RefusesChunksPastTheSizeLimit) {
    std::string p = tmp_path("limit.avi");
    avi_t* a = AVI_create_output_file(p.c_str());
    ASSERT_NE(a, nullptr);
    AVI_set_video_stream(a, 1280, 720, 30, "H264");
    AVI_set_data_stream(a, 0);
    uint8_t buf[64] = {0};
    ASSERT_EQ(AVI_write_video_frame(a, buf, 64, 0), 0);
    int64_t real = a->pos;
    // Moving pos by hand spares the test from writing a huge file. The true value is kept in real
    // and put back before the close, which needs it to place the index.
    a->pos = AVI_MAX_LEN - 16 - 32 - 64 + 1;  // as if the file had grown that far
    EXPECT_EQ(AVI_write_video_frame(a, buf, 64, 0), -1);
    EXPECT_EQ(AVI_error_code, AVI_ERR_SIZELIM);
    // A refused chunk leaves no trace: neither the index nor the frame count grows, so the file
    // can still be closed as a correct one.
    EXPECT_EQ(a->n_idx, 1u);
    EXPECT_EQ(a->video[0].frames, 1u);
    EXPECT_STREQ(AVI_strerror(), "avilib - AVI file size limit reached");
    a->pos = real;
    EXPECT_EQ(AVI_finish_file(a), 0);
    EXPECT_EQ(check_layout(read_all(p), Expect{false, false, true, 0}), std::vector<std::string>{});
}

TEST(AviWriter, FlushFollowsTheQueueBacklog) {
    // Static, so that the lambda can read it without a capture; a lambda with captures would not
    // convert to a plain function pointer.
    static int backlog = 0;
    AVI_set_backlog_probe([] { return backlog; });
    std::string p = tmp_path("backlog.avi");
    avi_t* a = AVI_create_output_file(p.c_str());
    ASSERT_NE(a, nullptr);
    AVI_set_video_stream(a, 1280, 720, 30, "H264");
    uint8_t buf[1000] = {0};
    backlog = 30;  // encoder ahead: leave the chunk in the stream buffer
    // With 30 units queued the 1008-byte chunk stays in memory, and the file on disk still ends at
    // the 2048-byte header area.
    ASSERT_EQ(AVI_write_video_frame(a, buf, sizeof buf, 0), 0);
    EXPECT_EQ(size_of(p), 2048);
    backlog = 29;
    // One unit fewer in the queue lets the flush happen, and it brings out both chunks, the held
    // one too.
    ASSERT_EQ(AVI_write_video_frame(a, buf, sizeof buf, 0), 0);
    EXPECT_EQ(size_of(p), 2048 + 2 * 1008);
    AVI_set_backlog_probe(nullptr);
    EXPECT_EQ(AVI_finish_file(a), 0);
}

// Syncs: once the interval has passed since the last one, at a flushed chunk only, and once
// more when a new file first reaches the size the start-up repair keeps.
TEST(AviWriter, FlushedChunksAreSyncedByTheIntervalAndAtTheFirstKeptSize) {
    static int backlog = 0;
    static int64_t now = 0;
    AVI_set_backlog_probe([] { return backlog; });
    AVI_set_sync_clock([] { return now; });
    // The old interval is kept and put back at the end, because the setting outlives this file.
    const int was = AVI_set_sync_interval_ms(250);
    std::string p = tmp_path("sync.avi");
    const uint64_t at_start = AVI_sync_calls();
    avi_t* a = AVI_create_output_file(p.c_str());
    ASSERT_NE(a, nullptr);
    AVI_set_video_stream(a, 1280, 720, 30, "H264");
    // Creating the file costs one sync, at clock 0. The 250 ms count from there, and the loop
    // subtracts this sync from its totals.
    EXPECT_EQ(AVI_sync_calls() - at_start, 1u);  // the new name and header
    std::vector<uint8_t> buf(9992, 0);           // 10,000-byte chunks
    // Rows run one after another on the same file, and syncs is the running total after the row.
    // The first interval sync comes at 300 ms with the fifth chunk.
    struct Step {
        int64_t ms;
        int backlog;
        int chunks;
        uint64_t syncs;  // since the header's
        const char* why;
    } steps[] = {
        {200, 0, 3, 0, "not due yet"},
        {300, 30, 1, 0, "due, but the backlog keeps the chunk in the buffer"},
        {300, 0, 1, 1, "due at the next flushed chunk"},
        {400, 0, 4, 1, "90 KiB, not due"},
        {400, 0, 5, 2, "the chunk that reaches 100 KiB"},
        {500, 0, 20, 2, "past 100 KiB only the interval counts"},
        {660, 0, 1, 3, "due again, 250 ms after the last"},
    };
    // Nine chunks make 2048 + 90000 = 92048 bytes. The tenth reaches 102048, still under 100 KiB
    // (102400); the eleventh passes it and is synced at 400 ms though the interval is not over. At
    // 500 ms just 100 ms have passed since then, at 660 ms 260.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.why);
        now = s.ms, backlog = s.backlog;
        for (int i = 0; i < s.chunks; i++)
            ASSERT_EQ(AVI_write_video_frame(a, buf.data(), (long)buf.size(), 0), 0);
        EXPECT_EQ(AVI_sync_calls() - at_start - 1, s.syncs);
    }
    AVI_set_backlog_probe(nullptr);
    EXPECT_EQ(AVI_finish_file(a), 0);
    AVI_set_sync_clock(nullptr);
    AVI_set_sync_interval_ms(was);
}

TEST(AviWriter, WriteErrorsAreReportedAndOnlyWholeChunksIndexed) {
    // /dev/full can be opened but refuses each write for lack of space, so the error is the one
    // for writing and not the one for opening.
    EXPECT_EQ(AVI_create_output_file("/dev/full"), nullptr);
    EXPECT_EQ(AVI_error_code, AVI_ERR_WRITE);
    EXPECT_EQ(access("/dev/full", F_OK), 0);  // not made by the call, so not removed
    EXPECT_EQ(AVI_create_output_file("/nonexistent-dir/x.avi"), nullptr);
    EXPECT_EQ(AVI_error_code, AVI_ERR_OPEN);

    // A full card: the file may not grow past a limit.
    std::string p = tmp_path("full.avi");
    // Without this the signal for exceeding the limit would end the test process; ignored, it
    // leaves the write to fail with an error code as on a full card.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old, lim;
    getrlimit(RLIMIT_FSIZE, &old);
    lim = old;
    // Room for the header area, ten chunks of 1008 bytes and 100 bytes more. The index for ten
    // chunks takes 8 + 10 * 16 = 168, so it cannot fit. Lowering the soft limit alone allows
    // raising it again later.
    lim.rlim_cur = 2048 + 10 * 1008 + 100;  // less than the index needs
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    avi_t* a = AVI_create_output_file(p.c_str());
    ASSERT_NE(a, nullptr);
    AVI_set_video_stream(a, 720, 480, 30, "H264");
    AVI_set_data_stream(a, 0);
    uint8_t buf[1000] = {0, 0, 0, 1, 0x67};
    int ok = 0, failed = 0;
    for (int i = 0; i < 15; i++) {
        if (AVI_write_video_frame(a, buf, sizeof buf, 1) == 0) {
            ok++;
        } else {
            failed++;
            EXPECT_EQ(AVI_error_code, AVI_ERR_WRITE);
        }
    }
    EXPECT_EQ(ok, 10);
    EXPECT_EQ(failed, 5);
    EXPECT_EQ(a->n_idx, 10u);
    EXPECT_EQ(a->video[0].frames, 10u);
    // After five failed writes pos still stands at the end of the tenth chunk, so what part of a
    // chunk got out is not counted.
    EXPECT_EQ(a->pos, 2048 + 10 * 1008);
    // No room for the index: the close says so, and the file still has a correct header.
    EXPECT_EQ(AVI_finish_file(a), -1);
    EXPECT_EQ(AVI_error_code, AVI_ERR_WRITE_INDEX);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::string b = read_all(p);
    // The close leaves the ten whole chunks and neither a piece of a chunk nor a piece of the
    // index; the header must then describe a file without idx1, which the next check verifies.
    EXPECT_EQ(b.size(), 2048u + 10 * 1008);
    EXPECT_EQ(check_layout(b, Expect{false, false, false, 0}), std::vector<std::string>{});

    // No room even for the header area: no file is left behind.
    lim.rlim_cur = 100;
    // A limit of 100 bytes stops the very first write. Unlike /dev/full above, this file was made
    // by the call, so the call has to remove it.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    std::string none = tmp_path("nostart.avi");
    EXPECT_EQ(AVI_create_output_file(none.c_str()), nullptr);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(AVI_error_code, AVI_ERR_WRITE);
    EXPECT_NE(access(none.c_str(), F_OK), 0);
}

TEST(AviWriter, UnfinishedFileKeepsItsLastRewrittenHeader) {
    RecPlan plan;
    plan.front_frames = 60;
    plan.finish = false;
    Recording r = write_recording(tmp_path("cut.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    std::string b = read_all(r.path);
    EXPECT_EQ(r.header_frames, 31);  // rewritten after the key frame at 30
    // All 60 front frames are in the file, but the header tells the state at its last rewrite. The
    // flags lack the 0x10 bit that marks an index.
    EXPECT_EQ(u32_at(b, 48), 31u);
    EXPECT_EQ(u32_at(b, 44), 0x10000u);
    EXPECT_EQ(b.find("idx1"), std::string::npos);
}

// ---- repair ---------------------------------------------------------------------------------

namespace {

// Whole chunks of a recording that a cut at `at` leaves.
size_t whole_chunks(const Recording& r, int64_t at) {
    // A chunk is whole once its payload is in, with or without the pad byte: a 9-byte chunk at
    // 2048 needs a cut at 2065 or later. Chunks lie in file order, so the first one that does not
    // fit ends the count.
    size_t n = 0;
    while (n < r.chunks.size() && r.chunks[n].offset + 8 + r.chunks[n].len <= at) n++;
    return n;
}

// Looks at the first n chunks alone, to go with the result of whole_chunks.
size_t count_id(const Recording& r, size_t n, const std::string& id) {
    size_t c = 0;
    for (size_t i = 0; i < n; i++) c += r.chunks[i].id == id;
    return c;
}

// Opening with both flags set scans the chunks and allows changes to the file; the finish then
// writes the index and the header. It returns -1 when the open refuses the file, and the finish's
// own result otherwise.
int repair(const std::string& p) {
    avi_t* a = AVI_open_scan_file(p.c_str(), 1, 1);
    if (!a) return -1;
    return AVI_finish_file(a);
}

}  // namespace

TEST(AviRepair, FileCutAnywhereKeepsEveryWholeChunkAndNothingElse) {
    RecPlan plan;
    plan.front_frames = 40;  // the header is rewritten at frame 30, after the rear started
    plan.rear_frames = 30;
    plan.rear_delay = 3;
    plan.finish = false;
    Recording r = write_recording(tmp_path("src.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    std::string whole = read_all(r.path);
    // Makes sure the header of the uncut file holds the rear start, since the cuts below can keep
    // it only if it is there.
    ASSERT_EQ(u32_at(whole, 220 + 48), 3u);

    // The fixed cuts fall before the first chunk, inside its id, right after its 8-byte header,
    // and at the very end of the file.
    std::vector<int64_t> cuts = {2048, 2049, 2052, 2056, (int64_t)whole.size()};
    // While both cameras run, a round has five chunks, so steps of three land on each kind of
    // chunk in turn.
    for (size_t i = 0; i < r.chunks.size(); i += 3) {
        const Chunk& c = r.chunks[i];
        // Cuts inside the id, after the header, in the middle of the payload, one byte short of
        // its end, exactly at its end, and one byte past it. The last falls on the pad of an odd
        // chunk or on the first byte of the next one.
        for (int64_t d : {(int64_t)3, (int64_t)8, (int64_t)c.len / 2 + 8, (int64_t)c.len + 7,
                          (int64_t)c.len + 8, (int64_t)c.len + 9})
            cuts.push_back(c.offset + d);
    }
    int probed = 0;
    for (int64_t at : cuts) {
        if (at > (int64_t)whole.size()) continue;
        SCOPED_TRACE("cut at " + std::to_string(at));
        std::string p = tmp_path("cut_" + std::to_string(at) + ".avi");
        // Each cut keeps the header as it stood at frame 30, which can claim far more frames than
        // are left. The repair has to count the chunks and not believe the header.
        write_all(p, whole.substr(0, (size_t)at));
        ASSERT_EQ(repair(p), 0) << AVI_strerror();
        std::string b = read_all(p);
        size_t n = whole_chunks(r, at);
        // Before the rear camera's first picture the file becomes a one-camera recording.
        Expect e;
        e.two_cameras = count_id(r, n, "01dc") > 0;
        ASSERT_EQ(check_layout(b, e), std::vector<std::string>{});
        // The movi size runs from offset 2044 to the index, which takes 8 + 16 * n bytes at the
        // end of the file.
        ASSERT_EQ(u32_at(b, 2040), (uint32_t)(b.size() - 16 * n - 8 - 2044));
        EXPECT_EQ(u32_at(b, 48), count_id(r, n, "00dc"));
        if (e.two_cameras) {
            EXPECT_EQ(u32_at(b, 220 + 52), count_id(r, n, "01dc"));
            EXPECT_EQ(u32_at(b, 460 + 52), count_id(r, n, "03tx"));
            EXPECT_EQ(u32_at(b, 220 + 48), r.rear_start) << "rear start kept";
        } else {
            // Without the rear stream the data list moves from 460 to 328. Its length is still the
            // number of front headers, which the source file calls 03tx.
            EXPECT_EQ(u32_at(b, 328 + 52), count_id(r, n, "03tx"));
        }
        // Starting ffprobe is slow, so it runs for the 1st, 13th, 25th cut and so on, and not for
        // files without a front picture, such as the first cut at 2048.
        if (++probed % 12 == 1 && count_id(r, n, "00dc") > 0) {
            auto m = ffprobe(p);
            EXPECT_EQ(m["streams.stream.0.nb_read_packets"],
                      std::to_string(count_id(r, n, "00dc")));
            if (e.two_cameras) {
                EXPECT_EQ(m["streams.stream.1.nb_read_packets"],
                          std::to_string(count_id(r, n, "01dc")));
            }
            EXPECT_EQ(m["streams.stream.0.nb_frames"], m["streams.stream.0.nb_read_packets"]);
        }
        // A second repair of the repaired file changes nothing.
        ASSERT_EQ(repair(p), 0);
        EXPECT_TRUE(read_all(p) == b);
    }
}

// A cut just after a split can come before the rear camera's first picture reached the new
// file. No reader can tell the format of an empty H.264 stream, so the repaired file is a
// one-camera recording: the rear stream left out and the chunks after it renumbered. A repair
// itself cut halfway through the renumbering is finished by the next one.
TEST(AviRepair, FileCutBeforeTheRearCamerasFirstPictureBecomesAOneCameraRecording) {
    RecPlan plan;
    plan.front_frames = 40;  // the header is rewritten at frame 30, with the rear declared
    plan.rear_frames = 5;
    // The header rewritten at frame 30 declares a rear stream that has no frames yet; the camera
    // joins five frames later.
    plan.rear_delay = 35;
    plan.finish = false;
    Recording r = write_recording(tmp_path("rearlate.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    size_t first_rear = 0;
    while (first_rear < r.chunks.size() && r.chunks[first_rear].id != "01dc") first_rear++;
    ASSERT_LT(first_rear, r.chunks.size());
    // Leaves 20 bytes of the first rear chunk, its header and 12 bytes of payload, so the chunk is
    // not whole and must be dropped.
    std::string cut = read_all(r.path).substr(0, (size_t)r.chunks[first_rear].offset + 20);
    std::string p = tmp_path("rearlate_cut.avi");
    write_all(p, cut);
    ASSERT_EQ(repair(p), 0) << AVI_strerror();
    std::string b = read_all(p);
    Expect one;
    one.two_cameras = false;
    ASSERT_EQ(check_layout(b, one), std::vector<std::string>{});
    // The rear picture comes after the front frame of its round, so front frames 0 to 35 are whole
    // and 36 are counted.
    EXPECT_EQ(u32_at(b, 48), count_id(r, first_rear, "00dc"));
    EXPECT_EQ(u32_at(b, 328 + 52), count_id(r, first_rear, "03tx"));
    std::string out;
    EXPECT_EQ(run("ffmpeg -nostdin -v error -xerror -i '" + p + "' -map 0:v -f null -", &out), 0)
        << out;
    auto m = ffprobe(p);
    EXPECT_EQ(m["streams.stream.0.nb_read_packets"],
              std::to_string(count_id(r, first_rear, "00dc")));
    EXPECT_EQ(m["streams.stream.1.codec_type"], "audio");
    ASSERT_EQ(repair(p), 0);
    EXPECT_TRUE(read_all(p) == b) << "a second repair changes nothing";

    // The first repair cut after it renumbered some chunks, before the header was rewritten.
    std::string half = cut;
    // Half of the chunks get their new numbers: audio from 02 to 01, frame headers from 03 to 02.
    // The front camera keeps 00. Old 02wb and new 02tx now stand in one file, and the letters tell
    // them apart.
    for (size_t i = 0; i < first_rear / 2; i++) {
        const Chunk& c = r.chunks[i];
        if (c.id == "02wb") half.replace((size_t)c.offset, 2, "01");
        if (c.id == "03tx") half.replace((size_t)c.offset, 2, "02");
    }
    write_all(p, half);
    ASSERT_EQ(repair(p), 0) << AVI_strerror();
    EXPECT_TRUE(read_all(p) == b) << "the interrupted repair ends as the whole one";
}

TEST(AviRepair, KeepsRatesStartAndEventMarkerAsFound) {
    RecPlan plan;
    plan.front_frames = 30;
    plan.rear_frames = 20;
    plan.rear_delay = 5;
    plan.data_value = 1;
    // Differs from the declared 30 fps, so a repair that recomputed the rate would change the
    // header and be noticed.
    plan.close_fps = 29.5;  // measured rate written at the close
    Recording r = write_recording(tmp_path("closed.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    std::string before = read_all(r.path);
    // Repair of a closed file, and of the same file without its index.
    ASSERT_EQ(repair(r.path), 0);
    EXPECT_TRUE(read_all(r.path) == before);
    // The search begins at the last chunk, so the same four letters by chance in earlier picture
    // data cannot match.
    size_t idx = before.find("idx1", (size_t)r.chunks.back().offset);
    ASSERT_NE(idx, std::string::npos);
    std::string cut = tmp_path("noindex.avi");
    // The header still has the index flag and the RIFF size of the complete file. The repair must
    // arrive at the same 2048 bytes again, with rates, rear start and data value as they were.
    write_all(cut, before.substr(0, idx));
    ASSERT_EQ(repair(cut), 0);
    std::string b = read_all(cut);
    Expect e;
    e.data_value = 1;
    EXPECT_EQ(check_layout(b, e), std::vector<std::string>{});
    EXPECT_TRUE(b.substr(0, 2048) == before.substr(0, 2048)) << "header differs after repair";
}

TEST(AviRepair, FileCutBeforeItsFirstHeaderRewrite) {
    RecPlan plan;
    plan.two_cameras = false;
    plan.front_frames = 10;
    plan.finish = false;
    Recording r = write_recording(tmp_path("norewrite.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    std::string b = read_all(r.path);
    // The header as written at the open: no frames yet.
    for (size_t off : {size_t(48), size_t(88 + 52), size_t(220 + 52), size_t(328 + 52)})
        b.replace(off, 4, std::string(4, '\0'));
    // The zeroed fields are the frame count of the main header and the lengths of the video, audio
    // and data streams, so the chunks are the sole source for the repair's counts.
    write_all(r.path, b);
    EXPECT_EQ(AVI_open_scan_file(r.path.c_str(), 0, 0), nullptr);  // nothing to play yet
    ASSERT_EQ(repair(r.path), 0);
    std::string f = read_all(r.path);
    Expect e;
    e.two_cameras = false;
    EXPECT_EQ(check_layout(f, e), std::vector<std::string>{});
    EXPECT_EQ(u32_at(f, 48), 10u);

    // Playback of a file that was never repaired: the reader tables come from a scan.
    write_all(r.path, b);
    // Asking for the tables does not help: a header with no frames is refused for reading, while
    // the repair above accepts it.
    avi_t* a = AVI_open_scan_file(r.path.c_str(), 1, 0);
    EXPECT_EQ(a, nullptr);
    // A count of one is enough for the file to open, and the scan must still find all ten frames.
    // The length 4 is passed because the text contains zero bytes.
    b.replace(48, 4, "\x01\0\0\0", 4);
    b.replace(88 + 52, 4, "\x01\0\0\0", 4);
    write_all(r.path, b);
    a = AVI_open_scan_file(r.path.c_str(), 1, 0);
    ASSERT_NE(a, nullptr) << AVI_strerror();
    EXPECT_EQ(AVI_video_frame_count(a), 10);
    // A round is audio, picture, header, so the picture of frame 9 is chunk 9 * 3 + 1 = 28. The
    // table points at the payload, 8 bytes after the chunk's offset.
    EXPECT_EQ(a->video_index[9].pos, r.chunks[28].offset + 8);
    EXPECT_EQ(a->audio.chunks, 10u);
    EXPECT_EQ(AVI_finish_file(a), 0);
    EXPECT_TRUE(read_all(r.path) == b) << "reading changed the file";
}

TEST(AviRepair, StopsAtAFrameHeaderWithoutStartCode) {
    RecPlan plan;
    plan.two_cameras = false;
    plan.front_frames = 10;
    plan.finish = false;
    Recording r = write_recording(tmp_path("premble.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    std::string b = read_all(r.path);
    // Chunk 14. Fourteen whole chunks lie before it, the fifth picture being the last of them.
    const Chunk& bad = r.chunks[3 * 4 + 2];  // the 5th frame's 02tx
    ASSERT_EQ(bad.id, "02tx");
    // Turns the start code 0x1FF into 0x100, the two numbers that the message must show.
    b[bad.offset + 8] = 0x00;
    write_all(r.path, b);
    testing::internal::CaptureStdout();
    ASSERT_EQ(repair(r.path), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PREMBLE ERROR:0x100, 0x1ff"),
              std::string::npos);
    std::string f = read_all(r.path);
    Expect e;
    e.two_cameras = false;
    EXPECT_EQ(check_layout(f, e), std::vector<std::string>{});
    // The fifth picture stays although its header is dropped, because it was written first.
    EXPECT_EQ(u32_at(f, 48), 5u);
    // The index replaces the bad chunk and what follows it: 8 bytes and 14 entries of 16.
    EXPECT_EQ(f.size(), (size_t)bad.offset + 8 + 16 * 14);
}

TEST(AviRepair, RefusesWhatItCannotRepairAndLeavesItAlone) {
    RecPlan plan;
    plan.two_cameras = false;
    plan.front_frames = 5;
    plan.finish = false;
    Recording r = write_recording(tmp_path("hdr.avi"), plan);
    std::string whole = read_all(r.path);
    // The cases fail at different depths: no RIFF tag, too few bytes for the RIFF header, stream
    // lists whole but cut before movi, and stream lists cut at 300 although they run to 484.
    struct Case {
        std::string name;
        std::string bytes;
        int err;
    } cases[] = {
        {"zeros", std::string(2048, '\0'), AVI_ERR_NO_AVI},
        {"short", whole.substr(0, 10), AVI_ERR_READ},
        {"mid-header", whole.substr(0, 1000), AVI_ERR_NO_MOVI},
        {"hdrl cut", whole.substr(0, 300), AVI_ERR_NO_HDRL},
    };
    for (const Case& c : cases) {
        std::string p = tmp_path("bad_" + c.name + ".avi");
        write_all(p, c.bytes);
        EXPECT_EQ(AVI_open_scan_file(p.c_str(), 1, 1), nullptr) << c.name;
        EXPECT_EQ(AVI_error_code, c.err) << c.name;
        // These opens were allowed to write, so the check shows that a refused file is left byte
        // for byte as it was.
        EXPECT_TRUE(read_all(p) == c.bytes) << c.name;
        EXPECT_EQ(AVI_open_scan_file(p.c_str(), 0, 0), nullptr) << c.name;
    }
}

// ---- reading ---------------------------------------------------------------------------------

TEST(AviReader, HeaderParseAndKeyFrameIndex) {
    RecPlan plan;
    plan.front_frames = 60;
    plan.rear_frames = 60;
    plan.rear_delay = 2;
    plan.data_value = 1;
    Recording r = write_recording(tmp_path("read.avi"), plan);
    ASSERT_FALSE(r.chunks.empty());
    avi_t* a = AVI_open_scan_file(r.path.c_str(), 0, 0);
    ASSERT_NE(a, nullptr) << AVI_strerror();
    EXPECT_EQ(a->mode, AVI_MODE_READ);
    EXPECT_EQ(a->stream_count, 4);
    EXPECT_EQ(a->video[0].width, 1280);
    EXPECT_EQ(a->video[1].height, 480);
    EXPECT_STREQ(a->video[0].compressor, "H264");
    EXPECT_EQ(AVI_video_frame_count(a), 60);
    EXPECT_NEAR(AVI_video_fps(a), 1e6 / 33388, 1e-9);
    EXPECT_EQ(a->video[1].start, 2u);
    EXPECT_STREQ(a->video[0].tag, "00dc");
    EXPECT_STREQ(a->video[1].tag, "01dc");
    EXPECT_STREQ(a->audio.tag, "02wb");
    EXPECT_STREQ(a->data.tag, "03tx");
    EXPECT_EQ(a->audio.rate, 22050);
    EXPECT_EQ(a->data.value, 1u);
    EXPECT_EQ(a->movi_start, 2048);
    // A context opened for reading must turn the write down with its own error code and leave the
    // file alone.
    EXPECT_EQ(AVI_write_video_frame(a, "x", 1, 0), -1);
    EXPECT_EQ(AVI_error_code, AVI_ERR_NOT_PERM);
    EXPECT_EQ(AVI_finish_file(a), 0);

    // Reader tables from the stored index.
    a = AVI_open_scan_file(r.path.c_str(), 1, 0);
    ASSERT_NE(a, nullptr) << AVI_strerror();
    ASSERT_NE(a->video_index, nullptr);
    // Chunk 0 is the audio of the first round, so the first picture is chunk 1.
    EXPECT_EQ(a->video_index[0].pos, r.chunks[1].offset + 8);
    EXPECT_EQ(a->audio.bytes, 60u * 1470);
    EXPECT_EQ(AVI_finish_file(a), 0);

    // Key frames of both cameras; trailing bytes after idx1 do not move it.
    std::string b = read_all(r.path);
    // The index must be found by its place after the chunks and not by counting back from the end
    // of the file.
    write_all(r.path, b + std::string(100, 'x'));
    long n = 0;
    // The caller gets an allocated array, releases it with free(), and learns the number of
    // entries from n.
    avi_index_entry* e = AVI_read_video_index(r.path.c_str(), &n);
    ASSERT_NE(e, nullptr);
    std::vector<std::string> want;
    for (const Chunk& c : r.chunks)
        if (c.key && c.id.substr(2) == "dc") want.push_back(c.id + "@" + std::to_string(c.offset));
    std::vector<std::string> got;
    for (long i = 0; i < n; i++) {
        // The id is four characters without a closing zero, so its length has to be given.
        got.push_back(std::string(e[i].id, 4) + "@" + std::to_string(e[i].offset));
        EXPECT_EQ(e[i].flags, 0x10u);
        EXPECT_EQ(b.substr(e[i].offset, 4), std::string(e[i].id, 4));
    }
    free(e);
    EXPECT_EQ(got, want);
    // Two key frames for each camera, at its frames 0 and 30, in file order and not sorted by
    // camera.
    EXPECT_EQ(want.size(), 4u);

    // A missing file has no index to read.
    EXPECT_EQ(AVI_read_video_index(tmp_path("nofile.avi").c_str(), &n), nullptr);
    // n is set to 0 on failure, so a loop over the entries does not run on a null pointer.
    EXPECT_EQ(n, 0);
}

TEST(AviErrors, Texts) {
    struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "avilib - No Error"},
        {1, "avilib - AVI file size limit reached"},
        {7, "avilib - Operation (read/write) not permitted"},
        {9, "avilib - Not an AVI file"},
        {12, "avilib - AVI file has no video data"},
        {13, "avilib - operation needs an index"},
        {14, "avilib - Unkown Error"},
        {99, "avilib - Unkown Error"},
    };
    for (auto& c : cases) {
        // Codes beyond the known ones, here 14 and 99, share one text instead of reaching past the
        // end of a table.
        AVI_error_code = c.code;
        EXPECT_STREQ(AVI_strerror(), c.text);
    }
    AVI_error_code = AVI_ERR_OPEN;
    // For a failed open the system's own reason is added from errno, so errno has to be set right
    // before the call.
    errno = ENOENT;
    EXPECT_STREQ(AVI_strerror(), "avilib - Error opening AVI file - No such file or directory");
}

// The two writers fail on threads of their own: one's failure does not become the other's.
TEST(AviErrors, EachThreadKeepsItsOwnLastError) {
    EXPECT_EQ(AVI_create_output_file(tmp_path("no/such/folder.avi").c_str()), nullptr);
    ASSERT_EQ(AVI_error_code, AVI_ERR_OPEN);
    const std::string junk = tmp_path("junk.avi");
    // Long enough for the header to be read, so the error is "not an AVI file" and not a read
    // error.
    write_all(junk, std::string(4096, 'j'));
    int seen = -1;
    std::string text;
    std::thread other([&] {
        EXPECT_EQ(AVI_open_scan_file(junk.c_str(), 1, 1), nullptr);
        seen = AVI_error_code;
        // The text is copied while the thread still runs. The main thread looks at seen and text
        // after the join, so the two do not race.
        text = AVI_strerror();
    });
    other.join();
    EXPECT_EQ(seen, AVI_ERR_NO_AVI);
    EXPECT_EQ(text, "avilib - Not an AVI file");
    // The main thread still has its error from the failed create, although the other thread failed
    // later with a different one.
    EXPECT_EQ(AVI_error_code, AVI_ERR_OPEN);
}
