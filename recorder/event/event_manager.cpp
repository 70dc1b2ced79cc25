// The event manager: one event window at a time from the G-sensor, motion detection and the
// manual key, announced to the record manager (601 start, 602 stop, 603 mode change).
#include "event/event_manager.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "event/event_env.h"
#include "event/event_gps.h"
#include "event/event_gsensor.h"
#include "event/event_motion.h"
#include "msg_codes.h"
#include "msgq.h"
#include "record/record_mailbox.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "system/system_malloc.h"

// Turns source messages into one shared event window and tells the record manager when a file must
// start or stop. One thread takes trigger and off codes from the message queue and hands them to
// event_manager_handle; when no message comes, event_manager_check ends windows whose time has run
// out. Both go through event_manager_start_event and event_manager_stop_event, whose result 1 asks
// the caller to send the start or stop message. A source fills its event_record under the records
// lock before it sends its code, because the manager reads the window times from that record and
// not from the message.
#define SRC "event/event.manager"

namespace {

// The second value slows the loop after a dropped trigger; the third separates the stop of a
// running file from the start of the manual one.
enum { CHECK_PERIOD_MS = 25, DROP_SLEEP_MS = 50, REPLACE_SLEEP_MS = 500 };

struct event_manager {
    pthread_t thread;
    int thread_status;
    bool joinable;
    // The window: written by the manager's thread, read by the record manager and the UI's.
    std::atomic<int> flags;
    std::atomic<int32_t> start_t, end_t;
    std::atomic<int64_t> end_ms;
    // The manual record belongs to the manager. The other two are links to records held by their
    // sources and may be null, so users test them first.
    event_record manual;
    event_record* gsensor;
    event_record* motion;
};

event_manager* g_mgr;
std::atomic<int> g_run{1};
// The records are written by their source's thread and by the manager: one lock for all.
std::mutex g_records_mu;
std::atomic<int> g_restart{0};           // types whose next trigger is a restart
std::atomic<event_record*> g_pending{};  // a restart waiting for the old file's flush

// Takes a trigger of `type` as a restart when one was noted: the old window is over (the event
// writer has ended its file), and the new one starts once nothing is recorded or flushed.
bool take_restart(event_record* r) {
    // fetch_and clears the bit and returns the old value in one step, so a note is used once even
    // if another thread adds one meanwhile. With notes 3 and type 1, the old value 3 has the bit,
    // and 2 stays noted for motion.
    if (!r || !(g_restart.fetch_and(~r->type) & r->type)) return false;
    g_mgr->flags = 0;
    g_mgr->start_t = 0;
    g_mgr->end_t = 0;
    g_mgr->end_ms = 0;
    // The record is parked here before the check below, which opens it right away if the old file
    // is already done; otherwise a later idle pass does.
    g_pending.store(r);
    printf("%s::%d >>event restarted after a clock jump: type %d\n", SRC, __LINE__, r->type);
    event_manager_check();
    return true;
}

bool parking(unsigned mode) {
    return (mode & SYSTEM_MODE_PARKING) != 0;
}

void clear_times(event_record* r) {
    if (r) event_record_clear(r);
}

// Messages are handled back to back without a pause. The loop runs the periodic check and sleeps
// only when the receive yields nothing, so expired windows are noticed between messages.
void* t_event_manager(void*) {
    log_thread_start(SRC, "t_event_manager");
    if (!g_mgr) return nullptr;
    // Codes left in the queue from before the thread started are thrown away, so they cannot open
    // a window.
    msgq_flush(MSG_TYPE_EVENT);
    while (g_run.load() == 1) {
        msgq_msg m;
        if (msgq_recv(&m, MSG_TYPE_EVENT, 1) > 0) {
            event_manager_handle(m.code, m.value);
        } else {
            event_manager_check();
            evt_env().sleep_ms(CHECK_PERIOD_MS);
        }
    }
    return nullptr;
}

}  // namespace

void event_record_open(event_record* r, long start, int post_s) {
    const event_env& e = evt_env();
    // A start given from before a clock step still ends post_s seconds after its own start,
    // counted from now at the most.
    long left = std::clamp<long>(start + post_s - e.wall_s(), 0, post_s);
    // With start 1000 and post_s 10, a call at wall second 1004 leaves 6 s, so the end is 6000 ms
    // from now. A start of 900 leaves 0 and is over at once; a start of 1100 is held to 10 s.
    int64_t end_ms = e.mono_ms() + (int64_t)left * 1000;
    std::lock_guard<std::mutex> lock(g_records_mu);
    r->id = EVENT_RECORD_ID;
    r->start_t = (int32_t)start;
    r->end_t = (int32_t)(start + post_s);
    // 0 is reserved for "no window", so a computed end of exactly 0 is moved by one millisecond.
    r->end_ms = end_ms == 0 ? 1 : end_ms;
}

// id and type stay, since the next trigger reuses the record and event_manager_start_event takes
// the type from it.
void event_record_clear(event_record* r) {
    std::lock_guard<std::mutex> lock(g_records_mu);
    r->start_t = 0;
    r->end_t = 0;
    r->end_ms = 0;
}

// Returns a copy made under the lock, so its times belong together even if the source reopens the
// record right after.
event_record event_record_get(const event_record* r) {
    std::lock_guard<std::mutex> lock(g_records_mu);
    return *r;
}

void event_record_set(event_record* r, const event_record& v) {
    std::lock_guard<std::mutex> lock(g_records_mu);
    *r = v;
}

int event_send_code(int code, const char* what, const char* source, int line) {
    msgq_msg m;
    // Fields not set below, such as value, go out as zero instead of stack contents.
    memset(&m, 0, sizeof m);
    m.mtype = MSG_TYPE_EVENT;
    m.code = code;
    if (msgq_send(&m) != 0) {
        printf("[%s:%d] %s : %s\n", source, line, what, strerror(errno));
        return 0;
    }
    return 1;
}

// Only the first call allocates; a later one just replaces the two links and leaves the window and
// the manual record as they are.
int event_manager_attach(event_record* gsensor, event_record* motion) {
    if (!g_mgr) {
        void* p = ZRA_MALLOC(sizeof(event_manager));
        if (!p) return 0;
        // The allocation is raw memory, so the atomics are constructed in place before use.
        g_mgr = new (p) event_manager{};
        g_mgr->manual = {EVENT_RECORD_ID, ZR_EVENT_TYPE_MANUAL, 0, 0, 0};
    }
    g_mgr->gsensor = gsensor;
    g_mgr->motion = motion;
    return 1;
}

// The manager record comes first and its thread last, so the thread finds both links set when it
// handles its first code. The creators return null when their source already exists, in which case
// the static record is linked instead.
int init_event_manager(void) {
    if (!event_manager_attach(nullptr, nullptr)) return 0;
    event_record* g = create_gsensor_check_thread();
    g_mgr->gsensor = g ? g : gsensor_event_record();
    event_record* m = init_motion_event();
    g_mgr->motion = m ? m : motion_event_record();
    create_gps_check_thread();
    int rc = pthread_create(&g_mgr->thread, nullptr, t_event_manager, nullptr);
    g_mgr->thread_status = rc;
    if (rc != 0) {
        printf("%s:%d:: ERROR. t_event_manager Loop : TH_CREATE\n", SRC, __LINE__);
        ZRA_FREE(g_mgr);
        g_mgr = nullptr;
        return rc;
    }
    g_mgr->joinable = true;
    return 1;
}

void deinit_event_manager(void) {
    g_run = 0;
    if (g_mgr && g_mgr->joinable) {
        pthread_join(g_mgr->thread, nullptr);
        // A second call must not join the same thread again, which pthreads leaves undefined.
        g_mgr->joinable = false;
    }
    printf("[EVENT] deinit_event_manager()...\n");
}

int event_manager_get_flags(void) {
    return g_mgr ? g_mgr->flags.load() : 0;
}

long event_manager_get_end_time(void) {
    return g_mgr ? (long)g_mgr->end_t.load() : 0;
}

// The four fields are loaded one after another, so a change by the manager in between can show up
// in only some of them.
event_window event_manager_get_window(void) {
    if (!g_mgr) return {};
    return {g_mgr->flags, g_mgr->start_t, g_mgr->end_t, g_mgr->end_ms};
}

const event_record* event_manager_manual_record(void) {
    return g_mgr ? &g_mgr->manual : nullptr;
}

// Three cases. A manual window refuses other sources and clears their record. Any other open
// window is widened by a non-manual trigger and the file goes on, hence 0. Otherwise the window is
// taken over whole, which is also how a manual event replaces a running one.
int event_manager_start_event(event_record* r) {
    event_manager& e = *g_mgr;
    const event_record v = event_record_get(r);
    const bool manual = v.type == ZR_EVENT_TYPE_MANUAL;
    if ((e.flags & ZR_EVENT_TYPE_MANUAL) && !manual) {
        event_record_clear(r);
        return 0;
    }
    if (e.flags != 0 && !manual) {  // widen the running window
        e.flags |= v.type;
        // The end only moves later: a window ending at 60000 ms, joined by an impact ending at
        // 75000, now ends at 75000, while an earlier end changes nothing.
        e.end_t = std::max<int32_t>(e.end_t, v.end_t);
        e.end_ms = std::max<int64_t>(e.end_ms, v.end_ms);
        return 0;
    }
    e.flags = v.type;
    e.start_t = v.start_t;
    e.end_t = v.end_t;
    e.end_ms = v.end_ms;
    return 1;
}

// Drops the type from the window and reports whether the file should end. A manual window is
// closed only by its own type; other types merely lose their bit.
int event_manager_stop_event(event_record* r) {
    event_manager& e = *g_mgr;
    // The window's end is compared, not the record's, because widening may have moved it past the
    // end of this source.
    const bool over = evt_env().mono_ms() >= e.end_ms;
    const int32_t type = event_record_get(r).type;
    if (e.flags & ZR_EVENT_TYPE_MANUAL) {
        if (type != ZR_EVENT_TYPE_MANUAL) {
            e.flags &= ~type;
            return 0;
        }
        if (!over) return 0;
        e.flags = 0;
        e.start_t = 0;
        return 1;
    }
    if (e.flags != 0) {
        e.flags &= ~type;
        if (over) return 1;
        printf("___________[%s:%d] e_manager->end_t:%ld, curr_time.tv_sec:%ld\n", SRC, __LINE__,
               (long)e.end_t, evt_env().wall_s());
        return 0;
    }
    printf("%s::%d >> ERROR Nothing to stop event!\n", SRC, __LINE__);
    return 0;
}

// Must be called before the trigger is sent; otherwise the manager could handle the trigger as an
// ordinary one and leave the note for a later one. Bits of several types can wait side by side.
void event_manager_note_restart(int type) {
    g_restart.fetch_or(type);
}

// First tries a waiting restart, then ends each source whose own record has run out. A cleared
// record has end_ms 0 and so counts as run out while its bit is still set.
void event_manager_check(void) {
    if (!g_mgr) return;
    event_record* pending = g_pending.load();
    if (pending && evt_record_active() && !(evt_env().record_status() & 0x12)) {
        // Removed before the start so that the next pass does not open the same restart again.
        g_pending.store(nullptr);
        if (event_manager_start_event(pending) == 1) send_record_event_start();
    }
    // With a record status of 0 the open windows are left alone until the status changes.
    if (evt_env().record_status() == 0) return;
    event_manager& e = *g_mgr;
    const int64_t now = evt_env().mono_ms();
    if ((e.flags & ZR_EVENT_TYPE_MANUAL) && event_record_get(&e.manual).end_ms <= now) {
        printf(RED "%s::%d >>RECORD_MODE_MANUAL OFF\n" NORMAL, SRC, __LINE__);
        e.manual.type = ZR_EVENT_TYPE_MANUAL;
        event_record_clear(&e.manual);
        if (event_manager_stop_event(&e.manual) == 1) send_record_event_stop(0);
    }
    event_record* g = e.gsensor;
    if (g && (e.flags & ZR_EVENT_TYPE_GSENSOR) && event_record_get(g).end_ms <= now) {
        // Closing the record first does not affect the next decision: event_manager_stop_event
        // takes only the type from it and the end from the manager's window.
        event_record_set(g, {EVENT_RECORD_ID, ZR_EVENT_TYPE_GSENSOR, 0, 1, 0});
        printf(
            ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> gsensor->ent_t = 1 "
            "<<<<<<<<<<<<<<<<<<<<<<<<<\n");
        printf("%s::%d >>RECORD_MODE_GSENSOR OFF\n", SRC, __LINE__);
        if (event_manager_stop_event(g) == 1) send_record_event_stop(0);
        printf("%s::%d >>>>>>>>>> system_mode : %d\n", SRC, __LINE__, (int)evt_env().system_mode());
    }
    event_record* m = e.motion;
    if (m && (e.flags & ZR_EVENT_TYPE_MOTION) && event_record_get(m).end_ms <= now) {
        event_record_set(m, {EVENT_RECORD_ID, ZR_EVENT_TYPE_MOTION, 0, 1, 0});
        printf(
            ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> motion->end_t = 1 "
            "<<<<<<<<<<<<<<<<<<<<<<<<<\n");
        printf("%s::%d >>RECORD_MODE_MOTION OFF\n", SRC, __LINE__);
        if (event_manager_stop_event(m) == 1) send_record_event_stop(0);
    }
}

namespace {

// An impact starts a file only when the mode is non-zero and neither of the status bits 0x12 is
// set; the exception is a motion window while parked, which it replaces whatever the status. A
// trigger that starts nothing has its record cleared.
void on_gsensor_on(unsigned mode, unsigned status) {
    event_manager& e = *g_mgr;
    event_record* g = e.gsensor;
    if (!g) return;
    if (mode != 0 && !(e.flags & ZR_EVENT_TYPE_MOTION)) {
        printf("%s::%d >>MSG_EVENT_GSENSOR_ON\n", SRC, __LINE__);
        if (status & 0x12)
            event_record_clear(g);
        else if (event_manager_start_event(g) == 1)
            send_record_event_start();
        else
            event_record_clear(g);
    } else if (parking(mode) && (e.flags & ZR_EVENT_TYPE_MOTION)) {
        // An impact while parked ends the motion file at once and gets a file of its own.
        if (e.motion) event_manager_stop_event(e.motion);
        printf("%s::%d >>MSG_EVENT_MOTION_OFF >> OK\n", SRC, __LINE__);
        send_record_event_stop(1);
        // Dropping the motion bit above leaves flags at 0 when motion held the window alone, so
        // this opens a fresh window instead of widening the old one.
        event_manager_start_event(g);
        send_record_event_start();
    } else {
        event_record_clear(g);
        printf(">>>>>>>>>>>> g-sensor occur, normal mode : start_t:0, end_t:0\n");
    }
}

// Motion counts only while parked and never joins a G-sensor or manual window.
void on_motion_on(unsigned mode, unsigned status) {
    event_manager& e = *g_mgr;
    event_record* m = e.motion;
    if (!m) return;
    if (parking(mode) && !(e.flags & (ZR_EVENT_TYPE_GSENSOR | ZR_EVENT_TYPE_MANUAL))) {
        if (status & 0x12) {
            event_record_clear(m);
        } else if (event_manager_start_event(m) == 1) {
            printf("%s::%d >>MSG_EVENT_MOTION_ON >> OK\n", SRC, __LINE__);
            send_record_event_start();
        } else {
            event_record_clear(m);
        }
    } else {
        printf("2.%s::%d >>MSG_EVENT_MOTION_ON >> FAIL :: start_t = 1\n", SRC, __LINE__);
        event_record v = event_record_get(m);
        // The refused record keeps a start mark of 1 but has no end on either clock, so it
        // describes no open window.
        v.start_t = 1;
        v.end_t = 0;
        v.end_ms = 0;
        event_record_set(m, v);
    }
}

// An off code ends the file only once the window's own end has passed; before that the motion bit
// goes and the file runs on.
void on_motion_off(unsigned mode) {
    event_manager& e = *g_mgr;
    if (parking(mode) && e.motion && event_manager_stop_event(e.motion) == 1) {
        printf("%s::%d >>MSG_EVENT_MOTION_OFF >> OK\n", SRC, __LINE__);
        send_record_event_stop(0);
    } else {
        printf("%s::%d >>MSG_EVENT_MOTION_OFF >> FAIL\n", SRC, __LINE__);
    }
    printf("%s::%d >>MSG_EVENT_MOTION_OFF >> system_mode:%#x\n", SRC, __LINE__, mode);
}

void on_manual(int value) {
    event_manager& e = *g_mgr;
    printf("%s::%d >>Event Key(Manual record ) :%lx\n", SRC, __LINE__, (unsigned long)value);
    // Pressing the key again during a manual event neither extends nor restarts it.
    if (e.flags & ZR_EVENT_TYPE_MANUAL) return;
    event_record_open(&e.manual, evt_env().wall_s(), cfg_get_motion_post_event_time(0));
    e.manual.type = ZR_EVENT_TYPE_MANUAL;
    if (e.flags > 0 && e.end_t > 0) {  // the running event file ends at once
        send_record_event_stop(1);
        evt_env().sleep_ms(REPLACE_SLEEP_MS);
    }
    printf("%s::%d >>RECORD_MODE_MANUAL ON\n", SRC, __LINE__);
    clear_times(e.gsensor);
    // For the manual type the start function skips both the refusal and the widening, so the new
    // window always replaces what was there.
    if (event_manager_start_event(&e.manual) == 1) send_record_event_start();
}

}  // namespace

// Mode and status are read once, so one message is judged on a single view of the recorder.
// Triggers and the manual key are dropped while recording is inactive; a suspended recorder drops
// only the triggers. Off codes pass in both cases.
void event_manager_handle(int code, int value) {
    if (!g_mgr) return;
    const event_env& env = evt_env();
    const unsigned mode = env.system_mode();
    const unsigned status = env.record_status();
    const bool trigger = code == MSG_EVENT_GSENSOR_ON || code == MSG_EVENT_MOTION_ON;
    event_record* source = code == MSG_EVENT_GSENSOR_ON  ? g_mgr->gsensor
                           : code == MSG_EVENT_MOTION_ON ? g_mgr->motion
                                                         : nullptr;
    if ((trigger || code == MSG_EVENT_MANUAL) && !evt_record_active()) {
        // A dropped trigger takes its restart note along, or a later, unrelated trigger would be
        // treated as the restart.
        if (source) g_restart.fetch_and(~source->type);
        env.sleep_ms(DROP_SLEEP_MS);
        return;
    }
    if (trigger && env.record_suspended()) {
        if (source) g_restart.fetch_and(~source->type);
        env.sleep_ms(DROP_SLEEP_MS);
        return;
    }
    // Must come before the switch: the old file may still show in the status bits, and the
    // handlers below would then drop the trigger.
    if (take_restart(source)) return;
    switch (code) {
        case MSG_EVENT_GSENSOR_ON:
            on_gsensor_on(mode, status);
            break;
        case MSG_EVENT_GSENSOR_OFF:
            if (mode != 0 && g_mgr->gsensor) {
                printf("%s::%d >>MSG_EVENT_GSENSOR_OFF\n", SRC, __LINE__);
                if (event_manager_stop_event(g_mgr->gsensor) == 1) send_record_event_stop(0);
            }
            break;
        case MSG_EVENT_MOTION_ON:
            on_motion_on(mode, status);
            break;
        case MSG_EVENT_MOTION_OFF:
            on_motion_off(mode);
            break;
        case MSG_EVENT_OVERSPEED_ON:
            printf("%s::%d >>MSG_EVENT_OVERSPEED_ON\n", SRC, __LINE__);
            break;
        case MSG_EVENT_PLAY_VOICE:  // the voice prompts are not part of this recorder
            break;
        case MSG_EVENT_MANUAL:
            on_manual(value);
            break;
        default:
            break;
    }
}

int event_send_manual(void) {
    // While the status bits 0x12 are set, the key is passed on only if motion is part of the
    // window, since a manual event may replace that one.
    if ((evt_env().record_status() & 0x12) && !(event_manager_get_flags() & ZR_EVENT_TYPE_MOTION))
        return -1;
    event_send_code(MSG_EVENT_MANUAL, "error", SRC, __LINE__);
    return -1;
}

// The mode message goes out before the stop, and the reset comes last so that no window or trigger
// from the old mode is carried over. Any other value of from skips the switch but still stops and
// resets.
int event_change_system_mode(unsigned int from, int stop) {
    if (from == SYSTEM_MODE_PARKING) {
        send_record_change_mode(SYSTEM_MODE_NORMAL);
        gsensor_apply_mode_setting(SYSTEM_MODE_NORMAL);
        motion_set_enable(0);
    } else if (from == SYSTEM_MODE_NORMAL) {
        send_record_change_mode(SYSTEM_MODE_PARKING);
        gsensor_apply_mode_setting(SYSTEM_MODE_PARKING);
        motion_set_enable(1);
    }
    if (evt_env().record_status() != 0) send_record_event_stop(stop);
    event_manager_reset();
    return 1;
}

int event_manager_reset(void) {
    // Waiting restarts are dropped first, so a restart noted before the reset does not reopen a
    // window after it.
    g_restart.store(0);
    g_pending.store(nullptr);
    if (g_mgr) {
        g_mgr->flags = 0;
        g_mgr->start_t = 0;
        g_mgr->end_t = 0;
        g_mgr->end_ms = 0;
        event_record_clear(&g_mgr->manual);
    }
    motion_reset();
    motion_set_settle_count();
    gsensor_reset();
    return 1;
}
