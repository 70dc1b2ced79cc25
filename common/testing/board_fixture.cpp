#include "board_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

std::string make_temp_dir(const std::string& tag) {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr-" + tag + "-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed for " + templ);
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
