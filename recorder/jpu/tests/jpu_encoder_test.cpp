// The encoder layer driving the simulated board's JPEG encoder: the register sequence of one
// picture, its uploads, the output and the result codes.
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "device.h"
#include "encoder/encoder_snapshot.h"
#include "jpeg/jpeg_codec.h"
#include "jpu/jpu_api.h"
#include "jpu/jpu_tables.h"
#include "jpu_abi.h"
#include "jpu_test_jpeg.h"
#include "msgq.h"
#include "zr_shim.h"

namespace {

using zr::sim::jpeg_codec_reset;
using zr::sim::jpeg_codec_state;
using zr::sim::JpegCodecBehaviour;

const uint32_t kBsSize = 0x100000;

// The wait callback takes no context pointer, so what it sees and what it answers go through these
// globals, which SetUp resets for each test.
int g_waits;
int g_wait_result;
std::vector<int> g_wait_args;
// Counts the busy waits and the other calls alike. A busy wait answers g_wait_result, where 0 lets
// the encoder go on polling; any other argument is a status, kept in g_wait_args and answered with
// 0.
int count_wait(int arg) {
    g_waits++;
    if (arg != JPU_WAIT_BUSY) g_wait_args.push_back(arg);
    return arg == JPU_WAIT_BUSY ? g_wait_result : 0;
}

class JpuEncoder : public ::testing::Test {
  protected:
    // Leaves a valid set of parameters for a mirrored 100 x 50 picture in 4:2:0 with interleaved
    // chroma, but opens no encoder: a test changes p or e first and then calls open() and
    // encode(). The register window is asked for after the snapshot thread has started, because
    // that start maps it.
    void SetUp() override {
        zr::testing::make_board_root("jpu");
        ASSERT_EQ(1, msgq_init());
        ASSERT_EQ(0, snapshot_thread_start());  // maps the window and switches the clock on
        regs = snapshot_register_window();
        ASSERT_TRUE(regs);
        jpeg_codec_reset();
        g_waits = 0, g_wait_result = 0, g_wait_args.clear();
        p = {};
        p.reg_base = regs;
        p.format = JPU_FMT_420;
        p.width = 100, p.height = 50;
        bs = zr::shim::phys_alloc(kBsSize);
        planes = zr::shim::phys_alloc(kPlaneBytes);
        ASSERT_TRUE(bs && planes);
        p.bs_phys = bs, p.bs_size = kBsSize;
        // Level 0 with set 1 is quality 100 - 5 * (4 * 0 + 1) = 95.
        p.quality_level = 0, p.table_set = 1;
        p.restart_interval = 4;
        p.mirror = 1;
        p.cbcr_interleave = 1;
        p.stream_endian = 2;
        p.app9_value = 7;
        p.memcpy_fn = memcpy, p.memset_fn = memset, p.wait_fn = count_wait;
        // The one allocation of 327,680 bytes is split by address: luma takes the first half, Cb
        // the third quarter and Cr the last. The null header means that a picture comes without
        // one unless a test sets it.
        e = {planes, planes + kPlaneBytes / 2, planes + kPlaneBytes * 3 / 4, nullptr, 0, 0};
    }
    // Only one encoder instance can be open at a time, so a handle left by a failed assertion has
    // to be closed here or the next test could not open its own.
    void TearDown() override {
        if (handle) ZR_JPU_ENC(JPU_ENC_CLOSE, &handle, nullptr, nullptr);
        snapshot_thread_stop();
    }
    // Passes the current p, so changes made to it after this call need a new open() to be handed
    // over.
    int open() { return ZR_JPU_ENC(JPU_ENC_INIT, &handle, &p, nullptr); }
    int encode() { return ZR_JPU_ENC(JPU_ENC_ENCODE, &handle, &e, &out); }

    static constexpr uint32_t kPlaneBytes = 4 * 320 * 256;
    uint32_t bs = 0, planes = 0;
    volatile void* regs = nullptr;
    void* handle = nullptr;
    jpu_enc_init_params p;
    jpu_enc_params e;
    jpu_enc_output out{};
};

// The writes as "offset=value", runs of a data port folded into "offset*count".
std::vector<std::string> folded(const std::vector<std::pair<uint32_t, uint32_t>>& w) {
    // Keeps the order of the writes, since the order is what the test compares. Only neighbouring
    // writes to the same data port are merged, so two uploads with a control write between them
    // stay two entries.
    std::vector<std::string> r;
    char s[32];
    for (size_t i = 0; i < w.size();) {
        const uint32_t off = w[i].first;
        if (off == JPU_HUFF_DATA || off == JPU_QMAT_DATA) {
            // j runs to the first write at another offset. 64 quantiser words in a row become
            // "098*64", and their values are dropped here; the upload test checks those.
            size_t j = i;
            while (j < w.size() && w[j].first == off) j++;
            snprintf(s, sizeof s, "%03x*%zu", off, j - i);
            i = j;
        } else {
            snprintf(s, sizeof s, "%03x=%x", off, w[i].second);
            i++;
        }
        r.push_back(s);
    }
    return r;
}

// Same form as folded() gives, for the values that are known only at run time because they depend
// on the allocated addresses.
std::string hex(uint32_t off, uint32_t v) {
    char s[32];
    snprintf(s, sizeof s, "%03x=%x", off, v);
    return s;
}

TEST_F(JpuEncoder, OnePictureProgramsTheEncoderInOrderAndReturnsItsBitstream) {
    // The block reports busy for three status reads and then finishes without an error, which
    // makes the number of waits below exact.
    jpeg_codec_reset(JpegCodecBehaviour{3, false, false});
    ASSERT_EQ(JPU_RET_SUCCESS, open());
    ASSERT_EQ(JPU_RET_SUCCESS, encode());
    // Several values follow from the parameters. 014=700040 is the size rounded up to whole 16 x
    // 16 MCUs: 100 becomes 112 (0x70) and 50 becomes 64 (0x40). 064 and 068 are both 100 (0x64),
    // as a row of interleaved chroma holds 50 pairs. 0b0 is the restart interval, and 088*536 is
    // 256 + 256 + 12 + 12 Huffman words. The three runs of 64 are the quantisers of the three
    // components. Bitstream data starts 600 bytes into the buffer.
    const std::vector<std::string> want = {hex(0x230, bs + 600),
                                           hex(0x208, bs + kBsSize),
                                           hex(0x20c, bs),
                                           hex(0x210, bs),
                                           hex(0x214, bs),
                                           "22c=0",
                                           "21c=40",
                                           "218=0",
                                           "110=0",
                                           "114=0",
                                           "140=0",
                                           "144=7f",
                                           "148=40",
                                           "14c=40",
                                           "010=18",
                                           "018=30622",
                                           "020=0",
                                           "030=1",
                                           "0b0=4",
                                           "228=5",
                                           "02c=0",
                                           "080=3",
                                           "088*536",
                                           "080=0",
                                           "090=3",
                                           "098*64",
                                           "090=0",
                                           "090=43",
                                           "098*64",
                                           "090=40",
                                           "090=83",
                                           "098*64",
                                           "090=80",
                                           "014=700040",
                                           "01c=14",
                                           hex(0x034, e.y),
                                           hex(0x038, e.cb),
                                           hex(0x03c, e.cr),
                                           "064=64",
                                           "068=64",
                                           "000=1",
                                           "238=0"};
    // The state is copied out before the checks, so they all look at the same finished picture.
    zr::sim::JpegCodecState s = jpeg_codec_state();
    // Compares the complete list, so an extra, missing or swapped register write fails as well as
    // a wrong value.
    EXPECT_EQ(want, folded(s.writes));
    EXPECT_EQ(1, s.starts);
    EXPECT_EQ("", s.last_error);
    EXPECT_EQ(3, g_waits) << "one wait per busy status read";
    EXPECT_EQ(bs, out.bs_addr);
    // The coded picture (SOS first) right after the header area, up to the write pointer.
    const auto* b = static_cast<const uint8_t*>(zr::shim::phys_to_virt(bs, out.bs_size));
    ASSERT_TRUE(b);
    // An SOS segment for three components takes 2 + 12 = 14 bytes. A size above 600 + 14 therefore
    // means that entropy-coded data or an end marker follows it, and it keeps the reads below
    // inside the output.
    ASSERT_GT(out.bs_size, 600u + 14u);
    EXPECT_EQ(0xFFDA, b[600] << 8 | b[601]) << "SOS";
    EXPECT_EQ(0xFFD9, b[out.bs_size - 2] << 8 | b[out.bs_size - 1]) << "EOI";
    // No header buffer was given, so none is reported even though the picture itself succeeded.
    EXPECT_EQ(0u, out.header_len);
}

// The uploads read back from the model equal libjpeg's tables: codes of the default Huffman
// tables, reciprocals of the quantiser steps.
TEST_F(JpuEncoder, UploadsCarryTheStandardHuffmanCodesAndTheQualitysQuantisers) {
    // Quality 100 - 5 * (4 * 2 + 3) = 45, well away from the fixture's 95, so tables that ignore
    // the parameters would show up.
    p.quality_level = 2, p.table_set = 3;
    ASSERT_EQ(JPU_RET_SUCCESS, open());
    ASSERT_EQ(JPU_RET_SUCCESS, encode());
    zr::sim::JpegCodecState s = jpeg_codec_state();
    ASSERT_EQ(536u, s.huffman.size());
    StdTables ref(jpu_quality_of(2, 3));
    // Upload order: AC luminance, AC chrominance, DC luminance, DC chrominance.
    const JHUFF_TBL* tables[4] = {ref.c.ac_huff_tbl_ptrs[0], ref.c.ac_huff_tbl_ptrs[1],
                                  ref.c.dc_huff_tbl_ptrs[0], ref.c.dc_huff_tbl_ptrs[1]};
    // Start and length of each group in the 536 uploaded words. An AC group has a slot for each of
    // the 256 byte values, a DC group only for its 12 symbols.
    const size_t first[4] = {0, 256, 512, 524}, words[4] = {256, 256, 12, 12};
    for (int t = 0; t < 4; t++) {
        SCOPED_TRACE(t);
        // Symbols sorted by code, as a DHT segment lists them; codes canonical.
        struct Sym {
            uint32_t len, code;
            int value;
        };
        std::vector<Sym> syms;
        for (size_t i = 0; i < words[t]; i++) {
            // The position in the group is the symbol, the high half of the word its code length
            // and the low half its code. A zero word marks a symbol without a code; the code 0
            // itself still has a nonzero length and is kept.
            const uint32_t w = s.huffman[first[t] + i];
            if (w) syms.push_back({w >> 16, w & 0xFFFF, static_cast<int>(i)});
        }
        // The upload is in symbol order, while a DHT lists symbols by code. Sorting by length and
        // then code restores that order, so that huffval can be compared directly.
        std::sort(syms.begin(), syms.end(), [](const Sym& a, const Sym& b) {
            return a.len != b.len ? a.len < b.len : a.code < b.code;
        });
        JHUFF_TBL got{};
        uint32_t code = 0, len = 1;
        for (size_t k = 0; k < syms.size(); k++) {
            // Canonical codes count up within a length and gain a zero bit for each step in
            // length. For DC luminance the first code is 00 with 2 bits; the counter then goes to
            // 1, doubles to 2, and the first 3-bit code is 010.
            for (; len < syms[k].len; len++) code <<= 1;
            ASSERT_EQ(code, syms[k].code) << "symbol " << syms[k].value;
            code++;
            // Rebuilds the two parts of a libjpeg table as the loop goes: the count per length,
            // indexed from 1, and the symbols in code order.
            got.bits[syms[k].len]++;
            got.huffval[k] = static_cast<UINT8>(syms[k].value);
        }
        expect_same(&got, tables[t], "upload");
    }
    for (int c = 0; c < 3; c++) {
        ASSERT_EQ(64u, s.quant[c].size());
        // Components 1 and 2 are uploaded separately but share the chrominance table, so both are
        // compared with reference table 1.
        const JQUANT_TBL* q = ref.c.quant_tbl_ptrs[c ? 1 : 0];
        // Adding half the step before dividing rounds to nearest. A step of 11 gives (65536 + 5) /
        // 11 = 5958, where plain division would give 5957.
        for (int i = 0; i < 64; i++)
            ASSERT_EQ((65536u + q->quantval[i] / 2) / q->quantval[i], s.quant[c][i])
                << "component " << c << " coefficient " << i;
    }
}

TEST_F(JpuEncoder, HeaderComesWithThePictureWhenAskedFor) {
    ASSERT_EQ(JPU_RET_SUCCESS, open());
    std::vector<uint8_t> h(1024);
    e.header = h.data(), e.header_size = h.size();
    ASSERT_EQ(JPU_RET_SUCCESS, encode());
    // The sum is SOI 2, APP9 6, DRI 6, two DQT of 69, two DC tables of 33, two AC tables of 183
    // and SOF0 19, which makes 603.
    EXPECT_EQ(603u, out.header_len) << "SOI, APP9, DRI, two DQT, four DHT, SOF0";
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE9, 0, 4, 0, 7}),
              std::vector<uint8_t>(h.begin(), h.begin() + 8));
    // A header that does not fit fails the picture before the encoder starts.
    e.header_size = 602;
    // 602 bytes is one too few. The start count below stays at the 1 of the first picture, which
    // shows that the header is built before the hardware is touched.
    EXPECT_EQ(JPU_RET_INVALID_PARAM, encode());
    EXPECT_EQ(1, jpeg_codec_state().starts);
    // No APP9 on request.
    e.header_size = h.size(), e.header_no_app9 = 1;
    ASSERT_EQ(JPU_RET_SUCCESS, encode());
    // Leaving out APP9 saves its 6 bytes: 603 - 6 = 597.
    EXPECT_EQ(597u, out.header_len);
    // With APP9 gone, DRI comes straight after SOI, so its marker code is at index 3.
    EXPECT_EQ(0xDD, h[3]);
}

TEST_F(JpuEncoder, ResultCodes) {
    void* none = nullptr;
    EXPECT_EQ(JPU_RET_INVALID_HANDLE, ZR_JPU_ENC(JPU_ENC_ENCODE, &none, &e, &out));
    EXPECT_EQ(JPU_RET_INVALID_HANDLE, ZR_JPU_ENC(JPU_ENC_CLOSE, &none, nullptr, nullptr));
    // An operation code outside the known ones succeeds and does not look at the handle, which is
    // null here.
    EXPECT_EQ(JPU_RET_SUCCESS, ZR_JPU_ENC(7, &none, nullptr, nullptr)) << "other operations";

    struct Bad {
        const char* what;
        void (*spoil)(jpu_enc_init_params&);
    };
    // Each entry spoils one field of an otherwise valid copy, so a refusal can come only from that
    // field. A size of 600 leaves nothing after the header area. 0xFFFFF000 plus 0x100000 passes 4
    // GiB, while 0xFFF00000 plus 0x100000 is exactly 4 GiB, which a 32-bit end register would hold
    // as 0.
    const Bad bad[] = {
        {"format", [](jpu_enc_init_params& q) { q.format = 5; }},
        {"width", [](jpu_enc_init_params& q) { q.width = 8193; }},
        {"height", [](jpu_enc_init_params& q) { q.height = 15; }},
        {"buffer", [](jpu_enc_init_params& q) { q.bs_size = 600; }},
        {"alignment", [](jpu_enc_init_params& q) { q.bs_phys += 2; }},
        {"past 4 GiB", [](jpu_enc_init_params& q) { q.bs_phys = 0xFFFFF000u; }},
        {"end register wraps", [](jpu_enc_init_params& q) { q.bs_phys = 0xFFF00000u; }},
        {"quality", [](jpu_enc_init_params& q) { q.quality_level = 5; }},
        {"table set", [](jpu_enc_init_params& q) { q.table_set = -1; }},
        {"rotation", [](jpu_enc_init_params& q) { q.rotation = 4; }},
        {"wait", [](jpu_enc_init_params& q) { q.wait_fn = nullptr; }},
    };
    for (const Bad& b : bad) {
        jpu_enc_init_params q = p;
        b.spoil(q);
        EXPECT_EQ(JPU_RET_INVALID_PARAM, ZR_JPU_ENC(JPU_ENC_INIT, &handle, &q, nullptr)) << b.what;
        // A refused open must leave the handle null, as TearDown closes whatever is not null.
        EXPECT_FALSE(handle) << b.what;
    }

    ASSERT_EQ(JPU_RET_SUCCESS, open());
    // A separate variable, so that the refused second open cannot disturb the handle of the first.
    void* second = nullptr;
    EXPECT_EQ(JPU_RET_NO_FREE_INSTANCE, ZR_JPU_ENC(JPU_ENC_INIT, &second, &p, nullptr));
    EXPECT_EQ(JPU_RET_INVALID_COMMAND, jpu_enc_command(handle, 11, nullptr));
    uint8_t h[700];
    // 700 bytes hold the 603-byte header, so the first request succeeds. The same request again is
    // answered with its own code instead of a second header.
    jpu_header_request rq{h, sizeof h, 0, 0};
    EXPECT_EQ(JPU_RET_SUCCESS, jpu_enc_command(handle, JPU_CMD_ENC_HEADER, &rq));
    EXPECT_EQ(JPU_RET_HEADER_DONE, jpu_enc_command(handle, JPU_CMD_ENC_HEADER, &rq));
    // Address 0 stands for a plane that is not there.
    e.y = 0;
    EXPECT_EQ(JPU_RET_INVALID_PARAM, encode()) << "no luma plane";

    ASSERT_EQ(JPU_RET_SUCCESS, ZR_JPU_ENC(JPU_ENC_CLOSE, &handle, nullptr, nullptr));
    // Close clears the caller's handle, which is also what lets the open below store a new one.
    EXPECT_FALSE(handle);
    EXPECT_EQ(JPU_RET_SUCCESS, open()) << "the instance is free again";
}

// An encoder that never finishes, reports an error, or never ran ends the picture with a code.
TEST_F(JpuEncoder, StuckFailedOrUnclockedEncoderEndsThePicture) {
    ASSERT_EQ(JPU_RET_SUCCESS, open());

    // Stays busy for good. As g_wait_result is 0, the wait function never ends the picture and the
    // encoder's own limit has to.
    jpeg_codec_reset(JpegCodecBehaviour{0, true, false});
    EXPECT_EQ(JPU_RET_TIMEOUT, encode());
    EXPECT_EQ(JPU_BUSY_WAIT_LIMIT, g_waits) << "a wait function that never gives up";
    EXPECT_EQ(0u, regs ? dev_reg_read(regs, JPU_PIC_STATUS) : 1u) << "busy bits cleared";

    // A fresh reset, since the time-out before has already cleared the busy bits.
    jpeg_codec_reset(JpegCodecBehaviour{0, true, false});
    // A nonzero answer ends the picture at the first wait, long before the limit, and comes back
    // as its result.
    g_waits = 0, g_wait_result = JPU_RET_TIMEOUT;
    EXPECT_EQ(JPU_RET_TIMEOUT, encode());
    EXPECT_EQ(1, g_waits) << "the wait function's time-out";

    // Busy for one read, then an error. count_wait records the error status and answers 0, so the
    // picture fails.
    jpeg_codec_reset(JpegCodecBehaviour{1, false, true});
    g_wait_result = 0;
    EXPECT_EQ(JPU_RET_FAILURE, encode()) << "an error the wait function does not claim";
    // Busy waits are not recorded, so the list shows that the error was passed on once and nothing
    // else was.
    EXPECT_EQ(std::vector<int>{JPU_STATUS_ERROR}, g_wait_args);

    // Without its clock the block never starts: its write pointer stays at the buffer's start.
    jpeg_codec_reset();
    snapshot_thread_stop();
    // Starting the thread switches the clock on again, so the clock can be disabled only after
    // this.
    ASSERT_EQ(0, snapshot_thread_start());
    // The single instance has to be given up before it can be opened with the register window of
    // the restarted thread.
    ZR_JPU_ENC(JPU_ENC_CLOSE, &handle, nullptr, nullptr);
    p.reg_base = snapshot_register_window();
    ASSERT_EQ(JPU_RET_SUCCESS, open());
    int fd = dev_open("/dev/clockctrl", O_WRONLY);
    ASSERT_EQ(0, dev_ioctl(fd, CLOCKCTRL_JPEG_DISABLE, nullptr));
    dev_close(fd);
    EXPECT_EQ(JPU_RET_FAILURE, encode());
    // The start was attempted, but without a clock the model counts it separately.
    EXPECT_EQ(1, jpeg_codec_state().starts_without_clock);
}

}  // namespace

namespace {

// A picture with edges and gradients in every plane.
uint8_t sample(int c, int x, int y) {
    // Luma is a checkerboard of 8 x 8 squares at 60 and 180 with a ramp of 0 to 39 on top, so it
    // stays within 60 to 219. Cb changes only with x and Cr only with y, so swapped chroma planes
    // or a wrong row length would not pass.
    if (c == 0) return static_cast<uint8_t>(((x / 8 + y / 8) & 1 ? 180 : 60) + (x + y) % 40);
    return static_cast<uint8_t>(c == 1 ? 64 + x : 200 - y);
}

double psnr(double sum_sq, size_t n) {
    // An exact match has no error to divide by and gets 99 dB. Otherwise sum_sq / n is the mean
    // squared error; 40 dB corresponds to about 6.5.
    return sum_sq ? 10 * std::log10(255.0 * 255.0 * n / sum_sq) : 99;
}

}  // namespace

// The whole picture: the layer's header with the model's coded data, read back by libjpeg.
TEST_F(JpuEncoder, HeaderAndCodedDataMakeAPictureLibjpegDecodes) {
    struct Case {
        const char* what;
        int format, width, height, interleave, cr_first, restart;
    } cases[] = {
        {"4:2:0 planar, restarts", JPU_FMT_420, 100, 50, 0, 0, 3},
        {"4:2:2 Cb Cr interleaved", JPU_FMT_422, 64, 40, 1, 0, 0},
        {"4:4:4 Cr Cb interleaved", JPU_FMT_444, 48, 24, 1, 1, 5},
        {"4:4:0", JPU_FMT_440, 32, 32, 0, 0, 0},
        {"monochrome", JPU_FMT_400, 40, 16, 0, 0, 1},
    };
    // Indexed by the JPU_FMT_* value, so the entries must keep that order: 4:2:0, 4:2:2, 4:4:0,
    // 4:4:4, monochrome.
    const int hs[] = {2, 2, 1, 1, 1}, vs[] = {2, 1, 2, 1, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The parameters are handed over at open, and only one instance exists, so each case
        // closes the one before it.
        if (handle) ZR_JPU_ENC(JPU_ENC_CLOSE, &handle, nullptr, nullptr);
        p.format = c.format, p.width = c.width, p.height = c.height;
        p.cbcr_interleave = c.interleave, p.cbcr_order = c.cr_first;
        // Mirroring is switched off because decoded pixels are compared with the source at the
        // same position.
        p.restart_interval = c.restart, p.mirror = 0;
        ASSERT_EQ(JPU_RET_SUCCESS, open());
        // A 100 x 50 picture in 4:2:0 has chroma planes of 50 x 25. For monochrome both divisors
        // are 1 and the chroma written below plays no part in the comparison.
        const int cw = c.width / hs[c.format], ch = c.height / vs[c.format];
        const bool mono = c.format == JPU_FMT_400;
        auto* y = static_cast<uint8_t*>(zr::shim::phys_to_virt(e.y, 1));
        auto* cb = static_cast<uint8_t*>(zr::shim::phys_to_virt(e.cb, 1));
        auto* cr = static_cast<uint8_t*>(zr::shim::phys_to_virt(e.cr, 1));
        for (int j = 0; j < c.height; j++)
            for (int i = 0; i < c.width; i++) y[j * c.width + i] = sample(0, i, j);
        for (int j = 0; j < ch; j++)
            for (int i = 0; i < cw; i++) {
                // Interleaved chroma lies in pairs in the Cb plane alone. Sample 3 of the first
                // row uses bytes 6 and 7, Cb first unless cr_first swaps them.
                if (c.interleave) {
                    cb[(j * cw + i) * 2 + (c.cr_first ? 1 : 0)] = sample(1, i, j);
                    cb[(j * cw + i) * 2 + (c.cr_first ? 0 : 1)] = sample(2, i, j);
                } else {
                    cb[j * cw + i] = sample(1, i, j), cr[j * cw + i] = sample(2, i, j);
                }
            }
        std::vector<uint8_t> jpeg(1024);
        e.header = jpeg.data(), e.header_size = jpeg.size();
        ASSERT_EQ(JPU_RET_SUCCESS, encode()) << jpeg_codec_state().last_error;
        // Trims the buffer to the header actually written, so that the coded data follows it
        // without a gap. bs_size counts from the buffer's start and includes the header area,
        // which the copy skips.
        jpeg.resize(out.header_len);
        const auto* b = static_cast<const uint8_t*>(zr::shim::phys_to_virt(bs, out.bs_size));
        jpeg.insert(jpeg.end(), b + JPU_HEADER_AREA, b + out.bs_size);

        const DecodedPicture d = decode_picture(jpeg);
        ASSERT_EQ("", d.error);
        EXPECT_EQ(0, d.warnings) << "no corrupt data";
        ASSERT_EQ(c.width, d.width);
        ASSERT_EQ(c.height, d.height);
        ASSERT_EQ(mono ? 1 : 3, d.components);
        const int n = d.components;
        double sq[3] = {};
        for (int j = 0; j < c.height; j++)
            for (int i = 0; i < c.width; i++)
                for (int k = 0; k < n; k++) {
                    // Each pixel is compared with the chroma sample that covers it: in 4:2:0,
                    // pixel (5, 3) takes sample (2, 1).
                    const int want =
                        k ? sample(k, i / hs[c.format], j / vs[c.format]) : sample(0, i, j);
                    const double diff = d.pixels[(size_t(j) * c.width + i) * n + k] - want;
                    sq[k] += diff * diff;
                }
        const size_t px = static_cast<size_t>(c.width) * c.height;
        EXPECT_GT(psnr(sq[0], px), 40.0) << "luma";
        if (!mono) {
            // Cb and Cr errors are pooled, hence twice the number of pixels.
            EXPECT_GT(psnr(sq[1] + sq[2], 2 * px), 40.0) << "chroma";
        }
        // The vector dies with this iteration, so e must not keep pointing into it.
        e.header = nullptr;
    }
}
