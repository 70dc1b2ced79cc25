/*
 * Keeps encoded pictures in memory and writes picture files to the card. snapshot_store_init must
 * succeed before pictures can be put or read; the put and get calls share the one store and take
 * no lock, so callers have to keep them apart. Writing a file does not touch the store: the caller
 * passes the header and picture, and the name comes from the camera and the current clock.
 */
#include "encoder/encoder_snapshot_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board_path.h"
#include "clock.h"
#include "encoder/encoder_snapshot.h"
#include "seam.h"
#include "system/system_malloc.h"

namespace {
#define SRC "encoder_snapshot_store"

// The rings lie inside the struct and take 2 * 15 * 40,960 = 1,228,800 bytes, so it is allocated
// rather than put on a stack; the still buffer is a separate block.
struct snapshot_store {
    uint8_t ring[SNAPSHOT_RINGS][SNAPSHOT_RING_SLOTS][SNAPSHOT_SLOT_SIZE];
    size_t ring_len[SNAPSHOT_RINGS][SNAPSHOT_RING_SLOTS];
    int ring_next[SNAPSHOT_RINGS];
    uint8_t* still;
    size_t still_cap, still_len;
};
snapshot_store* g_store;

// The board's wall clock (with its offset on the simulated board), as the stamps show it.
time_t system_now() {
    return platform_wall_clock().tv_sec;
}
snapshot_env default_env() {
    return snapshot_env{system_now};
}
zr::Seam<snapshot_env> g_env(default_env);

bool ring_ok(int ring) {
    return g_store && ring >= 0 && ring < SNAPSHOT_RINGS;
}

}  // namespace

int snapshot_store_init(int ratio) {
    const long size = snapshot_buffer_size(ratio);
    if (size < 0) {
        printf("[%s:%d] bad snapshot ratio %d\n", SRC, __LINE__, ratio);
        return -1;
    }
    // The old store goes only after the ratio was accepted, so a bad ratio leaves it in place,
    // while a failed allocation below leaves no store at all.
    snapshot_store_free();
    auto* s = static_cast<snapshot_store*>(ZRA_MALLOC(sizeof(snapshot_store)));
    if (!s) return -1;
    // Zeroing makes each ring start at slot 0 and gives unfilled slots and the still picture a
    // length of 0.
    memset(s, 0, sizeof *s);
    s->still = static_cast<uint8_t*>(ZRA_MALLOC(static_cast<size_t>(size)));
    if (!s->still) {
        ZRA_FREE(s);
        return -1;
    }
    s->still_cap = static_cast<size_t>(size);
    g_store = s;
    return 0;
}

// Pointers handed out by snapshot_store_slot and snapshot_store_still become invalid here.
void snapshot_store_free(void) {
    if (!g_store) return;
    ZRA_FREE(g_store->still);
    ZRA_FREE(g_store);
    g_store = nullptr;
}

// Null data is accepted with a length of 0; that still uses up a slot and records it as empty.
int snapshot_store_put(int ring, const void* data, size_t len) {
    if (!ring_ok(ring) || (!data && len) || len > SNAPSHOT_SLOT_SIZE) return -1;
    const int slot = g_store->ring_next[ring];
    if (len) memcpy(g_store->ring[ring][slot], data, len);
    g_store->ring_len[ring][slot] = len;
    // Slot 14 is followed by slot 0, so the sixteenth picture overwrites the first.
    g_store->ring_next[ring] = (slot + 1) % SNAPSHOT_RING_SLOTS;
    return slot;
}

// The pointer leads into the ring itself, so its content changes once later puts come round to
// that slot.
const uint8_t* snapshot_store_slot(int ring, int slot, size_t* len) {
    if (!ring_ok(ring) || slot < 0 || slot >= SNAPSHOT_RING_SLOTS) return nullptr;
    if (len) *len = g_store->ring_len[ring][slot];
    return g_store->ring[ring][slot];
}

int snapshot_store_next(int ring) {
    return ring_ok(ring) ? g_store->ring_next[ring] : -1;
}

// A refused picture leaves the previous one and its length as they were.
int snapshot_store_set_still(const void* data, size_t len) {
    if (!g_store || (!data && len) || len > g_store->still_cap) return -1;
    if (len) memcpy(g_store->still, data, len);
    g_store->still_len = len;
    return 0;
}

const uint8_t* snapshot_store_still(size_t* len) {
    if (!g_store) return nullptr;
    if (len) *len = g_store->still_len;
    return g_store->still;
}

// Camera 1 at t = 0 gives ch1_0000_19700101_000000_000_0_S.jpg in the snapshot folder.
bool snapshot_file_name(char* out, size_t size, int camera, time_t t) {
    struct tm tm;
    if (!out || !gmtime_r(&t, &tm)) return false;
    char name[96];
    snprintf(name, sizeof name, "/mnt/SD0/%s/ch%d_0000_%04d%02d%02d_%02d%02d%02d_000_0_S.jpg",
             "snapshot", camera, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    const std::string path = board_path(name);
    // The board path can be longer than the plain name, so the fit is checked on the result, with
    // room for the NUL; out is untouched when it is too small.
    if (path.size() >= size) return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

long snapshot_write_file(int camera, const void* header, size_t header_len, const void* data,
                         size_t len) {
    char path[512];
    if (!snapshot_file_name(path, sizeof path, camera, g_env.get().now())) return -1;
    const std::string dir = board_path("/mnt/SD0/snapshot");
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        printf("[%s:%d] mkdir error %s\n", SRC, __LINE__, dir.c_str());
        return -1;
    }
    // The name resolves to whole seconds, so a second picture of the same camera within one second
    // replaces the first.
    FILE* f = fopen(path, "wb");
    size_t ret = 0;
    if (f) {
        if (header_len) ret += fwrite(header, 1, header_len, f);
        if (len) ret += fwrite(data, 1, len, f);
        // Buffered bytes may reach the card only at the close, so a full card can show up here
        // first; zeroing the count makes the check below treat it as a failed write.
        if (fclose(f) != 0) ret = 0;
    }
    if (!f || ret != header_len + len) {
        printf("[%s:%d] Fail. write jpeg size:%d, ret size:%d\n", SRC, __LINE__, (int)len,
               (int)ret);
        if (f) unlink(path);
        return -1;
    }
    printf("[%s:%d] Success. write jpeg size:%d, header size:%d\n", SRC, __LINE__, (int)len,
           (int)header_len);
    return static_cast<long>(ret);
}

void snapshot_set_env(const snapshot_env* env) {
    g_env.set(env);
}
