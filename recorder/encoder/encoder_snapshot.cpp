#include "encoder/encoder_snapshot.h"

#include <atomic>

namespace {
std::atomic<int> g_busy{0};

// The capture step of a snapshot: not part of this system, so never done.
int snapshot_capture(int, int) {
    return 0;
}
}  // namespace

int snapshot_request(int source, int arg) {
    g_busy = 1;
    if (snapshot_capture(source, arg)) g_busy = 0;
    return 0;
}

int snapshot_is_busy(void) {
    return g_busy;
}
