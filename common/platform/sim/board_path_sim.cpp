#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "board_path.h"
#include "command.h"

namespace {

std::string& root_storage() {
    // Never destroyed: threads still ask for board paths while the process exits.
    static std::string& root = *new std::string;
    return root;
}

void init_root(const char* program) {
    const char* r = getenv("BOARD_ROOT");
    if (!r || !*r) {
        fprintf(stderr,
                "%s: BOARD_ROOT is not set. This is the simulated-board build: make a board root "
                "with board/mkroot DIR (or use board/run) and set BOARD_ROOT=DIR.\n",
                program ? program : "zr");
        fflush(stderr);
        _exit(2);
    }
    std::string root(r);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    root_storage() = root;
    // The board's own tools (and the stubs for the dangerous ones) come first.
    std::string path = root + "/bin:" + root + "/sbin:" + root + "/usr/bin";
    const char* old = getenv("PATH");
    path += ":";
    path += old ? old : "/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
    // Sound goes to the board's simulated card (board/mkroot writes its ALSA configuration),
    // for this process and the aplay/arecord/amixer it runs, never to the PC's devices.
    setenv("ALSA_CONFIG_PATH", (root + "/etc/asound.conf").c_str(), 1);
    // The board's clock holds local time with no zone rules of its own: UTC for every program
    // of the simulated board, whatever the PC's zone.
    setenv("TZ", "UTC", 1);
    tzset();
}

std::once_flag once;

}  // namespace

void platform_init(const char* program) {
    std::call_once(once, init_root, program);
}

const std::string& board_root() {
    std::call_once(once, init_root, nullptr);
    return root_storage();
}

std::string board_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    return board_root() + path;
}

std::string platform_command_path() {
    (void)board_root();
    const char* p = getenv("PATH");
    return p ? p : "";
}
