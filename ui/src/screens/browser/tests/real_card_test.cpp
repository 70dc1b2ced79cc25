// On a card a real recording run filled (tests/system/browser_card_test.sh gives its board
// root in ZR_BROWSE_CARD, with crafted names added): every folder's listing against
// `LC_ALL=C ls` and regcomp, the event window, and a real recording kept, its copy the same
// bytes, read by ffprobe, and the keep region's free clusters down by what `du` counts.
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/device_utils.h"
#include "fat_region_abi.h"
#include "screens/browser/browser_listing.h"
#include "screens/browser/keep_folder.h"
#include "screens/browser/recording_name.h"
#include "ui_env.h"
#include "ui_utils.h"

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<std::string> lsRecordings(const std::string& folder) {
    regex_t re;
    EXPECT_EQ(regcomp(&re, kRecordingPattern, REG_ICASE | REG_EXTENDED), 0);
    std::vector<std::string> out;
    std::string text = run("LC_ALL=C ls -1 '" + uiPath(folder) + "'");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string n = text.substr(pos, nl - pos);
        pos = nl + 1;
        struct stat st;
        if (n.size() <= kMaxRecordingName && regexec(&re, n.c_str(), 0, nullptr, 0) == 0 &&
            stat(uiPath(folder + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(folder + "/" + n);
    }
    regfree(&re);
    return out;
}

uint32_t keepFreeClusters() {
    fat_region_block b;
    EXPECT_TRUE(readFatRegions(&b));
    return b.region[FAT_REGION_KEP].free_clusters;
}

struct NoQuestions : KeepUi {
    void closeLayer() override {}
    void showLoading(int) override {}
    Answer askFull(int) override {
        ADD_FAILURE() << "asked to make room";
        return NONE;
    }
    void showReplace(int) override {}
};

}  // namespace

TEST(RealCard, ListingsAndAKeptRecording) {
    const char* card = getenv("ZR_BROWSE_CARD");
    if (!card || !*card) GTEST_SKIP() << "run by tests/system/browser_card_test.sh";
    setenv("BOARD_ROOT", card, 1);
    for (const char* f : kRecordingFolders) {
        std::vector<std::string> got;
        listRecordings(f, got);
        EXPECT_EQ(got, lsRecordings(f)) << f;
    }
    std::vector<std::string> normal;
    listRecordings("/mnt/SD0/normal", normal);
    ASSERT_GE(normal.size(), 2u) << "the run left too few recordings";
    std::vector<std::string> events;
    listRecordings("/mnt/SD0/event", events);
    ASSERT_FALSE(events.empty()) << "the run left no event recording";
    // The event window holds exactly the recordings whose names lie in it.
    time_t t;
    ASSERT_TRUE(getRecordingTime(pathBaseName(events[0]), &t));
    std::vector<std::string> window;
    listRecordings("/mnt/SD0/event", window, &t, &t);
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(window[0], events[0]);

    // Keep a recording of the run (the crafted names are empty files).
    KeepState s;
    for (const std::string& p : normal)
        if (s.currentPath.empty() && getFileSize(p) > (1u << 20)) s.currentPath = p;
    ASSERT_FALSE(s.currentPath.empty());
    uint32_t before = keepFreeClusters();
    NoQuestions ui;
    ASSERT_EQ(keepRunning(s, ui, keepRegionBytes()), KEEP_COPIED);
    std::string copy = uiPath(std::string(kKeepFolder) + "/" + keptBaseName(s.currentPath));
    EXPECT_EQ(system(("cmp -s '" + uiPath(s.currentPath) + "' '" + copy + "'").c_str()), 0);
    std::string probe =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=codec_name,nb_read_frames -of csv=p=0 '" +
            copy + "' 2>&1");
    EXPECT_EQ(probe.rfind("h264,", 0), 0u) << probe;
    fat_region_block b;
    ASSERT_TRUE(readFatRegions(&b));
    long du = atol(
        run("du -B " + std::to_string(b.cluster_size) + " --apparent-size '" + copy + "' | cut -f1")
            .c_str());
    EXPECT_GT(du, 0);
    EXPECT_EQ(static_cast<long>(before) - static_cast<long>(keepFreeClusters()), du);
    // Kept once: the next press copies nothing.
    EXPECT_EQ(keepRunning(s, ui, keepRegionBytes()), KEEP_NOTHING);
    EXPECT_TRUE(s.keepDisabled);
}
