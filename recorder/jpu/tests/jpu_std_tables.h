// libjpeg's standard tables, which the encoder's tables must equal.
#pragma once

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>
#include <jpeglib.h>

// libjpeg's own tables for quality q: what its compressor writes.
struct StdTables {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    explicit StdTables(int q) {
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        c.in_color_space = JCS_YCbCr;
        c.input_components = 3;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, q, TRUE);
    }
    ~StdTables() { jpeg_destroy_compress(&c); }
};

inline void expect_same(const JHUFF_TBL* a, const JHUFF_TBL* b, const char* what) {
    ASSERT_TRUE(a && b) << what;
    EXPECT_EQ(0, memcmp(a->bits + 1, b->bits + 1, 16)) << what;
    int n = 0;
    for (int i = 1; i <= 16; i++) n += a->bits[i];
    EXPECT_EQ(0, memcmp(a->huffval, b->huffval, n)) << what;
}
