/*
 * Checks that the JPEG loader returns one malloc'ed buffer with the Y plane followed by two chroma
 * planes at half size, and null for damaged, foreign or missing files. The picture is made by
 * ffmpeg with full-size chroma, so the loader has to reduce it itself.
 */
#include "playback/playback_jpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "board_fixture.h"
#include "h264_stream.h"

TEST(PlaybackJpeg, LoadsPlanar420AndRefusesDamage) {
    std::string dir = zr::testing::make_temp_dir("jpeg");
    std::string jpg = dir + "/grey.jpg";
    // Mid-grey 33x17 picture: Y about 128 and neutral chroma, odd sizes round the chroma up.
    ASSERT_TRUE(zr::testing::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                          "-i", "color=c=0x808080:size=64x32", "-frames:v", "1",
                                          "-vf", "scale=33:17", "-pix_fmt", "yuvj444p", jpg}));
    int w = 0, h = 0;
    uint8_t* img = playback_load_jpeg(jpg.c_str(), &w, &h);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(w, 33);
    ASSERT_EQ(h, 17);
    // Chroma rounds up: (33 + 1) / 2 = 17 by (17 + 1) / 2 = 9, so 153 bytes per plane after 561 of
    // Y.
    size_t y = 33 * 17, c = 17 * 9;
    EXPECT_NEAR(img[y / 2], 128, 4);
    EXPECT_NEAR(img[y + c / 2], 128, 4);
    // Last byte of the second chroma plane, index 866.
    EXPECT_NEAR(img[y + c + c - 1], 128, 4);
    free(img);

    std::string bytes = zr::testing::read_file(jpg);
    struct {
        const char* name;
        std::string data;
    } bad[] = {{"cut", bytes.substr(0, bytes.size() / 3)}, {"not jpeg", "hello, not a picture"}};
    for (auto& b : bad) {
        std::string p = dir + "/" + b.name + ".jpg";
        zr::testing::write_file(p, b.data);
        EXPECT_EQ(playback_load_jpeg(p.c_str(), &w, &h), nullptr) << b.name;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(playback_load_jpeg((dir + "/missing.jpg").c_str(), &w, &h), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't open " + dir + "/missing.jpg\n");
}
