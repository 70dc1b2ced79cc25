/*
 * Checks the AVI probe, the format registry and the header reader. Input comes from two sources: a
 * recording written with the AVI library, and headers put together byte by byte for cases the
 * writer does not produce. Both are stored in one temporary directory and read back through a
 * stdio stream, either by way of the registry or by calling the header reader directly.
 */
#include "playback/playback_avidec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "board_fixture.h"
#include "fsh.h"
#include "playback/playback_util.h"
#include "record/record_avilib.h"

namespace {

std::string tmp_path(const std::string& name) {
    // Static, so the directory is made on the first call and shared by the tests; file names
    // therefore have to differ.
    static std::string dir = zr::testing::make_temp_dir("avidec");
    return dir + "/" + name;
}

// A small closed two-camera recording from the writer.
std::string write_recording(const std::string& name) {
    std::string p = tmp_path(name);
    avi_t* a = AVI_create_output_file(p.c_str());
    AVI_set_video_stream(a, 1280, 720, 30, "H264");
    AVI_set_video2_stream(a, 720, 480, 30, "H264");
    AVI_set_audio_stream(a, 1, 22050, 16, 1);
    AVI_set_data_stream(a, 0);
    AVI_update_header(a);
    uint8_t frame[100] = {0, 0, 0, 1, 0x67};
    uint8_t h[72] = {0xFF, 0x01};
    // One frame's worth of sound: 22050 / 30 = 735 samples of 2 bytes.
    uint8_t pcm[1470] = {0};
    for (int i = 0; i < 10; i++) {
        AVI_write_audio_chunk(a, pcm, sizeof pcm);
        AVI_write_video_frame(a, frame, sizeof frame, i == 0);
        AVI_write_text_chunk(a, h, 72);
        // The rear camera starts late, after five front frames, and gets 6 frames (4 to 9).
        // ReadsOurRecording relies on both numbers for stream 1's start and length.
        if (i >= 4) {
            AVI_write_video2_frame(a, frame, sizeof frame, i == 4);
            AVI_write_text2_chunk(a, h, 72);
        }
    }
    AVI_finish_file(a);
    return p;
}

// Little-endian builder of hand-made headers.
struct Bytes {
    std::string b;
    // The comma expression returns the builder itself, so calls can be chained in file order.
    Bytes& cc(const char* s) { return b.append(s, 4), *this; }
    Bytes& u32(uint32_t v) {
        uint8_t t[4];
        fsh::wr32(t, v);
        return b.append((const char*)t, 4), *this;
    }
    Bytes& zeros(size_t n) { return b.append(n, '\0'), *this; }
    // A 56-byte stream header of the given type.
    Bytes& strh(const char* type, uint32_t scale, uint32_t rate) {
        // The fields add up to the 56 announced: 8 for the two tags, 12 of zeros, 28 from scale to
        // the last u32, and 8 more zeros.
        cc("strh").u32(56).cc(type).cc("H264").u32(0).u32(0).u32(0);
        return u32(scale).u32(rate).u32(0).u32(10).u32(0).u32(0xFFFFFFFF).u32(0).zeros(8);
    }
    Bytes& avih(uint32_t usec) { return cc("avih").u32(56).u32(usec).zeros(52); }
    Bytes& movi() { return cc("LIST").u32(4).cc("movi"); }
};

std::string riff(const std::string& body) {
    Bytes r;
    // A RIFF length leaves out its own 8-byte head but counts the "AVI " tag, hence the 4.
    r.cc("RIFF").u32((uint32_t)body.size() + 4).cc("AVI ");
    return r.b + body;
}

// Stores the bytes as a file and runs avi_read_header on it without a probe. It owns both the
// stream and the header record, which the destructor releases; a failed read may leave either
// null.
struct Opened {
    FILE* fp = nullptr;
    play_format_context ctx{};
    int r = -1;
    explicit Opened(const std::string& bytes, const std::string& name) {
        std::string p = tmp_path(name);
        zr::testing::write_file(p, bytes);
        fp = fopen(p.c_str(), "rb");
        ctx.fpv = fp;
        r = avi_read_header(&ctx);
    }
    ~Opened() {
        free(ctx.priv_data);
        if (fp) fclose(fp);
    }
};

}  // namespace

TEST(PlaybackProbe, SignatureTable) {
    // Explicit lengths keep the zero bytes inside the literals. The first two rows differ in the
    // RIFF length, which must not matter; lower-case tags and an 11-byte head are refused.
    struct Case {
        std::string head;
        int want;
    } cases[] = {
        {std::string("RIFF\0\0\0\0AVI ", 12), 1},
        {std::string("RIFF\1\2\3\4AVIX", 12), 1},
        {std::string("RIFF\0\0\0\0AVI\x19", 12), 1},
        {std::string("ON2 \0\0\0\0ON2f", 12), 1},
        {std::string("RIFF\0\0\0\0AMV ", 12), 1},
        {std::string("RIFF\0\0\0\0WAVE", 12), 0},
        {std::string("riff\0\0\0\0AVI ", 12), 0},
        {std::string("RIFF\0\0\0\0AVI", 11), 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        probe_data pd = {(const uint8_t*)c.head.data(), (int)c.head.size()};
        EXPECT_EQ(avi_check_signature(&pd), c.want) << c.head;
    }
}

TEST(PlaybackProbe, RegistryHoldsOneFormatAndProbeRewinds) {
    std::string p = write_recording("probe.avi");
    // Registering three times must leave a single node, so next is still null below.
    for (int i = 0; i < 3; i++) avi_register_format();
    const input_format* f = av_first_input_format();
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "avi");
    EXPECT_STREQ(f->long_name, "AVI format");
    EXPECT_EQ(f->next, nullptr);

    FILE* fp = fopen(p.c_str(), "rb");
    play_format_context ctx{};
    ctx.fpv = fp;
    ASSERT_EQ(av_probe_input_format(&ctx), 0);
    EXPECT_EQ(ctx.iformat, &avi_iformat);
    EXPECT_EQ(ftell(fp), 0);
    EXPECT_EQ(avi_read_format_header(&ctx), 1);
    EXPECT_EQ(ctx.header_read, 1);
    free(ctx.priv_data);
    fclose(fp);

    zr::testing::write_file(tmp_path("text.txt"), "not a video at all");
    fp = fopen(tmp_path("text.txt").c_str(), "rb");
    play_format_context other{};
    other.fpv = fp;
    // With no match iformat stays null, and the header read then fails on that check before it
    // touches the stream.
    EXPECT_EQ(av_probe_input_format(&other), -1);
    EXPECT_EQ(other.iformat, nullptr);
    EXPECT_EQ(avi_read_format_header(&other), -1);
    fclose(fp);
}

TEST(PlaybackHeader, ReadsOurRecording) {
    // The raw bytes are kept as well, so that movi_end can be compared with the length stored in
    // the file.
    std::string bytes = zr::testing::read_file(write_recording("rec.avi"));
    Opened o(bytes, "rec2.avi");
    ASSERT_EQ(o.r, 1);
    const avi_dec_header* h = o.ctx.priv_data;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->nb_streams, 4);
    EXPECT_EQ(h->avih.total_frames, 10u);
    EXPECT_EQ(h->avih.usec_per_frame, 33388u);
    EXPECT_EQ(h->avih.width, 1280u);
    // movi_start is the byte right after the 4-byte list length at 2040. That length counts from
    // there, so adding it gives the end.
    EXPECT_EQ(h->movi_start, 2044);
    EXPECT_EQ(h->movi_end, 2044 + (int64_t)fsh::rd32((const uint8_t*)bytes.data() + 2040));
    int kinds[] = {AVI_KIND_VIDS, AVI_KIND_VIDS, AVI_KIND_AUDS, AVI_KIND_DATS};
    for (int i = 0; i < 4; i++) EXPECT_EQ(h->streams[i].kind, kinds[i]) << i;
    EXPECT_EQ(h->streams[0].scale, 33388u);
    EXPECT_EQ(h->streams[0].rate, 1000000u);
    EXPECT_EQ(h->streams[0].width, 1280);
    EXPECT_EQ(h->streams[1].height, 480);
    EXPECT_EQ(h->streams[1].start, 4u);  // (5 front frames - 1) x the same period
    EXPECT_EQ(h->streams[1].length, 6u);
    // One channel of 16 bits makes 2 bytes per sample; video streams carry 0.
    EXPECT_EQ(h->streams[2].sample_size, 2u);
    EXPECT_EQ(h->streams[0].sample_size, 0u);
}

TEST(PlaybackHeader, Rules) {
    // Scale 0 takes the avih period.
    {
        Bytes b;
        // The list length is the 4-byte "hdrl" tag plus two chunks of 8 + 56 bytes.
        b.cc("LIST").u32(4 + 64 + 64).cc("hdrl").avih(33333).strh("vids", 0, 1000000).movi();
        Opened o(riff(b.b), "scale0.avi");
        ASSERT_EQ(o.r, 1);
        EXPECT_EQ(o.ctx.priv_data->streams[0].scale, 33333u);
        EXPECT_EQ(o.ctx.priv_data->streams[0].rate, 1000000u);
    }
    // Neither: 25 fps.
    {
        Bytes b;
        // Rate 0 makes the given scale of 2 useless, and the avih period is 0 too, so both values
        // are replaced. The chunks also stand directly under RIFF here, with no hdrl list around
        // them.
        b.avih(0).strh("auds", 2, 0).movi();
        Opened o(riff(b.b), "scale25.avi");
        ASSERT_EQ(o.r, 1);
        EXPECT_EQ(o.ctx.priv_data->streams[0].scale, 1u);
        EXPECT_EQ(o.ctx.priv_data->streams[0].rate, 25u);
    }
    // A huge chunk of another kind before movi ends the read; the streams so far count.
    {
        Bytes b;
        // The chunk claims 2000000 bytes but only 16 follow, and there is no movi list at all; the
        // read still succeeds with one stream.
        b.avih(33333).strh("vids", 33333, 1000000).cc("JUNK").u32(2000000).zeros(16);
        Opened o(riff(b.b), "big.avi");
        EXPECT_EQ(o.r, 1);
        EXPECT_EQ(o.ctx.priv_data->nb_streams, 1);
    }
    struct Bad {
        const char* name;
        std::string bytes;
    };
    Bytes unknown, none, many, riff0;
    unknown.avih(1).strh("mids", 1, 1).movi();
    none.avih(1).movi();
    many.avih(1);
    for (int i = 0; i < 21; i++) many.strh("vids", 1, 30);
    many.movi();
    // Built without riff(), which would fill in the true length. The stream itself is valid, so
    // only the zero length can cause the refusal.
    riff0.cc("RIFF").u32(0).cc("AVI ").avih(1).strh("vids", 1, 30).movi();
    Bad bad[] = {
        {"unknown type", riff(unknown.b)},
        {"no stream", riff(none.b)},
        {"21 streams", riff(many.b)},
        {"RIFF size 0", riff0.b},
        {"empty", ""},
    };
    for (const Bad& c : bad) {
        // The row's index gives each case a file of its own.
        Opened o(c.bytes, std::string("bad_") + std::to_string(&c - bad) + ".avi");
        EXPECT_EQ(o.r, -1) << c.name;
    }
    play_format_context nofile{};
    EXPECT_EQ(avi_read_header(&nofile), -1);
    EXPECT_EQ(avi_read_header(nullptr), -1);
}
