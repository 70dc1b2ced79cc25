// Recording names, listings and paging, against the C library and the shell's tools: the
// expression through regcomp, the start time through Python's time.mktime, the order through
// `LC_ALL=C ls`.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "screens/browser/browser_listing.h"
#include "screens/browser/recording_name.h"
#include "ui_env.h"

using zr::testing::write_file;

namespace {

// Returns what the command prints on standard output. The exit status is dropped and a failed
// popen gives an empty string, so callers have to notice a failure by the missing output.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        // Empty lines are skipped, and a last line without a newline still counts because nl then
        // stands at the end of the text.
        if (nl > pos) out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

const std::string kLong = "2014-01-02-03h-04m-05s_c2_normal.avi";

// What the expression lets through, and what not.
const struct {
    std::string name;
    // The verdict of the expression alone. These names are all shorter than the length limit, so
    // the overload that applies the limit must agree with it.
    bool recording;
} kNames[] = {
    {kLong, true},
    {"2014-01-02-03h-04m-05s_c1_event.avi", true},
    {"2014-01-02-03h-04m-05s_c2_mynormal.avi", true},
    {"2014-01-02-03h-04m-05s_c2_myparking.avi", true},
    {"2014-01-02-03h-04m-05s_c1_mymanual.avi", true},
    {"2014-01-02-03h-04m-05s_c1_motion.avi", true},      // written by nobody, listed all the same
    {"2014-01-02-03h-04m-05s_c2_NORMAL.AVI", true},      // case folded
    {"2014-01-02-03h-04m-05s_c2_normalXavi", true},      // "." is any character
    {"2014-01-02-03h-04m-05s_c2_normal.mp4", true},      // two letters and a letter or digit
    {"20142014-01-02-03h-04m-05s_c2_normal.avi", true},  // "{4}+": groups of four repeat
    {"2014-0101-02-03h-04m-05s_c2_normal.avi", true},
    {"2014-01-02-03h-04m-05s_c1-normal.avi", false},   // still being written
    {"14-01-02-03h-04m-05s_c2_normal.avi", false},     // two-digit year
    {"2014-01-02-03-04-05_c2_normal.avi", false},      // no h, m, s
    {"20145-01-02-03h-04m-05s_c2_normal.avi", false},  // five digits
    {"2014-01-02-03h-04m-05s_c12_normal.avi", false},
    {"2014-01-02-03h-04m-05s_c2_loop.avi", false},
    {"2014-01-02-03h-04m-05s_c2_normal.avi.part", false},
    {"2014-01-02-03h-04m-05s_c2_normal.a1i", false},  // the second character is a letter
    {"x2014-01-02-03h-04m-05s_c2_normal.avi", false},
    {"", false},
};

}  // namespace

// Each name goes through four routes that must agree: regcomp called directly, a pattern compiled
// for one call, a pattern object reused for the whole table, and the process-wide one.
TEST(RecordingName, TheExpressionLetsThroughWhatRegcompSays) {
    regex_t re;
    ASSERT_EQ(regcomp(&re, kRecordingPattern, REG_ICASE | REG_EXTENDED), 0);
    RecordingPattern once;
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(regexec(&re, c.name.c_str(), 0, nullptr, 0) == 0, c.recording);
        EXPECT_EQ(isRecordingName(kRecordingPattern, c.name), c.recording);
        EXPECT_EQ(once.matches(c.name), c.recording);
        EXPECT_EQ(isRecordingName(c.name), c.recording);
    }
    regfree(&re);
    // A pattern that does not compile lists nothing.
    EXPECT_FALSE(isRecordingName("([0-9", kLong));
    // Card names are outside input: the digit groups admit any length, the listing does not.
    std::string longYear = std::string(100, '2') + "-01-02-03h-04m-05s_c2_normal.avi";
    // The expression takes the year in groups of four digits. The rest of the name is 32
    // characters, itself a multiple of four, so the total of 132 divides by four exactly when the
    // year does.
    EXPECT_EQ(longYear.size() % 4, 0u);
    // Shows that the expression accepts the name, so the refusals below can come only from the
    // limit of 127 characters.
    ASSERT_TRUE(isRecordingName(kRecordingPattern, longYear));
    EXPECT_GT(longYear.size(), kMaxRecordingName);
    EXPECT_FALSE(isRecordingName(longYear));
    time_t t;
    EXPECT_FALSE(getRecordingTime(longYear, &t));
}

TEST(RecordingName, StartTimeIsWhatPythonsMktimeGives) {
    // A zone with summer time: the hour that does not exist and the one that comes twice.
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take over the new TZ before the first mktime.
    tzset();
    // Besides the two summer time cases, 1970-01-01 01:00 in Berlin is 00:00 UTC, so its time is
    // 0, the smallest value getRecordingTime accepts. The year 2100 lies beyond what a signed
    // 32-bit time can hold.
    const char* names[] = {
        "2014-01-02-03h-04m-05s_c2_normal.avi", "2014-07-15-23h-59m-59s_c1_event.avi",
        "2014-03-30-02h-30m-00s_c1_event.avi",  "2014-10-26-02h-30m-00s_c1_event.avi",
        "1970-01-01-01h-00m-00s_c1_event.avi",  "2037-12-31-23h-59m-59s_c1_event.avi",
        "2100-02-28-12h-00m-00s_c2_myevent.avi"};
    // Joins the same fourteen digits as the C++ code, dropping the letter behind hour, minute and
    // second. Python's strptime leaves the summer time flag at -1, so both sides let mktime decide
    // about the doubtful hours.
    std::string script =
        "import time,sys\nfor n in sys.argv[1:]:\n    f=n.replace('-','_').split('_')\n"
        "    s=''.join(f[:3])+f[3][:-1]+f[4][:-1]+f[5][:-1]\n"
        "    print(int(time.mktime(time.strptime(s,'%Y%m%d%H%M%S'))))\n";
    write_file("/tmp/browse_mktime.py", script);
    std::string cmd = "TZ=Europe/Berlin python3 /tmp/browse_mktime.py";
    for (const char* n : names) cmd += std::string(" ") + n;
    std::vector<std::string> want = lines(run(cmd));
    // The loop indexes names by the size of want, so the counts must agree first. This also stops
    // the test when python3 printed nothing.
    ASSERT_EQ(want.size(), sizeof names / sizeof *names);
    for (size_t i = 0; i < want.size(); i++) {
        time_t t = -1;
        ASSERT_TRUE(getRecordingTime(names[i], &t)) << names[i];
        EXPECT_EQ(static_cast<long long>(t), atoll(want[i].c_str())) << names[i];
    }
    // Names that match but are no time: digits that strptime leaves, a month 20, before 1970.
    time_t t;
    EXPECT_FALSE(getRecordingTime("20142014-01-02-03h-04m-05s_c2_normal.avi", &t));
    // The digits join to "2014010102030405"; the format uses up fourteen of them and "05" is left
    // over, which makes it no start time.
    EXPECT_FALSE(getRecordingTime("2014-0101-02-03h-04m-05s_c2_normal.avi", &t));
    // 23:00 in Berlin is 22:00 UTC, two hours before the epoch, so mktime gives -7200.
    EXPECT_FALSE(getRecordingTime("1969-12-31-23h-00m-00s_c2_normal.avi", &t));
    EXPECT_FALSE(getRecordingTime("2014-01-02-03h-04m-05s_c1-normal.avi", &t));
    // TZ belongs to the whole process, so it is taken out again before other tests run.
    unsetenv("TZ");
    tzset();
}

TEST(RecordingName, ItemFieldsAndKeptNames) {
    RecordingFields f = parseRecordingName(kLong);
    EXPECT_EQ(f.date, "2014/01/02");
    EXPECT_EQ(f.time, "03:04:05");
    EXPECT_EQ(f.channel, "c2");
    // Long digit groups are cut to their 15-character fields, never past them.
    f = parseRecordingName(std::string(40, '9') + "-01-02-03h-04m-05s_c1_event.avi");
    EXPECT_EQ(f.date, std::string(15, '9') + "/01/02");
    f = parseRecordingName("noname");
    // Without a delimiter the whole name becomes the first field and the others stay empty, which
    // leaves just the two slashes behind it.
    EXPECT_EQ(f.date, "noname//");

    // The first three folders carry the kind in their own name as well, so these cases also show
    // that only the base name is rewritten.
    const struct {
        std::string path, kept;
    } kept[] = {
        {"/mnt/SD0/parking/2014-01-02-03h-04m-05s_c2_parking.avi",
         "2014-01-02-03h-04m-05s_c2_myparking.avi"},
        {"/mnt/SD0/normal/2014-01-02-03h-04m-05s_c1_normal.avi",
         "2014-01-02-03h-04m-05s_c1_mynormal.avi"},
        {"/mnt/SD0/event/2014-01-02-03h-04m-05s_c1_event.avi",
         "2014-01-02-03h-04m-05s_c1_myevent.avi"},
        {"/mnt/SD0/camcorder/2014-01-02-03h-04m-05s_c1_manual.avi",
         "2014-01-02-03h-04m-05s_c1_mymanual.avi"},
    };
    for (const auto& k : kept) EXPECT_EQ(keptBaseName(k.path), k.kept) << k.path;
    std::string s = "normalnormal";
    replaceAll(s, "normal", "mynormal");
    // The first match at 0 gives "mynormalnormal" and the search resumes at 3. It finds the second
    // at 8 and resumes at 11, past the inserted "normal" at 10.
    EXPECT_EQ(s, "mynormalmynormal");
    s = "aaaa";
    replaceAll(s, "aa", "a");  // the search steps back by the shrink, never before the start
    // Each step matches at 0 and resumes at 0 + 1 - 2 + 1 = 0, so the text shrinks from "aaaa" to
    // "aaa", "aa" and "a", where no needle fits.
    EXPECT_EQ(s, "a");
}

class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        // The platform reads BOARD_ROOT once per process: one card, emptied for each test.
        static const std::string board = zr::testing::make_board_root("browse");
        root = board;
        run("rm -rf " + uiPath("/mnt/SD0") + " && mkdir -p " + uiPath("/mnt/SD0"));
        for (const char* f : kRecordingFolders) mkdir(uiPath(f).c_str(), 0755);
    }
    void touch(const std::string& folder, const std::string& name) {
        // One byte of content is enough, since these tests are about names and file types.
        write_file(uiPath(folder + "/" + name), "x");
    }
    // The recordings of a folder in the order of `LC_ALL=C ls`.
    std::vector<std::string> lsOrder(const std::string& folder, const std::set<std::string>& recs) {
        std::vector<std::string> out;
        // The C locale compares bytes, so "NORMAL.AVI" sorts before "normal.avi" whatever the
        // locale of the machine running the test.
        for (const std::string& n : lines(run("LC_ALL=C ls -1 " + uiPath(folder))))
            if (recs.count(n)) out.push_back(folder + "/" + n);
        return out;
    }
    std::string root;
};

TEST_F(Listing, FoldersListTheirRecordingsInLsOrder) {
    const std::string f = "/mnt/SD0/normal";
    std::set<std::string> recs;
    for (const auto& c : kNames) {
        // An empty name would address the folder itself instead of a file in it.
        if (c.name.empty()) continue;
        touch(f, c.name);
        if (c.recording) recs.insert(c.name);
    }
    // 120 digits are thirty groups of four, so the expression matches, but the name has 152
    // characters. It is left out of recs because the length limit must keep it from the list.
    std::string tooLong = std::string(120, '2') + "-01-02-03h-04m-05s_c2_normal.avi";
    touch(f, tooLong);
    // This directory and the dangling link below carry valid recording names but are not in recs:
    // a matching name alone must not get an entry listed.
    mkdir(uiPath(f + "/2015-01-02-03h-04m-05s_c2_normal.avi").c_str(), 0755);  // a directory
    symlink("nowhere", uiPath(f + "/2016-01-02-03h-04m-05s_c2_normal.avi").c_str());
    std::vector<std::string> got;
    ASSERT_TRUE(listRecordings(f, got));
    EXPECT_EQ(got, lsOrder(f, recs));
    // Two empty lists would also compare equal above; the count proves that every expected
    // recording was really on the card and listed.
    EXPECT_EQ(got.size(), recs.size());

    std::vector<std::string> none;
    // A folder that cannot be opened is reported by the return value and adds nothing to the list.
    EXPECT_FALSE(listRecordings("/mnt/SD0/nothing", none));
    EXPECT_TRUE(none.empty());
}

TEST_F(Listing, AllSortsByBaseNameAndTheEventWindowIsInclusive) {
    touch("/mnt/SD0/normal", "2014-01-02-03h-04m-05s_c2_normal.avi");
    touch("/mnt/SD0/myfolder", "2014-01-02-03h-04m-05s_c2_mynormal.avi");
    touch("/mnt/SD0/event", "2014-01-02-03h-04m-05s_c2_event.avi");
    touch("/mnt/SD0/parking", "2013-01-02-03h-04m-05s_c1_parking.avi");
    touch("/mnt/SD0/camcorder", "2015-01-02-03h-04m-05s_c1_manual.avi");
    std::vector<std::string> all = listAllRecordings();
    // Three names share one start time, so the kind decides: "event", "mynormal", "normal".
    // Sorting by full path would put the camcorder folder first, although its recording is the
    // newest.
    EXPECT_EQ(
        all, (std::vector<std::string>{"/mnt/SD0/parking/2013-01-02-03h-04m-05s_c1_parking.avi",
                                       "/mnt/SD0/event/2014-01-02-03h-04m-05s_c2_event.avi",
                                       "/mnt/SD0/myfolder/2014-01-02-03h-04m-05s_c2_mynormal.avi",
                                       "/mnt/SD0/normal/2014-01-02-03h-04m-05s_c2_normal.avi",
                                       "/mnt/SD0/camcorder/2015-01-02-03h-04m-05s_c1_manual.avi"}));

    const char* events[] = {
        "2014-05-01-10h-00m-00s_c1_event.avi", "2014-05-01-10h-00m-01s_c2_event.avi",
        "2014-05-01-10h-00m-02s_c1_event.avi", "2014-05-01-10h-00m-03s_c1_event.avi"};
    for (const char* e : events) touch("/mnt/SD0/event", e);
    time_t t1, t2;
    // The window runs from the second to the third of four recordings one second apart. The outer
    // two lie just outside it, and so does the January recording already in this folder.
    ASSERT_TRUE(getRecordingTime(events[1], &t1));
    ASSERT_TRUE(getRecordingTime(events[2], &t2));
    std::vector<std::string> got;
    listRecordings("/mnt/SD0/event", got, &t1, &t2);
    EXPECT_EQ(got, (std::vector<std::string>{std::string("/mnt/SD0/event/") + events[1],
                                             std::string("/mnt/SD0/event/") + events[2]}));
    got.clear();
    // With both ends on the same second the window still holds the recording that starts then.
    listRecordings("/mnt/SD0/event", got, &t1, &t1);
    EXPECT_EQ(got.size(), 1u);
    got.clear();
    listRecordings("/mnt/SD0/event", got, &t2, &t1);  // from > to
    EXPECT_TRUE(got.empty());
}

TEST(Paging, OpensOnTheLastPageAndWrapsBothWays) {
    struct Case {
        int n, start, page;
        // The cases follow from four items a page: nine items open at (9 - 1) / 4 * 4 = 8, which
        // is page 3 of 3, while four still fit on one page. No items give page 0, not page 1.
        std::string label;
    } open[] = {{1, 0, 1, "1/1"}, {4, 0, 1, "1/1"}, {5, 4, 2, "2/2"},
                {8, 4, 2, "2/2"}, {9, 8, 3, "3/3"}, {0, 0, 0, "0/0"}};
    for (const Case& c : open) {
        Paging p;
        p.openLast(c.n);
        EXPECT_EQ(p.pageStart, c.start) << c.n;
        EXPECT_EQ(p.currentPage, c.page) << c.n;
        EXPECT_EQ(p.label(), c.label) << c.n;
    }
    Paging p;
    p.openLast(5);
    ASSERT_TRUE(p.next());  // 2/2 wraps to the first page
    EXPECT_EQ(p.label(), "1/2");
    ASSERT_TRUE(p.prev());  // and back to the last
    EXPECT_EQ(p.label(), "2/2");
    // Nine: three steps forward from page 1 visit 2, 3 and come back to 1.
    p.openLast(9);
    // Wraps from 3/3 to page 1, the starting point for the three steps recorded below.
    p.next();
    std::vector<int> pages;
    for (int i = 0; i < 3; i++) {
        p.next();
        pages.push_back(p.currentPage);
    }
    EXPECT_EQ(pages, (std::vector<int>{2, 3, 1}));
    // Starts again on page 3, so the steps back give 2 and 1 and then wrap to 3.
    p.openLast(9);
    pages.clear();
    for (int i = 0; i < 3; i++) {
        p.prev();
        pages.push_back(p.currentPage);
    }
    EXPECT_EQ(pages, (std::vector<int>{2, 1, 3}));
    Paging empty;
    // With no items there is no page to turn to, so both directions report false.
    EXPECT_FALSE(empty.next());
    EXPECT_FALSE(empty.prev());
}
