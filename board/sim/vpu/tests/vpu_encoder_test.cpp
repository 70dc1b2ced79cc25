// The encoder through its device node: real H.264 that ffprobe and ffmpeg accept, GOPs of
// `fps` frames, headers read back by an independent parser, run-time changes, waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "capture/scene.h"
#include "device.h"
#include "vpu/vpu_encoder.h"

namespace zr::sim {
namespace {

// Collects the command's standard output up to its end. The status is pclose's wait status, 0 for
// a clean exit; it stays untouched if popen fails, which is why callers start from -1.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) v.push_back(l);
    return v;
}

// Builds a stream entry whose GOP equals its frame rate, so a key frame comes once a second, and
// whose source and encoded sizes agree.
enc_channel_param entry(int index, int enable, int w, int h, int fps, int bitrate) {
    enc_channel_param e{};
    e.index = index;
    e.enable = enable;
    e.init_quant = e.min_quant = 20;
    e.max_quant = 50;
    e.frame_rate = e.gop = fps;
    e.bitrate = bitrate;
    e.src_width = e.enc_width = w;
    e.src_height = e.enc_height = h;
    return e;
}

// One queue unit copied out of the mapping: its descriptor, then header and payload in one buffer.
// The pointer from hdr() lasts only as long as the unit.
struct Unit {
    FqDesc d;
    std::vector<uint8_t> bytes;
    const uint8_t* hdr() const { return bytes.data(); }
};

// Each test opens its own file and mapping, but the encoder and its queue behind them live as long
// as the process. Tests that compare units() with an absolute count therefore need a queue that
// was empty when they began.
class Encoder : public ::testing::Test {
  protected:
    void SetUp() override {
        fd_ = dev_open("/dev/vpu_enc", O_RDWR);
        ASSERT_GE(fd_, 0);
        void* m = dev_mmap(nullptr, FQ_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        ASSERT_NE(m, MAP_FAILED);
        q_ = static_cast<const uint8_t*>(m);
        dir_ = zr::testing::make_temp_dir("vpu");
    }
    // gtest calls this even when an assertion in SetUp failed, so the mapping and the descriptor
    // are each checked before release.
    void TearDown() override {
        if (q_) dev_munmap(const_cast<uint8_t*>(q_), FQ_MAP_SIZE);
        if (fd_ >= 0) dev_close(fd_);
    }

    // Both requests configure the streams from the block; only the second lets pictures through.
    // Configuring closes the codecs, so the next accepted picture of each stream opens a GOP.
    void start(const enc_param_block& ctx) {
        enc_param_block c = ctx;
        ASSERT_EQ(dev_ioctl(fd_, VPU_ENC_SET_PARAM, &c), 0);
        ASSERT_EQ(dev_ioctl(fd_, VPU_ENC_START, &c), 0);
    }

    // Feeds `n` camera pictures of device `dev` at 30 fps from `t0` (seconds).
    void feed(int dev, int w, int h, int n, uint32_t first = 0) {
        // The argument `first` carries sequence numbers and times on from an earlier call, so that
        // two feeds look like one unbroken camera run.
        Scene scene(dev, w, h);
        std::vector<uint8_t> buf((size_t)w * h * 3 / 2);
        for (int i = 0; i < n; ++i) {
            SimFrame f;
            f.dev = dev;
            f.sequence = first + (uint32_t)i;
            // Multiplying before dividing keeps rounding from adding up: pictures 1, 2 and 3 fall
            // at 33, 66 and 100 ms, and picture 40 at 1333 ms.
            const uint64_t ms = 1700000000000ull + (first + (uint64_t)i) * 1000 / 30;
            f.time.tv_sec = (time_t)(ms / 1000);
            f.time.tv_nsec = (long)(ms % 1000) * 1000000;
            scene.render(f.sequence, f.time, buf.data());
            f.pic = {w, h, buf.data(), buf.data() + w * h * 5 / 4, buf.data() + w * h, w, w / 2};
            // These values are exact in binary floating point, so the header test can compare them
            // for equality after the round trip.
            f.gsensor = {0.25f, -0.5f, 1.0f};
            f.gps = {cap_gps_flags(1, 2, 0x5A), 0, 37.5f, 127.25f, 57.5f, 1700000123};
            // Encoding happens inside this call, so the unit is already in the queue when it
            // returns.
            board_vpu_encoder().feed(f);
        }
    }

    // Copies the queue's present contents, walking descriptor indexes from FQ_VAILD_END up to but
    // not including FQ_PUSH_ID, with wrap-around. Equal indexes mean an empty queue. The acquire
    // loads keep the descriptor reads from moving ahead of the index reads.
    std::vector<Unit> units() const {
        std::vector<Unit> v;
        auto ld = [&](uint32_t off) {
            return __atomic_load_n(reinterpret_cast<const uint32_t*>(q_ + off), __ATOMIC_ACQUIRE);
        };
        for (uint32_t i = ld(FQ_VAILD_END), push = ld(FQ_PUSH_ID); i != push;
             i = (i + 1) % FQ_DESC_COUNT) {
            Unit u;
            memcpy(&u.d, q_ + FQ_DESC + i * FQ_DESC_SIZE, sizeof u.d);
            // The bytes are copied because the writer may reuse this part of the mapping for later
            // units.
            u.bytes.assign(q_ + u.d.data_offset, q_ + u.d.data_offset + u.d.data_size);
            v.push_back(std::move(u));
        }
        return v;
    }

    // Strips the headers and joins the video payloads into one raw H.264 file that ffprobe and
    // ffmpeg can read. An audio unit has a video length of 0 and adds nothing.
    std::string dump_payloads(const std::vector<Unit>& us, const std::string& name) {
        std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        for (const Unit& u : us)
            out.write((const char*)u.hdr() + FSH_SIZE, (std::streamsize)fsh::vl(u.hdr()));
        return path;
    }

    int fd_ = -1;
    const uint8_t* q_ = nullptr;
    std::string dir_;
};

// Only one entry is enabled, so the encoder assumes a single camera: entry 0 feeds channel 0, and
// entry 1 becomes its disabled substream on channel 2.
enc_param_block single(int w, int h, int fps, int bitrate = 512) {
    enc_param_block c{};
    c.count = 5;
    c.entry[0] = entry(0, 1, w, h, fps, bitrate);
    c.entry[1] = entry(1, 0, 320, 240, fps, 1024);  // substream, off
    return c;
}

TEST_F(Encoder, StreamIsH264WithAKeyFrameEveryFpsFramesAndDecodesCleanly) {
    start(single(360, 240, 15));
    feed(0, 360, 240, 90);  // 3 s of camera: 45 pictures at 15 fps
    std::vector<Unit> us = units();
    ASSERT_EQ(us.size(), 45u);
    for (size_t i = 0; i < us.size(); ++i) {
        const uint8_t* p = us[i].hdr() + FSH_SIZE;
        if (i % 15 == 0) {
            // An IDR opens with SPS and PPS, each behind a 4-byte start code.
            ASSERT_EQ(memcmp(p, "\0\0\0\1", 4), 0) << i;
            // The low five bits of the byte after a start code are the NAL type: 7 is an SPS, 8 a
            // PPS and 5 an IDR slice.
            EXPECT_EQ(p[4] & 0x1F, 7) << i;
            const uint8_t* end = p + fsh::vl(us[i].hdr());
            std::vector<int> types;
            // H.264 escapes its payload so that no start code can occur within a NAL, which makes
            // a plain byte scan enough. The bound keeps s[4] inside the unit.
            for (const uint8_t* s = p; s + 4 < end; ++s)
                if (!s[0] && !s[1] && !s[2] && s[3] == 1) types.push_back(s[4] & 0x1F);
            ASSERT_GE(types.size(), 3u);
            EXPECT_EQ(types[1], 8) << i;
            EXPECT_EQ(types[2], 5) << i;
        }
        EXPECT_EQ(us[i].d.vop, i % 15 == 0 ? 1u : 0u);
        EXPECT_EQ(us[i].d.gop, 15u);
    }
    const std::string h264 = dump_payloads(us, "front.h264");
    EXPECT_EQ(lines(run("ffprobe -v error -select_streams v:0 -show_entries "
                        "stream=codec_name,width,height -of csv=p=0 " +
                        h264))[0],
              "h264,360,240");
    std::vector<std::string> keys = lines(run(
        "ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " + h264));
    ASSERT_EQ(keys.size(), 45u);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], i % 15 == 0 ? "1" : "0") << i;
    int st = -1;
    // With -xerror ffmpeg exits with a failure on a decoding error, and 2>&1 brings its messages
    // into the captured text. A clean stream gives status 0 and no text.
    std::string err = run("ffmpeg -v error -xerror -i " + h264 + " -f null - 2>&1", &st);
    EXPECT_EQ(st, 0) << err;
    EXPECT_EQ(err, "");
}

TEST_F(Encoder, HeaderFieldsReadBackByAnIndependentParser) {
    start(single(360, 240, 15));
    // The size must be set before the push: the encoder reads that many bytes from the pointer it
    // is given, and the PCM buffer below has exactly 4096.
    int audio = 4096;
    ASSERT_EQ(dev_ioctl(fd_, VPU_ENC_SET_AUDIO_SIZE, &audio), 0);
    feed(0, 360, 240, 40);  // 20 pictures
    std::vector<uint8_t> pcm(4096, 0x11);
    ASSERT_GE(dev_ioctl(fd_, VPU_ENC_PUSH_AUDIO, pcm.data()), 0);
    std::vector<Unit> us = units();
    // Twenty video units, since every second camera picture is taken at 15 fps, and one audio unit
    // behind them.
    ASSERT_EQ(us.size(), 21u);
    const std::string path = dir_ + "/units.bin";
    {
        std::ofstream out(path, std::ios::binary);
        for (const Unit& u : us)
            out.write((const char*)u.bytes.data(), (std::streamsize)u.bytes.size());
    }
    int st = -1;
    const std::string script = zr::testing::source_dir() + "/board/sim/vpu/tests/fsh_parse.py";
    std::vector<std::string> js = lines(run("python3 " + script + " " + path, &st));
    ASSERT_EQ(st, 0);
    ASSERT_EQ(js.size(), us.size());
    // Pick fields out of the parser's JSON without a JSON library: "key": value.
    auto field = [](const std::string& j, const std::string& k) {
        // The match covers the key plus four characters (two quotes, a colon and a space), so the
        // number starts at k.size() + 4. stod stops at the first character that is not part of it.
        size_t at = j.find("\"" + k + "\": ");
        EXPECT_NE(at, std::string::npos) << k;
        return std::stod(j.substr(at + k.size() + 4));
    };
    auto list = [](const std::string& j, const std::string& k, int i) {
        size_t at = j.find("\"" + k + "\": [");
        std::string rest = j.substr(at + k.size() + 5);
        // Each round drops the text up to the next comma, so element 2 is reached after two
        // rounds.
        for (int n = 0; n < i; ++n) rest = rest.substr(rest.find(',') + 1);
        return std::stod(rest);
    };
    for (size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const std::string& j = js[i];
        // Unit i was made from camera picture 2i, and the header carries the capture time: unit 1
        // must show 66 ms, not 33.
        const uint64_t ms = 1700000000000ull + (uint64_t)(2 * i) * 1000 / 30;
        EXPECT_EQ(field(j, "start"), 0x1FF);
        EXPECT_EQ(list(j, "const", 0), 10);
        EXPECT_EQ(list(j, "const", 1), 38);
        EXPECT_EQ(list(j, "const", 2), 3);
        // Starting an encoder does not reset the channel's counter, so the numbers are checked
        // relative to the first unit, modulo 256.
        EXPECT_EQ(field(j, "seqnum"), (double)((us[0].hdr()[7] + i) % 256));
        EXPECT_EQ(field(j, "ch"), 0);
        EXPECT_EQ(field(j, "res"), 4);  // 360 x 240
        // The total length counts the 72-byte header as well as the payload, and the descriptor
        // must give the same size.
        EXPECT_EQ(field(j, "len"), 72 + field(j, "vl"));
        EXPECT_EQ(field(j, "len"), (double)us[i].d.data_size);
        EXPECT_EQ(field(j, "al"), 0);
        EXPECT_EQ(field(j, "codectype"), VPU_CODEC_H264);
        EXPECT_EQ(field(j, "fps"), 15);
        // The count restarts at each key frame, so it runs from 0 to 14 here.
        EXPECT_EQ(field(j, "fc"), (double)(i % 15));
        EXPECT_EQ(field(j, "vop"), i % 15 == 0 ? 1 : 0);
        EXPECT_EQ(field(j, "end_mark"), 0);
        EXPECT_EQ(field(j, "byte30"), 2);
        EXPECT_EQ(field(j, "sec"), (double)(ms / 1000));
        EXPECT_EQ(field(j, "msec"), (double)(ms % 1000));
        EXPECT_EQ(list(j, "gs", 0), 0.25);
        EXPECT_EQ(list(j, "gs", 1), -0.5);
        EXPECT_EQ(list(j, "gs", 2), 1.0);
        EXPECT_EQ(field(j, "dir_lati"), 1);
        EXPECT_EQ(field(j, "dir_long"), 2);
        EXPECT_EQ(field(j, "gps_reserved"), 0x5A);
        EXPECT_EQ(field(j, "speed"), 57.5);
        EXPECT_EQ(field(j, "lati"), 37.5);
        EXPECT_EQ(field(j, "longi"), 127.25);
        EXPECT_EQ(field(j, "time"), 1700000123);
        EXPECT_EQ(field(j, "zeros"), 0);
        EXPECT_EQ(field(j, "zero8") + field(j, "zero16"), 0);
    }
    // The audio unit came last. Its payload length is in `al` and its video length is 0, while it
    // shares channel 0 with the front camera's pictures.
    const std::string& a = js[20];
    EXPECT_EQ(field(a, "al"), 4096);
    EXPECT_EQ(field(a, "vl"), 0);
    EXPECT_EQ(field(a, "len"), 72 + 4096);
    EXPECT_EQ(field(a, "ch"), 0);
    EXPECT_EQ(field(a, "codectype"), VPU_CODEC_PCM);
    EXPECT_EQ(field(a, "speed"), 57.5);  // the front camera's last values
    EXPECT_EQ(us[20].bytes[FSH_SIZE + 100], 0x11);
}

TEST_F(Encoder, ChangeStartsANewGopWithTheNewParametersAtTheNextPicture) {
    start(single(360, 240, 15));
    feed(0, 360, 240, 40);  // 20 pictures: the second GOP is at fc 4
    enc_change_block chg{};
    // This block is indexed by channel, not by entry. Channels whose enable is not 1 keep their
    // parameters.
    chg.enable[0] = 1;
    chg.frame_rate[0] = chg.gop[0] = 10;
    chg.bitrate[0] = 256;
    chg.min_quant[0] = 20;
    chg.max_quant[0] = 50;
    ASSERT_EQ(dev_ioctl(fd_, VPU_ENC_CHANGE_PARAM, &chg), 0);
    // The rate accumulator survives the change and stands at 30 after an even number of pictures.
    // The first picture is taken at once, then every third one: 72 / 3 = 24.
    feed(0, 360, 240, 72, 40);  // 24 pictures at 10 fps
    std::vector<Unit> us = units();
    ASSERT_EQ(us.size(), 44u);
    // The second GOP began at unit 15, so unit 19 has count 4: the change cuts this GOP short
    // instead of waiting for its end.
    EXPECT_EQ(fsh::fc(us[19].hdr()), 4u);
    EXPECT_EQ(fsh::fps(us[19].hdr()), 15u);
    for (size_t i = 20; i < us.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fsh::fps(us[i].hdr()), 10u);
        EXPECT_EQ(fsh::fc(us[i].hdr()), (i - 20) % 10);
        EXPECT_EQ(fsh::vop(us[i].hdr()), (i - 20) % 10 == 0 ? 1u : 0u);
        EXPECT_EQ(us[i].d.gop, 10u);
    }
    const std::string h264 = dump_payloads(us, "changed.h264");
    int st = -1;
    std::string err = run("ffmpeg -v error -xerror -i " + h264 + " -f null - 2>&1", &st);
    // Units of both settings are in one file, so this also shows that the stream stays decodable
    // across the change.
    EXPECT_EQ(st, 0) << err;
}

// Entries 0..n-1 are the main streams, n..2n-1 the substreams: which channel each feeds, and
// that a disabled substream costs nothing.
TEST_F(Encoder, EntriesMapToChannelsAndOnlyEnabledStreamsAreEncoded) {
    struct Case {
        int channels;
        std::vector<int> enable;  // per entry
        std::set<unsigned> expect;
    };
    const Case cases[] = {
        {1, {1, 0}, {0}},
        {2, {1, 1}, {0, 1}},        // substream entries left zero
        {2, {1, 1, 0, 0}, {0, 1}},  // substreams filled but disabled
        {2, {1, 1, 0, 1}, {0, 1, 3}},
        {2, {1, 1, 1, 1}, {0, 1, 2, 3}},
    };
    // The cases run on one encoder whose queue keeps growing, so each looks only at the units
    // added after `before`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect.size());
        enc_param_block ctx{};
        ctx.count = 5;
        for (int e = 0; e < (int)c.enable.size(); ++e)
            ctx.entry[e] = entry(e, c.enable[(size_t)e], 160, 120, 30, 256);
        start(ctx);
        const uint32_t before =
            __atomic_load_n(reinterpret_cast<const uint32_t*>(q_ + FQ_PUSH_ID), __ATOMIC_ACQUIRE);
        // At 30 fps no picture is skipped, so each enabled channel yields two units. With {1, 1,
        // 0, 1} there are two cameras and entry 3 is the second one's substream, so channels 0, 1
        // and 3 give six units.
        for (int dev = 0; dev < 4; ++dev) feed(dev, 160, 120, 2);
        std::set<unsigned> fresh;
        // The index is not wrapped here: the five cases add 2 + 4 + 4 + 6 + 8 = 24 units in all,
        // which must fit before the end of the descriptor table.
        for (uint32_t i = before; i < before + 2 * c.expect.size(); ++i) {
            FqDesc d;
            memcpy(&d, q_ + FQ_DESC + i * FQ_DESC_SIZE, sizeof d);
            fresh.insert(fsh::ch(q_ + d.data_offset));
        }
        EXPECT_EQ(fresh, c.expect);
        // The set alone would miss surplus units; the push index shows that exactly two per
        // expected channel were written.
        EXPECT_EQ(
            __atomic_load_n(reinterpret_cast<const uint32_t*>(q_ + FQ_PUSH_ID), __ATOMIC_ACQUIRE),
            before + 2 * c.expect.size());
    }
}

TEST_F(Encoder, WaitOutputReturnsOnNewUnitsOrAfterAboutOneFrame) {
    start(single(160, 120, 30));
    using clk = std::chrono::steady_clock;
    auto t0 = clk::now();
    errno = 0;
    // Nothing was written since the file was opened, so the wait runs out after one frame period
    // at 30 fps, 33333 µs. The bounds are wide to allow for timer and scheduling differences.
    EXPECT_EQ(dev_ioctl(fd_, VPU_ENC_WAIT_OUTPUT, nullptr), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0);
    EXPECT_GE(waited.count(), 20);
    EXPECT_LT(waited.count(), 500);
    // The unit arrives before the wait begins. The wait compares counts, so it still notices the
    // unit and returns at once.
    feed(0, 160, 120, 1);
    t0 = clk::now();
    EXPECT_EQ(dev_ioctl(fd_, VPU_ENC_WAIT_OUTPUT, nullptr), 0);
    EXPECT_LT(clk::now() - t0, std::chrono::milliseconds(20));
}

TEST_F(Encoder, RefusesBadRequestsAndStopsEncodingOnStop) {
    // 8192 is one more than the 13-bit length field can hold (8191).
    int bad[] = {0, -1, 8192};
    for (int n : bad) {
        errno = 0;
        EXPECT_EQ(dev_ioctl(fd_, VPU_ENC_SET_AUDIO_SIZE, &n), -1) << n;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(dev_ioctl(fd_, VPU_ENC_CHANGE_PARAM, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    // The null argument is checked before the request number, so only the return value is tested
    // here, not errno.
    EXPECT_EQ(dev_ioctl(fd_, 77, nullptr), -1);
    EXPECT_EQ(dev_mmap(nullptr, FQ_MAP_SIZE + 4096, PROT_READ, MAP_SHARED, fd_, 0), MAP_FAILED);

    enc_param_block c = single(160, 120, 30);
    start(c);
    feed(0, 160, 120, 3);
    EXPECT_EQ(units().size(), 3u);
    // STOP does not use the block, but a null argument would be refused with EFAULT.
    ASSERT_EQ(dev_ioctl(fd_, VPU_ENC_STOP, &c), 0);
    feed(0, 160, 120, 3);
    EXPECT_EQ(units().size(), 3u);
    // A picture of another size than the stream's is not encoded.
    start(c);
    feed(0, 320, 240, 2);
    EXPECT_EQ(units().size(), 3u);
    // The refused pictures left the stream waiting for its restart, so the first picture of the
    // right size is the one that opens the GOP.
    feed(0, 160, 120, 1);
    ASSERT_EQ(units().size(), 4u);
    EXPECT_EQ(fsh::vop(units()[3].hdr()), 1u);  // a restart opens a GOP
}

}  // namespace
}  // namespace zr::sim
