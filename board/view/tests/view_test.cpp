/*
 * Tests the LCD viewer from its coordinate arithmetic up to the finished program. A synthetic
 * screen whose colours encode positions is turned into a panel image and written as run/lcd, so a
 * wrong turn, shift or channel order shows up as a wrong pixel. TouchReader stands at the other
 * end of the touch FIFO and compares the records with those built by press and kRelease. The
 * window tests use SDL's dummy video driver, chosen through the environment before SDL starts, so
 * they need no display.
 */
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "display/soc/soc_pixels.h"
#include "view_map.h"
#include "view_touch.h"
#include "viewer.h"

extern char** environ;

namespace {

using zr::board::view::Fit;
using zr::board::view::SCREEN_H;
using zr::board::view::SCREEN_W;
using zr::soc::Image;

// A landscape screen whose every pixel tells where it is.
uint8_t chan(int x, int y, int c) {
    // Red and green hold the low bytes of x and y, and blue holds their high bits, x in the lower
    // half and y in the upper. Point (799, 479) gives 31, 223 and 3 + 16 = 19.
    return static_cast<uint8_t>(c == 0 ? x : c == 1 ? y : (x >> 8) | (y >> 8) << 4);
}
Image test_screen() {
    Image s;
    s.width = SCREEN_W;
    s.height = SCREEN_H;
    s.rgb.resize(size_t{SCREEN_W} * SCREEN_H * 3);
    for (int y = 0; y < SCREEN_H; y++)
        for (int x = 0; x < SCREEN_W; x++)
            for (int c = 0; c < 3; c++) s.rgb[(size_t(y) * SCREEN_W + x) * 3 + c] = chan(x, y, c);
    return s;
}

// The panel image of `screen` as the display makes it: each plane turned by the G2D engine
// a quarter clockwise, as the multiplexer turns the GUI.
Image panel_of(const Image& screen) {
    // A quarter turn swaps the sides, so 800 x 480 becomes 480 x 800 with the same number of
    // bytes.
    Image p;
    p.width = screen.height;
    p.height = screen.width;
    p.rgb.resize(screen.rgb.size());
    std::vector<uint8_t> plane(size_t(screen.width) * screen.height), turned(plane.size());
    for (int c = 0; c < 3; c++) {
        // The turn works on one plane of single bytes, so each colour is taken out of the
        // interleaved pixels, turned, and put back at the same channel offset.
        for (size_t i = 0; i < plane.size(); i++) plane[i] = screen.rgb[i * 3 + c];
        zr::soc::transform_plane(plane.data(), screen.width, 0, 0, screen.width, screen.height,
                                 turned.data(), p.width, p.width, p.height, 0, 0,
                                 zr::soc::G2D_ROT90, 1);
        for (size_t i = 0; i < turned.size(); i++) p.rgb[i * 3 + c] = turned[i];
    }
    return p;
}

// run/lcd as the display writes it: "ZLCD", width, height, an even sequence, RGB rows.
void write_lcd(const std::string& path, const Image& img) {
    std::string d = "ZLCD";
    // Three 4-byte words in the machine's own byte order follow the 4-byte tag, so the pixels
    // start at byte 16.
    for (uint32_t v : {uint32_t(img.width), uint32_t(img.height), 2u})
        d.append(reinterpret_cast<const char*>(&v), 4);
    d.append(reinterpret_cast<const char*>(img.rgb.data()), img.rgb.size());
    zr::testing::write_file(path, d);
}

// A reader of the touch FIFO, as the GUI's input thread.
struct TouchReader {
    explicit TouchReader(const std::string& path) {
        // The result is not checked because the FIFO may exist already, as in the ViewTouch test,
        // which makes it first.
        mkfifo(path.c_str(), 0644);
        // O_NONBLOCK lets the open succeed before there is a writer, and lets take() return when
        // nothing is waiting.
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~TouchReader() {
        if (fd >= 0) close(fd);
    }
    // (type, code, value) of the records waiting.
    std::vector<std::vector<int>> take() {
        std::vector<std::vector<int>> out;
        input_event e;
        // With the FIFO empty, read gives 0 without a writer and -1 with one; both end the loop.
        // Timestamps are left out of the result because they differ from run to run.
        while (read(fd, &e, sizeof e) == ssize_t(sizeof e))
            out.push_back({e.type, e.code, e.value});
        return out;
    }
    int fd = -1;
};

// Record order matters, since the tests compare whole lists. A release carries no position, and a
// press gives its position before the contact.
const std::vector<std::vector<int>> kRelease = {
    {EV_ABS, ABS_PRESSURE, 0}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}};
std::vector<std::vector<int>> press(int x, int y) {
    return {{EV_ABS, ABS_X, x},
            {EV_ABS, ABS_Y, y},
            {EV_ABS, ABS_PRESSURE, 255},
            {EV_KEY, BTN_TOUCH, 1},
            {EV_SYN, SYN_REPORT, 0}};
}

// The cases sit on both sides of each edge. A 1000 x 480 window shows the screen 800 wide with
// bars of 100, so x = 99 is off, 100 is column 0, 899 is column 799 and 900 is off again. An 800 x
// 800 window has bars of 160 above and below.
TEST(ViewMap, WindowPointsBecomeScreenCoordinates) {
    struct Case {
        int win_w, win_h, wx, wy;
        bool on;
        int sx, sy;
    } cases[] = {
        {800, 480, 0, 0, true, 0, 0},         {800, 480, 799, 479, true, 799, 479},
        {800, 480, 400, 240, true, 400, 240}, {1600, 960, 1599, 959, true, 799, 479},
        {400, 240, 1, 1, true, 2, 2},      // a smaller window: each point covers two
        {1000, 480, 99, 10, false, 0, 0},  // bars left and right of a wider window
        {1000, 480, 100, 10, true, 0, 10},    {1000, 480, 899, 479, true, 799, 479},
        {1000, 480, 900, 0, false, 0, 0},     {800, 800, 10, 159, false, 0, 0},  // bars above
        {800, 800, 10, 160, true, 10, 0},     {800, 800, 10, 639, true, 10, 479},
        {800, 480, -1, 0, false, 0, 0},       {0, 0, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        int sx = -1, sy = -1;
        const Fit f = zr::board::view::fit_screen(c.win_w, c.win_h);
        const bool on = zr::board::view::window_to_screen(f, c.wx, c.wy, &sx, &sy);
        EXPECT_EQ(on, c.on) << c.win_w << "x" << c.win_h << " at " << c.wx << "," << c.wy;
        // Coordinates are compared only for a hit, because a miss leaves sx and sy unset.
        if (on && c.on) {
            EXPECT_EQ(sx, c.sx) << c.win_w << "x" << c.win_h << " at " << c.wx << "," << c.wy;
            EXPECT_EQ(sy, c.sy) << c.win_w << "x" << c.win_h << " at " << c.wx << "," << c.wy;
        }
    }
}

TEST(ViewMap, PanelTurnsBackIntoTheScreenTheUiDrew) {
    const Image screen = test_screen();
    const Image panel = panel_of(screen);
    // These stop the test on a mismatch, as the pixel index below relies on the panel's width.
    ASSERT_EQ(panel.width, zr::soc::PANEL_W);
    ASSERT_EQ(panel.height, zr::soc::PANEL_H);
    // The screen's top left corner is the panel's top right one.
    EXPECT_EQ(panel.rgb[(zr::soc::PANEL_W - 1) * 3 + 0], 0);
    // A turn the other way would put the screen's bottom right pixel here, with red 31 and green
    // 223.
    EXPECT_EQ(panel.rgb[(zr::soc::PANEL_W - 1) * 3 + 1], 0);

    Image back;
    // The whole image must survive the round trip, which also covers the blue channel and the
    // pixels away from the corner.
    zr::board::view::panel_to_screen(panel, &back);
    EXPECT_EQ(back.width, SCREEN_W);
    EXPECT_EQ(back.height, SCREEN_H);
    EXPECT_TRUE(back.rgb == screen.rgb);

    // The copy still claims the full width and height while holding only 10 bytes. back holds a
    // good image from before, so the checks also show that it is emptied.
    Image bad = panel;
    bad.rgb.resize(10);  // a short image gives nothing rather than a wild read
    zr::board::view::panel_to_screen(bad, &back);
    EXPECT_EQ(back.width, 0);
    EXPECT_TRUE(back.rgb.empty());
}

TEST(ViewTouch, SendsTheScenarioTapsRecordsWhileHeld) {
    const std::string fifo = zr::testing::make_temp_dir("view-touch") + "/event0";
    // Made before the FIFO exists, so the same object must start working once the FIFO and its
    // reader appear.
    zr::board::view::ViewTouch touch(fifo);
    // No FIFO yet, then a FIFO nobody reads: dropped at once, never blocking.
    EXPECT_FALSE(touch.press(10, 20));
    EXPECT_FALSE(touch.release());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A dropped press still counts as held, so the release after it is tried as well and fails for
    // want of a reader.
    EXPECT_FALSE(touch.press(10, 20));
    EXPECT_FALSE(touch.release());

    TouchReader reader(fifo);
    ASSERT_GE(reader.fd, 0);
    EXPECT_TRUE(touch.press(799, 479));
    EXPECT_TRUE(touch.pressed());
    EXPECT_EQ(reader.take(), press(799, 479));
    EXPECT_TRUE(touch.release());
    // The list read next must hold a single release, which shows that this second call wrote
    // nothing.
    EXPECT_FALSE(touch.release());  // nothing held
    EXPECT_EQ(reader.take(), kRelease);
}

struct ViewerRoot {
    ViewerRoot() {
        root = zr::testing::make_temp_dir("view");
        // mkdir makes one level at a time, so the parents come first.
        mkdir((root + "/run").c_str(), 0755);
        mkdir((root + "/dev").c_str(), 0755);
        mkdir((root + "/dev/input").c_str(), 0755);
        write_lcd(root + "/run/lcd", panel_of(screen));
    }
    std::string root;
    // Member initialisers run before the constructor's body, so the screen is filled when the body
    // writes it to run/lcd.
    Image screen = test_screen();
};

// What the window shows at a window point (the window is as large as the screen).
std::vector<uint8_t> shown(SDL_Renderer* r, int x, int y) {
    uint8_t px[4] = {};
    SDL_Rect at{x, y, 1, 1};
    // Three bytes per pixel are read into a buffer of four; for a single row the pitch only has to
    // be large enough.
    EXPECT_EQ(SDL_RenderReadPixels(r, &at, SDL_PIXELFORMAT_RGB24, px, 4), 0) << SDL_GetError();
    return {px[0], px[1], px[2]};
}
std::vector<uint8_t> drawn(const Image& s, int x, int y) {
    const uint8_t* p = &s.rgb[(size_t(y) * s.width + x) * 3];
    return {p[0], p[1], p[2]};
}

void click(int x, int y, Uint32 type) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

TEST(Viewer, ShowsTheScreenUprightAndClicksTouchIt) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ViewerRoot f;
    TouchReader reader(f.root + "/dev/input/event0");
    // Held by pointer so the test can destroy the viewer while the reader is still open and can
    // see what the destructor writes.
    auto viewer = std::make_unique<zr::board::view::Viewer>(f.root + "/run/lcd",
                                                            f.root + "/dev/input/event0");
    zr::board::view::Viewer& v = *viewer;
    std::string error;
    ASSERT_TRUE(v.open("test", &error)) << error;
    ASSERT_TRUE(v.step());
    EXPECT_EQ(v.images_shown(), 1);
    // The four corners catch a wrong turn or mirroring, and the inner point catches a shift.
    // Window and screen have the same size, so no scaling blurs the colours.
    for (auto [x, y] : {std::pair{0, 0}, {799, 0}, {0, 479}, {799, 479}, {321, 123}})
        EXPECT_EQ(shown(v.renderer(), x, y), drawn(f.screen, x, y)) << x << "," << y;

    click(700, 50, SDL_MOUSEBUTTONDOWN);
    ASSERT_TRUE(v.step());
    EXPECT_EQ(reader.take(), press(700, 50));
    click(700, 50, SDL_MOUSEBUTTONUP);
    ASSERT_TRUE(v.step());
    EXPECT_EQ(reader.take(), kRelease);

    // Closing with the button still down lifts the finger.
    click(5, 6, SDL_MOUSEBUTTONDOWN);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Queued behind the click, so the same step handles the press first and then returns false.
    SDL_PushEvent(&quit);
    EXPECT_FALSE(v.step());
    viewer.reset();
    auto lifted = press(5, 6);
    lifted.insert(lifted.end(), kRelease.begin(), kRelease.end());
    EXPECT_EQ(reader.take(), lifted);
}

// Neither run nor dev/input exists under this root, so both the image and the touch panel are
// missing; step must still return true.
TEST(Viewer, WithoutAnImageTheWindowStaysBlackAndWaits) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    const std::string root = zr::testing::make_temp_dir("view-empty");
    zr::board::view::Viewer v(root + "/run/lcd", root + "/dev/input/event0");
    std::string error;
    ASSERT_TRUE(v.open("test", &error)) << error;
    click(100, 100, SDL_MOUSEBUTTONDOWN);  // no panel: logged and dropped
    ASSERT_TRUE(v.step());
    EXPECT_EQ(v.images_shown(), 0);
    EXPECT_EQ(shown(v.renderer(), 400, 240), (std::vector<uint8_t>{0, 0, 0}));
}

// The program itself: opens its window on a fixture, shows the image, and a SIGTERM (what
// board/run sends at the end) closes it cleanly.
TEST(Viewer, ProgramShowsTheImageAndEndsOnTerm) {
    ViewerRoot f;
    const std::string prog = zr::testing::build_dir() + "/board/lcd_view";
    const std::string log = f.root + "/view.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 2 is the program's stderr, where it reports its progress; the test follows it
    // through this file.
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::vector<std::string> args = {prog, "--root", f.root};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0) << prog;
    posix_spawn_file_actions_destroy(&fa);

    const std::string want = "lcd_view: showing " + f.root + "/run/lcd (800x480)";
    // Polls for up to 20 s and goes on as soon as the line appears, so a quick start costs little
    // time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (zr::testing::read_file(log).find(want) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Not an assertion that ends the test: the program must still be stopped and waited for when
    // the line never came.
    EXPECT_NE(zr::testing::read_file(log).find(want), std::string::npos)
        << zr::testing::read_file(log);
    // SDL turns SIGTERM into a quit event, so the program leaves its loop and returns 0 instead of
    // dying from the signal.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                               << zr::testing::read_file(log);
    EXPECT_NE(zr::testing::read_file(log).find("lcd_view: window closed"), std::string::npos);
}

}  // namespace
