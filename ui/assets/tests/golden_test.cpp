// Every shot of both themes against its reviewed picture, ui/assets/goldens/THEME/NAME.png.
// ZR_GOLDEN_DUMP=DIR writes the shots as DIR/THEME/NAME.png instead and passes; a relative
// DIR is taken from the source tree, so ZR_GOLDEN_DUMP=ui/assets/goldens rewrites the reviewed
// set (look at each changed picture before committing it).
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "fw_fixture.h"
#include "shots.h"

namespace {

class GoldenTest : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTest, EveryShotMatchesItsReviewedPicture) {
    const std::string theme = GetParam();
    std::string goldens = zr::testing::source_dir() + "/ui/assets/goldens/" + theme;
    std::string out = zr::testing::make_temp_dir("golden");
    const char* dump = getenv("ZR_GOLDEN_DUMP");
    if (dump && *dump) {
        std::string dir = dump[0] == '/' ? dump : zr::testing::source_dir() + "/" + dump;
        out = dir + "/" + theme;
        mkdir(dir.c_str(), 0755);
        mkdir(out.c_str(), 0755);
    }
    zr::testing::make_board_root("golden");
    fwtest::enterInstallDir();
    ASSERT_TRUE(shots::start());
    std::set<std::string> shot;
    for (const std::string& name : shots::names(theme)) {
        SCOPED_TRACE(theme + "/" + name);
        shot.insert(name + ".png");
        std::string path = out + "/" + name + ".png", error;
        ASSERT_TRUE(shots::render(theme, name, path, error)) << error;
        if (dump && *dump) continue;
        int w = 0, h = 0, gw = 0, gh = 0;
        std::vector<uint32_t> got = fwtest::readPng(path, w, h);
        std::vector<uint32_t> want = fwtest::readPng(goldens + "/" + name + ".png", gw, gh);
        ASSERT_EQ(gw * gh, 800 * 480) << "no reviewed picture; made " << path;
        // Glyph edges may differ slightly between FreeType builds; the layout may not.
        fwtest::ImageDifference d = fwtest::compareImages(got, want);
        EXPECT_LT(d.off, got.size() / 500) << "see " << path;
        EXPECT_LT(d.mean, 1.0) << "see " << path;
    }
    // A reviewed picture of a shot that no longer exists is stale.
    if (DIR* d = opendir(goldens.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                EXPECT_TRUE(shot.count(e->d_name)) << "stale " << e->d_name;
            }
        }
        closedir(d);
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, GoldenTest, ::testing::Values("default", "silver"));

}  // namespace
