/*
 * Reads the encoder's ring of audio and video units for several clients, each with its own
 * position, channel mask and catch-up state. data_queue_init maps the ring and publishes it in
 * g_queue; a client is then created, pops unit after unit and is closed. A pop waits at the newest
 * unit, repositions a client the writer has overtaken, and returns a pointer into the ring without
 * copying the payload. data_queue_push_rtsp writes a second ring in shared memory, and
 * data_queue_feed_audio joins microphone periods in pairs for the encoder. A clock of the time
 * since the last mode change limits how far back an event client starts.
 */
#include "encoder_data_queue.h"

#include <pthread.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "board_path.h"
#include "encoder/encoder_audio.h"
#include "frame_queue_layout.h"
#include "fsh.h"
#include "hal/vorel/hal_encoder.h"
#include "seam.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "system/system_malloc.h"
#include "system/system_time.h"
#include "system/system_util.h"
#include "system/system_wdt.h"

namespace {

#define SRC "encoder/encoder.data_queue"
constexpr uint32_t N = FQ_DESC_COUNT;
constexpr int kCatchUpClients = 5;
constexpr int kClockStepMs = 800;
constexpr int kClockCapMs = 50000;

// Network copy (shared memory 1234).
constexpr int kNetKey = 1234;
constexpr uint32_t kNetSize = 21171544;
// Units start at kNetStart or later and below kNetEndOffset. One that starts just below the end
// may run on into the 1 MiB before kNetCtrl, since units are not split at the wrap.
constexpr uint32_t kNetStart = 0x500000;
constexpr uint32_t kNetEndOffset = 0x1300000;
constexpr uint32_t kNetCtrl = 0x1400000;
constexpr uint32_t kNetDesc = kNetCtrl + 0x18;
static_assert(kNetDesc + N * FQ_DESC_SIZE <= kNetSize, "network descriptors fit");

uint32_t next_id(uint32_t i) {
    return i + 1 == N ? 0 : i + 1;
}
uint32_t prev_id(uint32_t i) {
    return i == 0 ? N - 1 : i - 1;
}
// Steps forward from one index to another around the ring: from N - 2 to 3 is 5. Equal indices
// give 0, so a full ring needs the extra test in read_ctrl.
uint32_t dist(uint32_t from, uint32_t to) {
    return (to + N - from) % N;
}

// One client's place in the ring. channel_mask and reset are atomic because a create or reset call
// may change them while the client's pop is running.
struct pop_queue {
    int session;
    int role;
    std::atomic<unsigned> channel_mask{0};
    std::atomic<int> reset{0};
    uint8_t force_i[DQ_CHANNELS] = {};
    uint16_t pop_qid = 0;
    uint16_t pre_buff = 0;
    int units_per_sec = 0;
    int gap = 0;
    bool fps_mismatch = false;  // the frame-rate filter's state is the client's own
    unsigned calls = 0;
    // data_queue_unit.fsh points here, so the client's next pop overwrites the header it was given
    // and a close frees it.
    uint8_t hdr[FSH_SIZE] = {};
    // Set under the clients mutex: pops in progress and a pending close.
    int busy = 0;
    bool closing = false;
};

// Snapshot of the control words.
struct ctrl {
    uint32_t push, vaild_end, loop, count;
};

// clients_mu guards the client table with its busy and closing fields. Waiting for output uses
// wait_mu, so a client blocked on the encoder does not hold up creating or closing others.
struct queue {
    uint8_t* base = nullptr;
    pop_queue* clients[DQ_MAX_CLIENTS] = {};
    int client_count = 0;
    std::mutex clients_mu;
    std::condition_variable clients_cv;  // a close waits here for the owner's pop to end
    std::mutex wait_mu;
    std::condition_variable wait_cv;
    int waiters = 0;
    uint64_t wake_gen = 0;
    int pre_seconds = 5;
    int enc_fd = -1;
};

struct extent {
    uint32_t offset, size;
};

struct net_queue {
    uint8_t* base = nullptr;
    std::mutex mu;
    extent* ext = nullptr;  // writer-private copy of the descriptors' extents
    uint32_t write_idx = kNetStart, push = 0, oldest = 0, count = 0, loop = 1;
    uint8_t seqnum[DQ_CHANNELS] = {};
    uint8_t fc[DQ_CHANNELS] = {};
};

std::atomic<queue*> g_queue{nullptr};
net_queue* g_net = nullptr;
std::atomic<int> backlog_percent{0};

void* clock_thread(void*);
unsigned no_record_manager() {
    return 0;
}
void start_clock_thread() {
    pthread_t th;
    if (pthread_create(&th, nullptr, clock_thread, nullptr) == 0) pthread_detach(th);
}
data_queue_env default_env() {
    return data_queue_env{no_record_manager, start_clock_thread};
}
zr::Seam<data_queue_env> env(default_env);

std::mutex clock_mu;
int clock_ms = 0;
unsigned last_mode = SYSTEM_MODE_NORMAL;

uint32_t load(const uint8_t* base, uint32_t off) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(base + off), __ATOMIC_ACQUIRE);
}
// Release order: a reader that loads a new push index with acquire order also sees the descriptor
// and bytes written before it.
void store(uint8_t* base, uint32_t off, uint32_t v) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(base + off), v, __ATOMIC_RELEASE);
}
FqDesc read_desc(const uint8_t* base, uint32_t desc_area, uint32_t i) {
    FqDesc d;
    const uint32_t off = desc_area + i * FQ_DESC_SIZE;
    d.vop = load(base, off);
    d.gop = load(base, off + 4);
    d.loop = load(base, off + 8);
    d.data_offset = load(base, off + 12);
    d.data_size = load(base, off + 16);
    return d;
}

// Valid units are [vaild_end, push_id). Equal indices mean an empty queue, or a full one when
// the newest descriptor has been written.
ctrl read_ctrl(const uint8_t* base) {
    ctrl c;
    c.push = load(base, FQ_PUSH_ID) % N;
    c.vaild_end = load(base, FQ_VAILD_END) % N;
    c.loop = load(base, FQ_LOOP);
    c.count = dist(c.vaild_end, c.push);
    // With push and vaild_end both 7, descriptor 6 decides: a loop of 0 means it was not written
    // yet and count stays 0, anything else makes it N.
    if (c.count == 0 && read_desc(base, FQ_DESC, prev_id(c.push)).loop != 0) c.count = N;
    return c;
}
// A reader reaches push_id only from the newest unit: there it waits, even in a full queue
// whose oldest unit sits at that index.
bool available(const ctrl& c, uint32_t i) {
    return i != c.push && dist(c.vaild_end, i) < c.count;
}

void wait_output(queue* q) {
    std::unique_lock<std::mutex> lk(q->wait_mu);
    if (q->waiters++ == 0) {
        // The first waiter blocks in the driver; the others wait for its broadcast.
        lk.unlock();
        hal_encoder_wait_output();
        lk.lock();
        // Cleared rather than counted down, so the next caller becomes the one that blocks in the
        // driver even if the woken waiters have not run yet.
        q->waiters = 0;
        q->wake_gen++;
        q->wait_cv.notify_all();
    } else {
        const uint64_t gen = q->wake_gen;
        q->wait_cv.wait(lk, [&] { return q->wake_gen != gen; });
    }
}

unsigned system_mode(void) {
    return env.get().system_mode();
}

int channel_fps(int ch, bool parking) {
    return parking ? cfg_get_parking_fps(ch) : cfg_get_record_fps(ch);
}

// Turns seconds into units with the configured rates. Two channels at 30 frames and audio in
// 2048-byte periods give 60 + 2 * 22050 / 2048 / 2 = 60 + 10 = 70 units a second; the audio is
// halved because data_queue_feed_audio joins two periods.
void pop_reset_position(queue* q, pop_queue* p) {
    const bool parking = system_mode() & SYSTEM_MODE_PARKING;
    const int n = cfg_get_channel_count();
    int u = 0;
    for (int ch = 0; ch < n; ch++) u += channel_fps(ch, parking);
    const int period = audio_rec_get_period_bytes();
    if (period > 0)
        u += (audio_rec_get_bits_per_sample() / 8 * audio_rec_get_sample_rate() / period) / 2;
    int pre = u;
    p->units_per_sec = u;
    if (p->role == DQ_ROLE_EVENT) {
        const int t = __after_changemode_get_elapse_time();
        const int P = q->pre_seconds;
        // An event client rewinds the pre-event time plus a second, or less when the mode changed
        // recently. With 70 units a second, 5 seconds and 30 frames on channel 0, t = 10 gives 70
        // * 6 + 15 = 435, t = 4 gives 210 and t = 0 gives 0.
        if (t > P + 1)
            pre = u * (P + 1) + channel_fps(0, parking) / 2;
        else
            pre = t ? u * (t - 1) : 0;
        printf("########## [%s:%s] event=> pre buffer second:%d\n", SRC, "__data_queue_pop_reset",
               P);
    }
    p->pre_buff = (uint16_t)pre;
    const ctrl c = read_ctrl(q->base);
    if (c.count < p->pre_buff) {
        printf("%s:%d >> Pop Reset :: Adjust pre_buff to gap_push_vaild :: %d => %d\n", SRC,
               __LINE__, p->pre_buff, c.count);
        p->pre_buff = (uint16_t)c.count;
    }
    // The next pop hands out the unit after pop_qid, which must not lie at or past push_id.
    const uint32_t back = p->pre_buff ? p->pre_buff : 1;
    // With push 100, a rewind of 70 sets pop_qid to 30 and the next pop looks at 31; a rewind of 0
    // counts as 1, so the next pop waits at 100. A rewind of N leaves pop_qid at push, and the
    // first unit is the one after the oldest.
    p->pop_qid = (uint16_t)((c.push + N - back % N) % N);
    printf("=== RE-INIT POP QUEUE[%d] :push:%d/loop:%d, pop:%d, pre_buff:%d(%s) ===\n", p->session,
           c.push, c.loop, p->pop_qid, p->pre_buff, cfg_get_pre_event_rec() ? "ON" : "OFF");
}

void handle_reset(queue* q, pop_queue* p) {
    if (!p->reset.load()) return;
    wait_output(q);
    pop_reset_position(q, p);
    const int n = cfg_get_channel_count();
    // Each configured channel has to start again with a vop 1 unit, since the new position may
    // fall between two of them.
    for (int ch = 0; ch < DQ_CHANNELS; ch++) p->force_i[ch] = ch < n ? 1 : 0;
    p->reset = 0;
}

// Each success must be paired with release: busy keeps data_queue_close_pop_queue from freeing the
// client.
pop_queue* acquire(queue* q, int client) {
    if (client < 0 || client >= DQ_MAX_CLIENTS) return nullptr;
    std::lock_guard<std::mutex> lk(q->clients_mu);
    pop_queue* p = q->clients[client];
    if (!p || p->closing) return nullptr;
    p->busy++;
    return p;
}
void release(queue* q, pop_queue* p) {
    std::lock_guard<std::mutex> lk(q->clients_mu);
    if (--p->busy == 0 && p->closing) q->clients_cv.notify_all();
}
bool closing(queue* q, pop_queue* p) {
    std::lock_guard<std::mutex> lk(q->clients_mu);
    return p->closing;
}

// The descriptor and header of unit i checked against the data area and copied into the
// client's header. false (with its line) for a unit to skip.
bool fetch_unit(queue* q, pop_queue* p, int client, uint32_t i, FqDesc* d) {
    *d = read_desc(q->base, FQ_DESC, i);
    if (d->data_size == 0) {
        printf(">>>>> POP error: [client:%d, pop id:%d, raw size:%ld\n", client, (int)i,
               (long)d->data_size);
        return false;
    }
    // The size is compared with what is left after the offset, as offset plus size could wrap in
    // 32 bits; the offset test must come first to keep that subtraction from going below zero.
    if (d->data_offset >= FQ_DATA_SIZE || d->data_size < FSH_SIZE ||
        d->data_size > FQ_DATA_SIZE - d->data_offset) {
        printf(">>>>>>>>>>>>>>>>>>>>>>>>>>>> [%s:%d] POP :client:%d,pop id:%d, raw data NULL!\n",
               SRC, __LINE__, client, (int)i);
        printf("POP :client:%d,pop id:%d, raw data NULL!\n", client, (int)i);
        return false;
    }
    memcpy(p->hdr, q->base + d->data_offset, FSH_SIZE);
    // The control words are read after the header copy, so the check at the end tells whether unit
    // i was still valid once the copy was complete.
    const ctrl c = read_ctrl(q->base);
    if (fsh::start_code(p->hdr) != FSH_START_CODE) {
        printf("startcode, id:%d, pop:%d, push:%d\n", client, (int)i, c.push);
        return false;
    }
    if (fsh::vl(p->hdr) + fsh::al(p->hdr) > d->data_size - FSH_SIZE) {
        printf(">>>>> POP error: [client:%d, pop id:%d, raw size:%ld\n", client, (int)i,
               (long)d->data_size);
        return false;
    }
    // Overwritten while it was read: the catch-up repositions the client.
    return available(c, i);
}

void status_line(pop_queue* p, const char* what, int pct, const ctrl& c) {
    if (p->calls % 300 != 0) return;
    printf(
        "  ##%s:%3d%%, id:%2d, push:[%4d/%d], pop:[%4d/%d], gap:%4d, pre_buff:%4d, "
        "gap_push_vaild:%3d\n",
        what, pct, p->session, c.push, c.loop, p->pop_qid, c.loop, p->gap, p->pre_buff, c.count);
}

// No mutex is held here; the caller's acquire keeps the client alive. Each pass waits,
// repositions, skips a unit or delivers one; 0 means that the client is closing or that the
// counted tries ran out.
int pop_locked(queue* q, pop_queue* p, int client, data_queue_unit* out) {
    p->calls++;
    int tries = 0;
    while (tries < DQ_TRIES) {
        if (closing(q, p)) return 0;
        handle_reset(q, p);
        const ctrl c = read_ctrl(q->base);
        const uint32_t id = next_id(p->pop_qid);
        if (!available(c, id)) {
            if (id == c.push)
                wait_output(q);
            else
                p->reset = 1;  // overtaken by the writer: start again from the rewind
            tries++;
            continue;
        }
        // Moved on before the checks, so a damaged or unwanted unit is not met again by the next
        // pass.
        p->pop_qid = (uint16_t)id;

        FqDesc d;
        const bool ok = fetch_unit(q, p, client, id, &d);
        const unsigned ch = ok ? fsh::ch(p->hdr) : 0;
        p->gap = (int)dist(id, c.push);
        // A client within its pre-buffer or a second of the newest unit keeps up, however
        // few units the queue holds yet.
        const int slack = p->pre_buff > p->units_per_sec ? p->pre_buff : p->units_per_sec;
        // With 400 valid units, a gap of 340 is 85 percent and drops the channel's video until a
        // vop 1 unit; 380 is 95 percent and asks for a reset, which takes effect on the next pass
        // while the current unit may still go out.
        if (p->session < kCatchUpClients && c.count > p->pre_buff && p->gap > slack) {
            const int pct = (int)((int64_t)p->gap * 100 / c.count);
            if (pct > 90) {
                p->reset = 1;
                status_line(p, " ##Reset", pct, c);
            } else if (pct > 80 && ok && ch < DQ_CHANNELS) {
                p->force_i[ch] = 1;
                status_line(p, " ##ForceI", pct, c);
            }
        }
        if (p->role == DQ_ROLE_NORMAL)
            backlog_percent = (int)((int64_t)dist(id, c.push) * 100 / (c.count ? c.count : 1));
        if (!ok) {
            tries++;
            continue;
        }

        const uint32_t al = fsh::al(p->hdr), vl = fsh::vl(p->hdr);
        if (!(p->channel_mask.load() & (1u << ch)) && al == 0) {
            tries++;
            continue;
        }
        if (fsh::end_mark(p->hdr) && al == 0 && p->role != DQ_ROLE_NORMAL) {
            printf("%s:%d >>>\n", SRC, __LINE__);
            tries++;
            continue;
        }
        const unsigned mode = system_mode();
        if ((vl > 11 || al) && (mode & (SYSTEM_MODE_NORMAL | SYSTEM_MODE_PARKING))) {
            // Video encoded at another rate than the current mode's is left out, such as units
            // from before a mode change. A unit with audio is not compared but follows the last
            // verdict. These skips do not count as tries, so a long run of them is passed in one
            // call.
            const int ref = channel_fps((int)ch, !(mode & SYSTEM_MODE_NORMAL));
            if (al == 0) {
                p->fps_mismatch = (int)fsh::fps(p->hdr) != ref;
                if (p->fps_mismatch) continue;
            } else if (p->fps_mismatch) {
                continue;
            }
        }
        // While a channel waits for its vop 1 unit, units without audio are skipped and one with
        // audio goes out marked to skip its video. The mark is set in the client's header copy, so
        // other clients are not affected.
        if (ch < DQ_CHANNELS && p->force_i[ch]) {
            if (fsh::vop(p->hdr) == 1) {
                p->force_i[ch] = 0;
            } else if (al == 0) {
                tries++;
                continue;
            } else {
                fsh::set_skip_video(p->hdr, true);
            }
        }
        // The header is the client's copy but the unit stays in the ring, so the caller has to use
        // it before the writer comes round to it.
        out->fsh = p->hdr;
        out->unit = q->base + d.data_offset;
        out->size = d.data_size;
        return (int)d.data_size;
    }
    return 0;
}

void* clock_thread(void*) {
    log_thread_start(SRC, "ThreadProcCheckElapseTime");
    for (;;) {
        sleep_ms(kClockStepMs);
        data_queue_clock_tick(system_mode());
    }
    return nullptr;
}

bool init_network_copy(void) {
    auto* n = static_cast<net_queue*>(ZRA_MALLOC(sizeof(net_queue)));
    if (!n) {
        printf("%s:%d: rtsp:DATA QUEUE Memory Allocation FAIL! size:%d!\n", SRC, __LINE__,
               (int)sizeof(net_queue));
        return false;
    }
    n = new (n) net_queue;
    // IPC_CREAT also returns a segment left by an earlier run, which is why the whole area is
    // zeroed and its control words rewritten below.
    int id = shmget((key_t)kNetKey, kNetSize, IPC_CREAT | 0666);
    void* p = id < 0 ? nullptr : shmat(id, nullptr, 0);
    if (id < 0) perror(">> shmget failed : ");
    if (id >= 0 && p == (void*)-1) {
        perror(">> shmat failed : ");
        p = nullptr;
    }
    if (!p) {
        printf("%s:%d: rtsp:ERROR __init_repository_rtsp()!\n", SRC, __LINE__);
        n->~net_queue();
        ZRA_FREE(n);
        return false;
    }
    printf("%s:%d: >>>>>>>>>>>>>>>>>>>>>>>>>>> Shared Memory Alloc OK: key:%d, size:%d\n", SRC,
           __LINE__, kNetKey, (int)kNetSize);
    n->base = static_cast<uint8_t*>(p);
    n->ext = static_cast<extent*>(ZRA_MALLOC(sizeof(extent) * N));
    memset(n->base, 0, kNetSize);
    store(n->base, kNetCtrl + 0x00, kNetStart);
    store(n->base, kNetCtrl + 0x04, 0);
    store(n->base, kNetCtrl + 0x0C, 0);
    store(n->base, kNetCtrl + 0x10, kNetEndOffset);
    store(n->base, kNetCtrl + 0x14, 1);
    g_net = n;
    printf("\n>>>>>> rtsp:DATA QUEUE INIT <<<<<<\n\n");
    return true;
}

// Commits a unit of b bytes written at w, keeping the main queue's rules for a reader that
// takes no lock: units whose bytes or descriptor the new one takes over leave the valid range
// before it is written.
void net_drop_oldest(net_queue* n) {
    // Changes only the writer's own state: the caller checks that count is not 0 and stores the
    // new oldest index for readers.
    n->oldest = next_id(n->oldest);
    n->count--;
}

// Units lie in write order, so the loop can stop at the first one that does not touch the new
// bytes. A unit of 0x300 bytes at 0x500000, for example, removes old ones at 0x500000 and 0x500200
// but not one at 0x500300.
void net_make_room(net_queue* n, uint32_t w, uint32_t b) {
    const uint32_t before = n->oldest;
    while (n->count > 0) {
        const extent& e = n->ext[n->oldest];
        const bool overlaps = e.offset < w + b && w < e.offset + e.size;
        if (!overlaps && n->count < N) break;
        net_drop_oldest(n);
    }
    if (n->oldest != before) {
        store(n->base, kNetCtrl + 0x0C, n->oldest);
        // A release store does not keep later writes behind it; the fence keeps the new bytes from
        // showing before the old units are withdrawn.
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    }
}

void net_commit(net_queue* n, uint32_t w, uint32_t b, uint32_t vop) {
    const uint32_t p = n->push;
    const uint32_t off = kNetDesc + p * FQ_DESC_SIZE;
    store(n->base, off, vop);
    store(n->base, off + 4, 0);
    store(n->base, off + 12, w);
    store(n->base, off + 16, b);
    store(n->base, off + 8, n->loop);
    n->ext[p] = {w, b};
    n->count++;
    uint32_t next = w + b;
    // A unit of 0x200 bytes at 0x12FFF00 ends at 0x1300100, past the end offset, so the next one
    // starts at kNetStart.
    if (next >= kNetEndOffset) {
        // Units of the previous round beyond this one would be out of order after the wrap.
        const uint32_t before = n->oldest;
        while (n->count > 1 && n->ext[n->oldest].offset >= next) net_drop_oldest(n);
        if (n->oldest != before) store(n->base, kNetCtrl + 0x0C, n->oldest);
        next = kNetStart;
    }
    n->write_idx = next;
    store(n->base, kNetCtrl + 0x00, next);
    // loop alternates between 1 and 2 and so does not return to 0, the value in a descriptor not
    // yet written.
    if (p + 1 == N) {
        n->loop = n->loop == 1 ? 2 : 1;
        store(n->base, kNetCtrl + 0x14, n->loop);
    }
    n->push = next_id(p);
    store(n->base, kNetCtrl + 0x04, n->push);
}

}  // namespace

// Returns 1 if the queue already exists and also when only the network copy fails, as the main
// ring works without it; 0 means no memory or no mapping.
int data_queue_init(int network, int fd, int pre_seconds) {
    if (g_queue.load()) return 1;
    auto* q = static_cast<queue*>(ZRA_MALLOC(sizeof(queue)));
    if (!q) {
        printf("%s:%d: DATA QUEUE Memory Allocation FAIL! size:%d!\n", SRC, __LINE__,
               (int)sizeof(queue));
        return 0;
    }
    q = new (q) queue;
    q->pre_seconds = pre_seconds;
    q->enc_fd = fd;
    q->base = static_cast<uint8_t*>(hal_encoder_mmap(FQ_MAP_SIZE, fd));
    if (!q->base) {
        printf("%s:%d: ERROR __init_repository()!\n", SRC, __LINE__);
        q->~queue();
        ZRA_FREE(q);
        return 0;
    }
    printf(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> MMAP ENC QUEUE OK :%d\n ", (int)FQ_MAP_SIZE);
    printf("\n>>>>>> DATA QUEUE INIT <<<<<<\n\n");
    g_queue = q;
    env.get().start_clock_thread();
    if (network != 1) return 1;
    run_system_command(board_path("/nand1/rtsp_server_vorel") + " &");
    sleep_ms(1000);
    init_network_copy();
    return 1;
}

int data_queue_create_pop_queue(unsigned channel_mask, int role) {
    queue* q = g_queue.load();
    if (!q) return -1;
    std::lock_guard<std::mutex> lk(q->clients_mu);
    // A role other than DQ_ROLE_OTHER has one client: asking again returns the same id with the
    // new mask and a reset, so two callers would share its position.
    if (role != DQ_ROLE_OTHER) {
        for (int i = 0; i < DQ_MAX_CLIENTS; i++) {
            pop_queue* p = q->clients[i];
            if (p && !p->closing && p->role == role) {
                p->channel_mask = channel_mask;
                p->reset = 1;
                printf(">>>>>> [%s:%d]Create New Pop queue: id:%d, channel :%#x <<<<<<\n", SRC,
                       __LINE__, i, channel_mask);
                return i;
            }
        }
    }
    int slot = -1;
    for (int i = 0; i < DQ_MAX_CLIENTS && slot < 0; i++)
        if (!q->clients[i]) slot = i;
    if (slot < 0) return -1;
    auto* p = static_cast<pop_queue*>(ZRA_MALLOC(sizeof(pop_queue)));
    if (!p) {
        printf("Error Memory Allocation!\n");
        return -1;
    }
    p = new (p) pop_queue;
    p->session = slot;
    p->role = role;
    p->channel_mask = channel_mask;
    p->pop_qid = (uint16_t)(load(q->base, FQ_PUSH_ID) & 0xFFFF);
    p->reset = 1;
    q->clients[slot] = p;
    q->client_count++;
    printf(">>>>>> [%s:%d]Create New Pop queue: id:%d, channel :%#x <<<<<<\n", SRC, __LINE__, slot,
           channel_mask);
    return slot;
}

int data_queue_close_pop_queue(int client) {
    queue* q = g_queue.load();
    if (!q || client < 0 || client >= DQ_MAX_CLIENTS) return 1;
    pop_queue* p;
    {
        std::unique_lock<std::mutex> lk(q->clients_mu);
        p = q->clients[client];
        if (!p || p->closing) return 1;
        // From here acquire refuses the client; a pop in progress ends at its next check of
        // closing, or after its wait for output, and wakes this call. The slot is cleared under
        // the lock, so the record can be destroyed outside it.
        p->closing = true;
        q->clients_cv.wait(lk, [&] { return p->busy == 0; });
        q->clients[client] = nullptr;
        q->client_count--;
    }
    p->~pop_queue();
    ZRA_FREE(p);
    printf(">>>>>> [%s:%d] Close Pop queue: id:%d <<<<<<\n", SRC, __LINE__, client);
    return 1;
}

int data_queue_pop_unit(int client, data_queue_unit* out) {
    queue* q = g_queue.load();
    if (!q || !out) return 0;
    pop_queue* p = acquire(q, client);
    if (!p) return 0;
    const int r = pop_locked(q, p, client, out);
    release(q, p);
    return r;
}

int data_queue_pop(int client, const uint8_t** fsh_out, const uint8_t** unit) {
    data_queue_unit u{};
    const int r = data_queue_pop_unit(client, &u);
    if (fsh_out) *fsh_out = r ? u.fsh : nullptr;
    if (unit) *unit = r ? u.unit : nullptr;
    return r;
}

int data_queue_pop_reset(int client) {
    queue* q = g_queue.load();
    if (!q) return 0;
    pop_queue* p = acquire(q, client);
    if (!p) return 0;
    printf("%s:%d >> data_queue_pop_reset :%d\n", SRC, __LINE__, client);
    // Only raises the flag; the client's next pop does the move, so this call does not wait for
    // output.
    p->reset = 1;
    release(q, p);
    return 1;
}

int data_queue_get_pop_id(int client) {
    queue* q = g_queue.load();
    if (!q) return 0;
    pop_queue* p = acquire(q, client);
    if (!p) return 0;
    const int id = p->pop_qid;
    release(q, p);
    return id;
}

int data_queue_get_backlog_percent(void) {
    return backlog_percent.load();
}

// Looks ahead from the client's position for the first vop 1 unit that passes the mask and
// end-mark tests of pop_locked, and returns its second, or 0 if there is none. pop_qid moves only
// if a reset is pending.
unsigned data_queue_get_first_iframe_time(int client) {
    queue* q = g_queue.load();
    if (!q) return 0;
    pop_queue* p = acquire(q, client);
    if (!p) return 0;
    handle_reset(q, p);
    const ctrl c = read_ctrl(q->base);
    unsigned sec = 0;
    // A local copy, since the caller may still be using the header in p->hdr from its last pop.
    uint8_t h[FSH_SIZE];
    for (uint32_t id = next_id(p->pop_qid), steps = 0; steps < N && available(c, id);
         id = next_id(id), steps++) {
        const FqDesc d = read_desc(q->base, FQ_DESC, id);
        if (d.data_offset >= FQ_DATA_SIZE || d.data_size < FSH_SIZE ||
            d.data_size > FQ_DATA_SIZE - d.data_offset)
            continue;
        memcpy(h, q->base + d.data_offset, FSH_SIZE);
        if (fsh::start_code(h) != FSH_START_CODE) continue;
        const uint32_t al = fsh::al(h);
        if (!(p->channel_mask.load() & (1u << fsh::ch(h))) && al == 0) continue;
        if (fsh::end_mark(h) && al == 0 && p->role != DQ_ROLE_NORMAL) continue;
        if (fsh::vop(h) == 1 && (fsh::vl(h) > 0 || al == 0)) {
            sec = fsh::sec(h);
            break;
        }
    }
    release(q, p);
    return sec;
}

void data_queue_clock_tick(unsigned mode) {
    std::lock_guard<std::mutex> lk(clock_mu);
    const unsigned m = mode & (SYSTEM_MODE_NORMAL | SYSTEM_MODE_PARKING);
    if (!m) return;  // no record manager yet
    if (m != last_mode) {
        last_mode = m;
        clock_ms = 0;
        if (m & SYSTEM_MODE_PARKING)
            printf("[%s:%s] NOW, SYSTEM_MODE_PARKING, changed:%d, elapse:%d\n", SRC,
                   "ThreadProcCheckElapseTime", 1, 0);
        else
            printf("[%s:%s] NOW, SYSTEM_MODE_NORMAL, changed:%d, elapse:%d\n", SRC,
                   "ThreadProcCheckElapseTime", 1, 0);
    } else {
        // Time is counted in calls, so ticks have to come every kClockStepMs. After 62 steps it is
        // 49600; the next gives 50400 and is cut to 50000.
        clock_ms += kClockStepMs;
    }
    if (clock_ms > kClockCapMs) clock_ms = kClockCapMs;
}

int __after_changemode_get_elapse_time(void) {
    int ms;
    {
        std::lock_guard<std::mutex> lk(clock_mu);
        ms = clock_ms;
    }
    printf("[%s] after mode was changed, get elapse time : %d(%d) sec\n", SRC, ms / 1000, ms);
    return ms / 1000;
}

int data_queue_push_rtsp(const uint8_t* payload, int length, int channel, int codectype, int vop,
                         int res, int fps, uint32_t sec, unsigned msec) {
    net_queue* n = g_net;
    if (!n || !payload || length < 0 || channel < 0 || channel >= DQ_CHANNELS) return 0;
    const uint32_t b = FSH_SIZE + (uint32_t)length;
    // A unit starts below the end offset and must end inside the copy's data area.
    if ((uint32_t)length > 0x7FFFF || kNetEndOffset + b > kNetCtrl) return 0;
    std::lock_guard<std::mutex> lk(n->mu);
    FshFields f;
    f.seqnum = n->seqnum[channel]++;
    f.ch = (uint8_t)channel;
    f.res = (uint8_t)res;
    f.len = b;
    f.sec = sec;
    f.msec = (uint16_t)msec;
    f.codectype = (uint8_t)codectype;
    f.vl = (uint32_t)length;
    f.fps = (uint8_t)fps;
    f.vop = (uint8_t)vop;
    // Counts the units since the channel's last one with a non-zero vop: vops 1, 0, 0, 1 give 0,
    // 1, 2, 0.
    if (vop != 0)
        n->fc[channel] = 0;
    else
        n->fc[channel]++;
    f.fc = n->fc[channel];
    const uint32_t w = n->write_idx;
    // Room first, then bytes, then commit: readers hold no lock, so old units must leave before
    // they are overwritten and the new one may appear only when complete.
    net_make_room(n, w, b);
    fsh::pack(f, n->base + w);
    memcpy(n->base + w + FSH_SIZE, payload, (size_t)length);
    wdt_enter_critical_section(CRITICAL_SECTION_ENCODER_VPUSH, 2);
    net_commit(n, w, b, (uint32_t)vop);
    wdt_leave_critical_section(CRITICAL_SECTION_ENCODER_VPUSH);
    return 1;
}

int data_queue_push_hls(const uint8_t*, int, int, int, int, int, int, uint32_t, unsigned) {
    return 0;
}

namespace {
uint8_t audio_staging[2 * 8192];
int audio_staged = 0;  // periods collected (only the audio thread feeds and drops)
}  // namespace

void data_queue_drop_audio(void) {
    audio_staged = 0;
}

// Two periods make one push: of two 2048-byte periods the first goes to offset 0 and returns 1
// without a push, the second goes to offset 2048 and sends the pair. Both calls must use the same
// length.
int data_queue_feed_audio(const void* buffer, int length) {
    uint8_t* staging = audio_staging;
    int& staged = audio_staged;
    if (!buffer || length <= 0 || 2 * length > (int)sizeof audio_staging) return -1;
    memcpy(staging + (size_t)staged * length, buffer, (size_t)length);
    if (++staged < 2) return 1;
    // Cleared before the push, so a pair the encoder keeps refusing is given up after 100
    // attempts, about 200 ms of sleeping, and the next period starts a new pair.
    staged = 0;
    for (int i = 0; i < 100; i++) {
        if (hal_encoder_push_audio(staging) >= 0) return 1;
        sleep_ms(2);
    }
    return -1;
}

void data_queue_set_env(const data_queue_env* e) {
    env.set(e);
}

const uint8_t* data_queue_network_copy(void) {
    return g_net ? g_net->base : nullptr;
}

void data_queue_shutdown(void) {
    // The exchange makes a repeated call return at once. Pops must have ended before this, as the
    // clients are freed without waiting for busy.
    queue* q = g_queue.exchange(nullptr);
    if (!q) return;
    for (int i = 0; i < DQ_MAX_CLIENTS; i++)
        if (q->clients[i]) {
            q->clients[i]->~pop_queue();
            ZRA_FREE(q->clients[i]);
        }
    q->~queue();
    ZRA_FREE(q);
    if (net_queue* n = g_net) {
        g_net = nullptr;
        shmdt(n->base);
        ZRA_FREE(n->ext);
        n->~net_queue();
        ZRA_FREE(n);
    }
    {
        std::lock_guard<std::mutex> lk(clock_mu);
        clock_ms = 0;
        last_mode = SYSTEM_MODE_NORMAL;
    }
    backlog_percent = 0;
}
