// uipeer: answers the recorder's start-up handshake as the UI would, plays the scenario's
// UI actions and closes the recorder with 202 on SIGTERM/SIGINT or after --seconds.
//   uipeer [--scenario FILE] [--seconds N] [--set CODE=VALUE]...
//   uipeer --close: only sends the recorder its close (202), as the UI's power-down does.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_path.h"
#include "msg_codes.h"
#include "msgq.h"
#include "uipeer.h"

namespace {
// Set by the signal handler: a lock-free atomic, so also safe to read from other threads.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");
void on_signal(int) {
    g_stop = 1;
}
int usage() {
    fprintf(stderr, "usage: uipeer [--scenario FILE] [--seconds N] [--set CODE=VALUE]...\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    // First, so that a stop request at any point still ends with 202.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    platform_init(argv[0]);
    if (argc == 2 && strcmp(argv[1], "--close") == 0) {
        msgq_init();
        return msgq_send_code(MSG_TYPE_SYSTEM, MSG_RECORDER_CLOSE, 0, 0, "uipeer", __LINE__) ? 0
                                                                                             : 1;
    }
    zr::board::PeerOptions opt;
    opt.root = board_root();
    zr::board::settings_from_board(opt.root, &opt.settings);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        char* end = nullptr;
        if (a == "--scenario") {
            std::string err;
            if (!zr::board::load_scenario(v, &opt.scenario, &err)) {
                fprintf(stderr, "uipeer: %s\n", err.c_str());
                return 2;
            }
        } else if (a == "--seconds") {
            opt.seconds = strtod(v, &end);
            if (*end || !(opt.seconds >= 0)) return usage();
        } else if (a == "--set") {
            long code = strtol(v, &end, 10);
            if (*end != '=') return usage();
            long value = strtol(end + 1, &end, 10);
            if (*end) return usage();
            opt.overrides.push_back({int(code), int(value)});
        } else {
            return usage();
        }
    }
    return zr::board::run_ui_peer(opt, &g_stop);
}
