// ui_shot: renders the UI's shots into PNG files, for review and the contact sheet.
//   ui_shot OUTDIR [THEME/NAME...]
// Run in an install directory (etc/, share/) with BOARD_ROOT set. Writes OUTDIR/THEME/NAME.png
// for the shots given, else for every shot of both themes.
#include <sys/stat.h>

#include <cstdio>

#include "board_path.h"
#include "shots.h"

int main(int argc, char** argv) {
    platform_init(argv[0]);
    if (argc < 2) {
        fprintf(stderr, "usage: ui_shot OUTDIR [THEME/NAME...]\n");
        return 2;
    }
    std::string out = argv[1];
    if (!shots::start()) return 1;
    std::vector<std::pair<std::string, std::string>> todo;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        size_t slash = a.find('/');
        if (slash == std::string::npos) {
            fprintf(stderr, "ui_shot: %s is not THEME/NAME\n", a.c_str());
            return 2;
        }
        todo.emplace_back(a.substr(0, slash), a.substr(slash + 1));
    }
    if (todo.empty())
        for (const std::string& t : shots::themes())
            for (const std::string& n : shots::names(t)) todo.emplace_back(t, n);
    int failed = 0;
    for (const auto& [theme, name] : todo) {
        mkdir(out.c_str(), 0755);
        mkdir((out + "/" + theme).c_str(), 0755);
        std::string error;
        if (!shots::render(theme, name, out + "/" + theme + "/" + name + ".png", error)) {
            fprintf(stderr, "ui_shot: %s/%s: %s\n", theme.c_str(), name.c_str(), error.c_str());
            failed++;
        }
    }
    return failed ? 1 : 0;
}
