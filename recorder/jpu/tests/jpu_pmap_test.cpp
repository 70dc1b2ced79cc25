// The physical-memory lookup on /proc/pmap files of the board.
#include <string>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "jpu/jpu_pmap.h"

namespace {

// Each case replaces the board's region list and looks up the same name, so only the text decides
// the result.
TEST(JpuPmap, FindsTheRegionAnywhereInTheFileAndNeverGuesses) {
    const std::string root = zr::testing::make_board_root("pmap");
    const std::string board =
        "0x80000000 0x00200000 fb_video\n"
        "0x8C000000 0x00600000 fb_scale\n"
        "0x8C600000 0x00800000 fb_jpeg\n";
    std::string far;  // the region after the first 2,048 bytes
    while (far.size() < 3000) far += "0x90000000 0x00001000 padding_region_of_the_board\n";
    // The 50-byte filler lines run past 3,000 bytes, so the lookup needs a second 2,048-byte read,
    // and one line is split between the two.
    far += "0x9A000000 0x00400000 fb_jpeg\n";
    struct Case {
        const char* what;
        std::string text;
        int result;
        uint32_t base, size;
    } cases[] = {
        {"the board's table", board, 0, 0x8C600000, 0x800000},
        {"past 2,048 bytes", far, 0, 0x9A000000, 0x400000},
        {"no such region", "0x80000000 0x00200000 fb_video\n", -1, 0, 0},
        {"only a longer name", "0x8C600000 0x00800000 fb_jpeg_old\n", -1, 0, 0},
        {"damaged lines skipped", "garbage\n0x8C6 fb_jpeg\n\n0x1000 0x2000 fb_jpeg", 0, 0x1000,
         0x2000},
        {"empty file", "", -1, 0, 0},
    };
    for (const Case& c : cases) {
        zr::testing::write_file(root + "/proc/pmap", c.text);
        // 1 is no expected value, so it shows whether an output was written.
        uint32_t base = 1, size = 1;
        EXPECT_EQ(c.result, jpu_pmap_find("fb_jpeg", &base, &size)) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(c.base, base) << c.what;
            EXPECT_EQ(c.size, size) << c.what;
        } else {
            // A failed lookup leaves the caller's value as it was.
            EXPECT_EQ(1u, base) << c.what << ": nothing forced";
        }
    }
    zr::testing::write_file(root + "/proc/pmap", "");
    // The file is written first so that remove() has something to delete; a missing file is a
    // different case from the empty one above.
    ASSERT_EQ(0, remove((root + "/proc/pmap").c_str()));
    uint32_t base = 1;
    // A null size is accepted by the lookup.
    EXPECT_EQ(-1, jpu_pmap_find("fb_jpeg", &base, nullptr)) << "no file";
}

}  // namespace
