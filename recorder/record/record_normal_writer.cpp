// The normal writer: the continuous drive-mode recording as a chain of files of about a minute,
// with the ring of writer states that lets an event cut the current file back.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "clock.h"
#include "record/record_writer.h"
#include "system/system_log.h"
#include "system/system_malloc.h"

// Keeps the single normal writer and a ring of file positions, one saved after each front frame
// written. Opening, writing and closing take the writer's lock, which also covers their use of the
// ring. When an event takes over, the event writer publishes its first front frame's time as the
// target; the close then looks up the newest older snapshot and cuts the file back to it.
#define SRC "record/record.write_avi1"

namespace {

write_avi* g_normal;
resize_snapshot g_ring[RESIZE_RING_SLOTS];
int g_ring_index;
std::atomic<int64_t> g_target{0};
std::atomic<bool> g_target_set{false};

}  // namespace

int init_normal_writer(void) {
    if (g_normal) return 1;
    void* mem = ZRA_MALLOC(sizeof(write_avi));
    if (!mem) return 0;
    g_normal = new (mem) write_avi();
    resize_ring_reset();
    g_normal->split_interval = WRITER_SPLIT_INTERVAL;
    snprintf(g_normal->folder, sizeof g_normal->folder, "%s/%s", "/mnt/SD0", "normal");
    return 1;
}

write_avi* normal_writer(void) {
    return g_normal;
}

void normal_writer_set_split_interval(int seconds) {
    if (g_normal) g_normal->split_interval = seconds;
}

int normal_writer_open_cb(void) {
    write_avi* w = g_normal;
    if (!w) return 0;
    std::lock_guard<std::mutex> lk(w->lock);
    printf("%s::%d >>MSG_OPEN_AVI1\n", SRC, __LINE__);
    if (w->open) return 0;
    resize_ring_reset();
    resize_clear_target();
    int rc = writer_open_files(w);
    w->open = 1;  // a file that could not be created is tried again at the next key frame
    return rc;
}

int normal_writer_close_cb(void) {
    write_avi* w = g_normal;
    if (!w) return 0;
    std::lock_guard<std::mutex> lk(w->lock);
    printf("%s::%d >>MSG_CLOSE_AVI\n", SRC, __LINE__);
    if (!w->open) return 0;
    // Cleared before the close, which can wait up to a second for a target, so units arriving
    // meanwhile return without blocking on the lock.
    w->open = 0;
    writer_close_file(w);
    w->front_started = 0;
    return 1;
}

int normal_writer_write_cb(const uint8_t* header, const uint8_t* unit) {
    return writer_write_unit(g_normal, header, unit);
}

void resize_ring_reset(void) {
    memset(g_ring, 0, sizeof g_ring);
    g_ring_index = 0;
}

void resize_snapshot_save(const write_avi* w, int64_t t) {
    resize_snapshot& s = g_ring[g_ring_index];
    const avi_t* a = w->avi;
    s.t = t;
    // The ring is not reset at a split, so slots can describe the previous file; the close
    // compares generations before it cuts.
    s.generation = w->generation;
    s.counts.pos = a->pos, s.counts.n_idx = a->n_idx;
    for (int n = 0; n < 2; n++)
        s.counts.frames[n] = a->video[n].frames, s.counts.start[n] = a->video[n].start;
    s.counts.audio_bytes = a->audio.bytes, s.counts.audio_chunks = a->audio.chunks;
    s.counts.data_chunks = a->data.chunks;
    s.counts.last_pos = a->last_pos, s.counts.last_len = a->last_len;
    // Stays 0 until the rear camera has a frame in this file; the close then clears that camera's
    // times.
    s.last1 = w->cam[1].written;
    g_ring_index = (g_ring_index + 1) % RESIZE_RING_SLOTS;
}

void resize_set_target(int64_t t) {
    // The value goes in before the flag, so a reader that sees the flag also sees the time.
    g_target.store(t);
    g_target_set.store(true);
}
void resize_clear_target(void) {
    g_target_set.store(false);
    g_target.store(0);
}

bool resize_snapshot_find(resize_snapshot* out) {
    // The event writer sets the target on the event file's first front frame.
    int64_t until = platform_monotonic_ms() + 1000;
    // On timeout the target stays 0, no slot is below it, and the file is left uncut.
    while (!g_target_set.load() && platform_monotonic_ms() < until) {
        platform_sleep_ms(1);
    }
    int64_t target = g_target.load();
    bool found = false;
    int newest = (g_ring_index + RESIZE_RING_SLOTS - 1) % RESIZE_RING_SLOTS;
    for (int k = 0; k < RESIZE_RING_SLOTS && !found; k++) {
        int slot = (newest - k + RESIZE_RING_SLOTS) % RESIZE_RING_SLOTS;
        const resize_snapshot& s = g_ring[slot];
        if (k == 0)
            printf("[%3d][%3d](%lld)(%lld)\n", slot, g_ring_index, (long long)s.t,
                   (long long)target);
        // With frames at 1000, 1033 and 1066 and target 1050, 1066 is passed over and 1033 taken.
        // An unused slot has time 0 and also matches, which the close reads as nothing to keep.
        if (s.t < target) {
            printf(GREEN "[%3d][%3d](%lld)(%lld)(%d)\n" RESET, slot, g_ring_index, (long long)s.t,
                   (long long)target, (int)(g_ring[newest].t - s.t));
            *out = s;
            found = true;
        }
    }
    resize_clear_target();
    return found;
}
