// boardd: the simulated board's peripherals daemon.
//   boardd [--root DIR] [--scenario FILE] [--seconds N] [--clock-factor F] [--gps-epoch T]
//          [--seed N] [--micom-paced 0|1] [--ui dashui|peer|upgrader]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boardd.h"

namespace {

// Set by the signal handler: a lock-free atomic, so also safe to read from other threads.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");
void on_signal(int) {
    // Storing the flag is all that is done here, as little else is allowed in a signal handler;
    // run() gets its address and ends with "stopped".
    g_stop = 1;
}

int usage() {
    fprintf(stderr,
            "usage: boardd [--root DIR] [--scenario FILE] [--seconds N] [--clock-factor F] "
            "[--gps-epoch UNIXTIME] [--seed N] [--micom-paced 0|1] [--ui NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    zr::board::BoarddOptions opt;
    const char* env_root = getenv("BOARD_ROOT");
    // Read before the arguments, so that --root overrides it.
    if (env_root) opt.root = env_root;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Each option takes a value, so a lone last word is a usage error, whatever it is.
        if (i + 1 >= argc) return usage();
        const char* v = argv[++i];
        char* end = nullptr;
        if (a == "--root") {
            opt.root = v;
        } else if (a == "--scenario") {
            std::string err;
            if (!zr::board::load_scenario(v, &opt.scenario, &err)) {
                fprintf(stderr, "boardd: %s\n", err.c_str());
                return 2;
            }
        } else if (a == "--seconds") {
            double s = strtod(v, &end);
            // *end catches trailing text such as "10s"; the negated comparison also turns away
            // NaN, which s <= 0 would let through. 2.5 gives an end of 2500 ms.
            if (*end || !(s > 0)) return usage();
            opt.end_ms = int64_t(s * 1000);
        } else if (a == "--clock-factor") {
            opt.clock_factor = strtod(v, &end);
            if (*end || !(opt.clock_factor > 0) || opt.clock_factor > 1000) return usage();
        } else if (a == "--gps-epoch") {
            opt.gps_epoch = time_t(strtoll(v, &end, 10));
            // Zero is refused because in the options it means the host's clock.
            if (*end || opt.gps_epoch <= 0) return usage();
        } else if (a == "--micom-paced") {
            // Any value but "0" turns pacing on.
            opt.micom_paced = strcmp(v, "0") != 0;
        } else if (a == "--ui") {
            // Other names are accepted and leave dashui false, among them peer and upgrader.
            opt.dashui = strcmp(v, "dashui") == 0;
        } else if (a == "--seed") {
            opt.seed = uint32_t(strtoul(v, &end, 10));
            if (*end) return usage();
        } else {
            return usage();
        }
    }
    if (opt.root.empty()) {
        fprintf(stderr,
                "boardd: no board root (--root DIR or BOARD_ROOT; make one with board/mkroot)\n");
        return 2;
    }
    while (opt.root.size() > 1 && opt.root.back() == '/') opt.root.pop_back();

    struct sigaction sa;
    // Zero flags leave SA_RESTART off, so a signal can interrupt a blocking call with EINTR and
    // the stop flag gets noticed sooner.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A FIFO reader that goes away must show up as EPIPE in EventFifo::write, not kill the daemon.
    signal(SIGPIPE, SIG_IGN);

    // opt is moved from here on and must not be read again.
    zr::board::Boardd board(std::move(opt));
    std::string err;
    if (!board.start(&err)) {
        fprintf(stderr, "boardd: %s\n", err.c_str());
        return 1;
    }
    std::string why = board.run(&g_stop);
    printf("boardd: ended (%s)\n", why.c_str());
    // Every reason for ending exits with 0, so a caller tells power-off from reset by the printed
    // word; 1 means start() failed and 2 bad arguments or scenario.
    return 0;
}
