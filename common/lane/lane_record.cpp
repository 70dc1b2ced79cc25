/*
 * A lock-free hand-over: the writer makes the sequence word odd, copies, then makes it even; a
 * reader keeps its copy only if that word was even and unchanged around it.
 */
#include "lane_record.h"

#include <sched.h>

#include <cstring>

void lane_record_publish(volatile lanefind_shm* shm, const lanefind_shm& rec) {
    if (!shm) return;
    lanefind_shm* p = const_cast<lanefind_shm*>(shm);
    // Sets 4 to 5, but keeps a 5 left by an interrupted copy, so s + 1 is even either way.
    int32_t s = __atomic_load_n(&p->seq, __ATOMIC_RELAXED) | 1;
    __atomic_store_n(&p->seq, s, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    lanefind_shm copy = rec;
    // The memcpy overwrites seq too, so it must carry the odd mark.
    copy.seq = s;
    memcpy(p, &copy, sizeof copy);
    __atomic_store_n(&p->seq, s + 1, __ATOMIC_RELEASE);
}

bool lane_record_read(const volatile lanefind_shm* shm, lanefind_shm* out) {
    if (!shm) return false;
    const lanefind_shm* p = const_cast<const lanefind_shm*>(shm);
    for (int tries = 0; tries < 1000; tries++) {
        int32_t a = __atomic_load_n(&p->seq, __ATOMIC_ACQUIRE);
        if (a & 1) {
            // The writer is mid-copy (a few microseconds): let it run.
            if (tries % 16 == 15) sched_yield();
            continue;
        }
        memcpy(out, p, sizeof *out);
        // Keeps the copy's reads ahead of the second look at seq.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (__atomic_load_n(&p->seq, __ATOMIC_RELAXED) == a) return true;
    }
    return false;
}
