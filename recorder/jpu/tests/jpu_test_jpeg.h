// libjpeg in the tests: its standard tables, which the encoder's must equal, and a decoder.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

// libjpeg's own tables for quality q: what its compressor writes.
struct StdTables {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    explicit StdTables(int q) {
        // The error manager has to be in place before jpeg_create_compress, because libjpeg
        // reports trouble through c.err from its first call on.
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        // jpeg_set_defaults chooses its parameters from the input colour space, so both fields
        // must be set before it runs.
        c.in_color_space = JCS_YCbCr;
        c.input_components = 3;
        jpeg_set_defaults(&c);
        // TRUE limits the quantiser entries to 255, the baseline range.
        jpeg_set_quality(&c, q, TRUE);
    }
    ~StdTables() { jpeg_destroy_compress(&c); }
};

// bits[0] is unused, so the code counts are compared from index 1. Their sum is the number of
// symbols, and just that many huffval bytes are compared.
inline void expect_same(const JHUFF_TBL* a, const JHUFF_TBL* b, const char* what) {
    ASSERT_TRUE(a && b) << what;
    EXPECT_EQ(0, memcmp(a->bits + 1, b->bits + 1, 16)) << what;
    int n = 0;
    for (int i = 1; i <= 16; i++) n += a->bits[i];
    EXPECT_EQ(0, memcmp(a->huffval, b->huffval, n)) << what;
}

// mgr must stay the first member: error_jump gets a jpeg_error_mgr pointer and casts it back to
// the whole struct.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit doesn't return, hence the jump back into decode_picture. The
// message is formatted first, while the library object still holds its details.
inline void error_jump(j_common_ptr c) {
    auto* e = reinterpret_cast<ErrorJump*>(c->err);
    c->err->format_message(c, e->message);
    longjmp(e->jump, 1);
}

// A whole picture decoded without fancy upsampling: grey or YCbCr samples, row by row.
struct DecodedPicture {
    int width = 0, height = 0, components = 0, restart = 0;
    int h[3] = {}, v[3] = {}, quant[3] = {};  // per component
    std::vector<uint8_t> app9;                // the APP9 segment's data
    long warnings = 0;
    std::vector<uint8_t> pixels;
    std::string error;  // libjpeg's message when it gave up
};

inline DecodedPicture decode_picture(const std::vector<uint8_t>& jpeg) {
    DecodedPicture r;
    jpeg_decompress_struct d;
    ErrorJump e;
    d.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = error_jump;
    if (setjmp(e.jump)) {
        r.error = e.message;
        jpeg_destroy_decompress(&d);
        return r;
    }
    jpeg_create_decompress(&d);
    // Must come before jpeg_read_header, which is where the markers are parsed. The limit 0xFFFF
    // keeps the segment whole.
    jpeg_save_markers(&d, JPEG_APP0 + 9, 0xFFFF);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    r.restart = static_cast<int>(d.restart_interval);
    for (int c = 0; c < d.num_components && c < 3; c++) {
        r.h[c] = d.comp_info[c].h_samp_factor, r.v[c] = d.comp_info[c].v_samp_factor;
        r.quant[c] = d.comp_info[c].quant_tbl_no;
    }
    for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 9) r.app9.assign(m->data, m->data + m->data_length);
    // Output choices belong between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which fixes the output size used below.
    d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    r.width = static_cast<int>(d.output_width), r.height = static_cast<int>(d.output_height);
    r.components = d.output_components;
    r.pixels.resize(size_t{d.output_width} * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row =
            r.pixels.data() + size_t{d.output_scanline} * d.output_width * d.output_components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    // Damage that libjpeg can decode past is counted here and doesn't reach error_jump, so an
    // empty error string alone doesn't mean an intact file.
    r.warnings = e.mgr.num_warnings;
    jpeg_destroy_decompress(&d);
    return r;
}
