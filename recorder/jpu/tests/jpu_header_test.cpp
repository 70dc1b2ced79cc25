// The encoder's JPEG header as libjpeg reads it: tables, frame and the optional segments.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "jpu/jpu_header.h"
#include "jpu/jpu_tables.h"
#include "jpu_abi.h"
#include "jpu_test_jpeg.h"

namespace {

// 16 x 16 is exactly one MCU in 4:2:0. The defaults have no rotation and no DRI, quality 95, and
// an APP9 value whose two bytes differ so that a swap shows.
jpu_header_layout layout(int format = JPU_FMT_420, int level = 0, int set = 1) {
    return {format, 16, 16, 0, level, set, 0, 0x1234, 1};
}

// A refused layout returns length 0 and so gives an empty vector.
std::vector<uint8_t> header(const jpu_header_layout& l) {
    std::vector<uint8_t> b(1024, 0xEE);
    b.resize(jpu_write_header(l, b.data(), b.size()));
    return b;
}

// The header without its frame segment, ended: a tables-only stream.
std::vector<uint8_t> tables_only(std::vector<uint8_t> h) {
    // SOF0 is the last segment of the header, so cutting at its marker removes nothing else.
    for (size_t i = 0; i + 1 < h.size(); i++)
        if (h[i] == 0xFF && h[i + 1] == 0xC0) {
            h.resize(i);
            break;
        }
    h.push_back(0xFF), h.push_back(0xD9);
    return h;
}

TEST(JpuHeader, TablesOnlyStreamCarriesLibjpegsStandardTablesAtEveryQuality) {
    // Covers all twenty pairs, quality 100 down to 5.
    for (volatile int level = 0; level < JPU_QUALITY_LEVELS; level++)
        for (volatile int set = 0; set < JPU_TABLE_SETS; set++) {
            // volatile: the error path returns through longjmp
            const volatile int q = jpu_quality_of(level, set);
            SCOPED_TRACE(q);
            std::vector<uint8_t> s = tables_only(header(layout(JPU_FMT_420, level, set)));
            jpeg_decompress_struct d;
            ErrorJump e;
            d.err = jpeg_std_error(&e.mgr);
            // libjpeg's default error handler exits the process; this one jumps back so that the
            // test can fail with the message.
            e.mgr.error_exit = error_jump;
            // The jump target has to be set before the first libjpeg call that can report an
            // error.
            if (setjmp(e.jump)) {
                jpeg_destroy_decompress(&d);
                FAIL() << e.message;
            }
            jpeg_create_decompress(&d);
            jpeg_mem_src(&d, s.data(), s.size());
            // FALSE permits a stream without an image; with TRUE, libjpeg would treat it as an
            // error.
            ASSERT_EQ(JPEG_HEADER_TABLES_ONLY, jpeg_read_header(&d, FALSE));
            StdTables ref(q);
            for (int t = 0; t < 2; t++) {
                ASSERT_TRUE(d.quant_tbl_ptrs[t]);
                for (int i = 0; i < 64; i++)
                    ASSERT_EQ(ref.c.quant_tbl_ptrs[t]->quantval[i],
                              d.quant_tbl_ptrs[t]->quantval[i])
                        << "table " << t << " coefficient " << i;
            }
            // Only tables 0 and 1 are sent, as both chroma components share table 1.
            EXPECT_FALSE(d.quant_tbl_ptrs[2]);
            expect_same(d.dc_huff_tbl_ptrs[0], ref.c.dc_huff_tbl_ptrs[0], "DC luminance");
            expect_same(d.ac_huff_tbl_ptrs[0], ref.c.ac_huff_tbl_ptrs[0], "AC luminance");
            expect_same(d.dc_huff_tbl_ptrs[1], ref.c.dc_huff_tbl_ptrs[1], "DC chrominance");
            expect_same(d.ac_huff_tbl_ptrs[1], ref.c.ac_huff_tbl_ptrs[1], "AC chrominance");
            jpeg_destroy_decompress(&d);
        }
}

// What libjpeg makes of the header with grey MCUs after it.
DecodedPicture decode_with_grey_mcu(const jpu_header_layout& l, const std::vector<uint8_t>& mcu) {
    std::vector<uint8_t> s = header(l);
    const int nc = l.format == JPU_FMT_400 ? 1 : 3;
    // Sized for three components. Monochrome uses the first 7 bytes instead of 11, with a segment
    // length of 8 instead of 12. Luma selects Huffman tables 0, chroma tables 1.
    const uint8_t sos[] = {
        0xFF, 0xDA, 0,   static_cast<uint8_t>(6 + 2 * nc), static_cast<uint8_t>(nc), 1, 0x00, 2,
        0x11, 3,    0x11};
    s.insert(s.end(), sos, sos + 5 + 2 * nc);
    // One sequential scan: coefficients 0 to 63, no successive approximation.
    s.push_back(0), s.push_back(63), s.push_back(0);
    s.insert(s.end(), mcu.begin(), mcu.end());
    s.push_back(0xFF), s.push_back(0xD9);
    return decode_picture(s);
}

// With the standard tables: a block of DC difference 0 and nothing else is "00" then the EOB,
// "1010" for luminance and "00" for chrominance.
const std::vector<uint8_t> kGrey420 = {0x28, 0xA2, 0x8A, 0x00};  // 4 Y, Cb, Cr blocks

TEST(JpuHeader, FrameAndOptionalSegmentsDecode) {
    jpu_header_layout l = layout();
    l.restart_interval = 7;
    DecodedPicture d = decode_with_grey_mcu(l, kGrey420);
    ASSERT_EQ("", d.error);
    EXPECT_EQ(16, d.width);
    EXPECT_EQ(16, d.height);
    ASSERT_EQ(3, d.components);
    EXPECT_EQ((std::vector<int>{2, 2, 1, 1, 1, 1}),
              (std::vector<int>{d.h[0], d.v[0], d.h[1], d.v[1], d.h[2], d.v[2]}));
    EXPECT_EQ((std::vector<int>{0, 1, 1}), (std::vector<int>{d.quant[0], d.quant[1], d.quant[2]}));
    EXPECT_EQ(7, d.restart);
    EXPECT_EQ((std::vector<uint8_t>{0x12, 0x34}), d.app9);
    // All coefficients are zero, so each sample is the level shift of 128.
    for (uint8_t p : d.pixels) ASSERT_EQ(128, p);

    // Without APP9 and DRI; monochrome has one table and one component.
    jpu_header_layout m = layout(JPU_FMT_400);
    m.app9 = 0;
    // The luma bits alone already end on a byte boundary, so no fill bits are needed.
    DecodedPicture g = decode_with_grey_mcu(m, {0x28, 0xA2, 0x8A});  // four Y blocks of 8 x 8
    ASSERT_EQ("", g.error);
    EXPECT_EQ(1, g.components);
    EXPECT_EQ(0, g.restart);
    EXPECT_TRUE(g.app9.empty());
    EXPECT_EQ(256u, g.pixels.size());
    for (uint8_t p : g.pixels) ASSERT_EQ(128, p);
    // 6 for APP9, 69 for the DQT and 3 for each component in SOF0: 81 bytes.
    EXPECT_EQ(header(layout()).size() - header(m).size(), 6u + 69u + 3u * 2u)
        << "APP9, the second DQT and two components fewer";
}

TEST(JpuHeader, TurnedPictureSwapsTheFrameSize) {
    jpu_header_layout l = layout();
    // 32 x 16 becomes 16 x 32, which is two MCUs, one above the other.
    l.width = 32, l.rotation = 1;
    std::vector<uint8_t> mcu;
    // One MCU fills exactly 4 bytes, so a second can be appended without shifting bits.
    for (int i = 0; i < 2; i++) mcu.insert(mcu.end(), kGrey420.begin(), kGrey420.end());
    DecodedPicture d = decode_with_grey_mcu(l, mcu);
    ASSERT_EQ("", d.error);
    EXPECT_EQ(16, d.width);
    EXPECT_EQ(32, d.height);
}

TEST(JpuHeader, HeaderThatDoesNotFitIsRefusedNotCut) {
    const size_t full = header(layout()).size();
    // From no room at all to one byte short, with a stop in the middle of a table.
    for (size_t room : {size_t{0}, size_t{1}, size_t{100}, full - 1}) {
        std::vector<uint8_t> b(full + 8, 0xEE);
        EXPECT_EQ(0u, jpu_write_header(layout(), b.data(), room)) << room;
        // Bytes before room may have been written; those from room on must keep their fill value.
        for (size_t i = room; i < b.size(); i++)
            ASSERT_EQ(0xEE, b[i]) << "byte " << i << " of " << room;
    }
    std::vector<uint8_t> b(full);
    // An exact fit succeeds, so the limit is not one byte too strict.
    EXPECT_EQ(full, jpu_write_header(layout(), b.data(), full));
}

}  // namespace
