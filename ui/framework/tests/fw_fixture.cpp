/*
 * Gives the tests a running framework without hardware, and ways to look at what it draws. Setting
 * up goes in a fixed order: a board root, a temporary directory, an install directory that becomes
 * the working directory, then mmsInit, which finds its configuration relative to it. Drawing is
 * checked by reading the file behind the simulated framebuffer, whose pixels are widened to ARGB
 * for PNG files and comparisons. Touches are handed to the input manager directly on the caller's
 * thread.
 */
#include "fw_fixture.h"

#include <dirent.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_path.h"

namespace fwtest {

// This changes the working directory of the whole process. The two folders are links, so a write
// through them would land in the source or build tree.
std::string enterInstallDir() {
    std::string inst = zr::testing::make_temp_dir("fwinst");
    std::string etc = zr::testing::source_dir() + "/etc";
    std::string share = zr::testing::build_dir() + "/ui/assets/share";
    // The chain stops at the first step that fails. ADD_FAILURE only records it, so the path is
    // returned even then.
    if (symlink(etc.c_str(), (inst + "/etc").c_str()) != 0 ||
        symlink(share.c_str(), (inst + "/share").c_str()) != 0 || chdir(inst.c_str()) != 0)
        ADD_FAILURE() << "cannot make an install directory in " << inst;
    return inst;
}

std::string startFramework(unsigned int flags) {
    zr::testing::make_board_root("fw");
    std::string dir = zr::testing::make_temp_dir("fwtest");
    enterInstallDir();
    char* argv[] = {const_cast<char*>("fwtest"), nullptr};
    // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a
    // value; a failed start is recorded and the test goes on.
    EXPECT_TRUE(mmsInit(flags, 1, argv, "./etc/diskorc_arm.xml", "fwtest", ""));
    return dir;
}

void ownScriptFolder() {
    std::string real = zr::testing::build_dir() + "/ui/assets/share";
    // This works on the current directory, so enterInstallDir has to come first. unlink removes
    // just the link, and the generated tree behind it stays as it is.
    unlink("share");
    mkdir("share", 0755);
    DIR* d = opendir(real.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The script folder is left out here because it becomes a real directory below, with one
        // link per file. A test can then replace a single file without changing the build tree.
        if (n == "." || n == ".." || n == "script") continue;
        symlink((real + "/" + n).c_str(), ("share/" + n).c_str());
    }
    closedir(d);
    mkdir("share/script", 0755);
    d = opendir((real + "/script").c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            symlink((real + "/script/" + n).c_str(), ("share/script/" + n).c_str());
    }
    closedir(d);
}

std::string writeFile(const std::string& dir, const std::string& name, const std::string& text) {
    std::string p = dir + "/" + name;
    zr::testing::write_file(p, text);
    return p;
}

void writePng(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& px) {
    std::vector<uint32_t> buf(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) buf[static_cast<size_t>(y) * w + x] = px(x, y);
    png_image img;
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    // A pixel 0xAARRGGBB lies in memory as B, G, R, A on a little-endian machine, which is what
    // this format describes.
    img.format = PNG_FORMAT_BGRA;
    ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, buf.data(), 0, nullptr));
}

std::vector<uint32_t> readPng(const std::string& path, int& w, int& h) {
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    // If the header cannot be read, w and h keep the caller's values.
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    // The format is set after the header is read, which makes libpng convert whatever the file
    // holds to these four channels.
    img.format = PNG_FORMAT_BGRA;
    w = static_cast<int>(img.width);
    h = static_cast<int>(img.height);
    std::vector<uint32_t> buf(static_cast<size_t>(w) * h);
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) return {};
    return buf;
}

ImageDifference compareImages(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    ImageDifference d;
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        int worst = 0;
        // The shifts are 0, 8 and 16, so alpha is ignored. Pixels 0xFF102030 and 0x00102049 differ
        // by 25 in blue, so the worst is 25 and the pixel counts as off; a difference of 24 would
        // not.
        for (int s = 0; s < 24; s += 8)
            worst = std::max(worst, std::abs(int((a[i] >> s) & 255) - int((b[i] >> s) & 255)));
        sum += worst;
        if (worst > 24) d.off++;
    }
    d.mean = a.empty() ? 0 : sum / a.size();
    return d;
}

std::vector<uint16_t> fbLayer() {
    std::string mem = zr::testing::read_file(board_path("/run/fb0"));
    std::vector<uint16_t> out(800 * 480);
    // The GUI's pixels start at byte 1536000 and take 768000 bytes. If the file is shorter than
    // expected, the result stays all zero, which is a black picture.
    if (mem.size() >= 3072000) memcpy(out.data(), mem.data() + 1536000, 800 * 480 * 2);
    return out;
}

std::vector<uint32_t> layerArgb() {
    std::vector<uint16_t> l = fbLayer();
    std::vector<uint32_t> out(l.size());
    for (size_t i = 0; i < l.size(); i++) {
        uint32_t r = (l[i] >> 11) & 31, g = (l[i] >> 5) & 63, b = l[i] & 31;
        // The top bits are repeated in the freed low bits so that full brightness stays full: 31
        // becomes 248 | 7 = 255, and 0 stays 0.
        r = (r << 3) | (r >> 2);
        g = (g << 2) | (g >> 4);
        b = (b << 3) | (b >> 2);
        out[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
    return out;
}

void saveLayerPng(const std::string& path) {
    std::vector<uint32_t> px = layerArgb();
    writePng(path, 800, 480, [&](int x, int y) { return px[static_cast<size_t>(y) * 800 + x]; });
}

void pointer(MMSInputEventType type, int x, int y) {
    MMSInputEvent ev;
    ev.type = type;
    ev.posx = static_cast<int16_t>(x);
    ev.posy = static_cast<int16_t>(y);
    ev.key = 0;
    // The event is handled within this call, so callbacks it triggers directly have run when the
    // function returns.
    getInputManager()->handleInput(&ev);
}

bool waitFor(const std::function<bool()>& cond, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last check after the deadline catches a condition that came true during the final sleep,
    // and makes a wait of 0 ms test it once.
    return cond();
}

}  // namespace fwtest
