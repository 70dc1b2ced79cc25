// lcd_view: the simulated board's LCD in a window, as the driver sees the screen; left clicks
// are touches on the touch panel.
//   lcd_view [--root DIR]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "boardd.h"
#include "viewer.h"

// The window system's libraries that SDL loads (GL drivers) keep allocations to the end, which
// LeakSanitizer would report as this program's and turn a clean close into a failure.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    const char* env_root = getenv("BOARD_ROOT");
    std::string root = env_root ? env_root : "";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else {
            fprintf(stderr, "usage: lcd_view [--root DIR]\n");
            return 2;
        }
    }
    if (root.empty()) {
        fprintf(stderr, "lcd_view: no board root (--root DIR or BOARD_ROOT)\n");
        return 2;
    }
    zr::board::view::Viewer v(root + "/run/lcd", root + zr::board::paths::kTouch);
    std::string error;
    if (!v.open("board LCD - " + root, &error)) {
        fprintf(stderr, "lcd_view: %s\n", error.c_str());
        return 1;
    }
    // About 30 images a second; clicks are taken between them.
    constexpr Uint32 kPeriodMs = 33;
    Uint32 next = SDL_GetTicks();
    while (v.step()) {
        next += kPeriodMs;
        const Uint32 now = SDL_GetTicks();
        if (static_cast<int32_t>(next - now) > 0)
            SDL_Delay(next - now);
        else
            next = now;  // fell behind: no catching up in a burst
    }
    fprintf(stderr, "lcd_view: window closed\n");
    return 0;
}
