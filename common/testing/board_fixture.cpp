#include "board_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef ZR_SOURCE_DIR_DEFAULT
#define ZR_SOURCE_DIR_DEFAULT "."
#endif
#ifndef ZR_BUILD_DIR_DEFAULT
#define ZR_BUILD_DIR_DEFAULT "."
#endif

namespace zr::testing {

std::string source_dir() {
    const char* s = getenv("ZR_SOURCE_DIR");
    return s && *s ? s : ZR_SOURCE_DIR_DEFAULT;
}

std::string build_dir() {
    const char* s = getenv("ZR_BUILD_DIR");
    return s && *s ? s : ZR_BUILD_DIR_DEFAULT;
}

namespace {
// A test's directories go when its process ends (a test is one process), or a CI machine fills
// its disk with board roots; ZR_KEEP_TMP=1 keeps them for a look. Only the process that made a
// directory removes it: a forked child that exits must not take its parent's root away.
std::mutex tempMutex;
std::vector<std::string> tempDirs;
pid_t tempOwner = 0;

void removeTempDirs() {
    if (getpid() != tempOwner) return;
    std::lock_guard<std::mutex> lock(tempMutex);
    for (const std::string& d : tempDirs) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
    tempDirs.clear();
}
}  // namespace

std::string make_temp_dir(const std::string& tag) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr-" + tag + "-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed for " + templ);
    const char* keep = getenv("ZR_KEEP_TMP");
    if (!(keep && *keep == '1')) {
        std::lock_guard<std::mutex> lock(tempMutex);
        if (tempOwner != getpid()) {
            tempOwner = getpid();
            tempDirs.clear();
            atexit(removeTempDirs);
        }
        tempDirs.push_back(templ);
    }
    return templ;
}

std::string make_board_root(const std::string& tag) {
    std::string root = make_temp_dir(tag);
    std::string cmd = "'" + source_dir() + "/board/mkroot' '" + root + "' >/dev/null";
    int st = std::system(cmd.c_str());
    if (st != 0) throw std::runtime_error("board/mkroot failed: " + cmd);
    setenv("BOARD_ROOT", root.c_str(), 1);
    return root;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

}  // namespace zr::testing
