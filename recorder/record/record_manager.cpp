// Record manager: the recording state word, t_record_manager on message type 600, and the pop
// threads that feed the normal writer, the event writer and the network copy.
#include "record/record_manager.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "fsh.h"
#include "msg_codes.h"
#include "msgq.h"
#include "record/record_avilib.h"
#include "record/record_deps.h"
#include "record/record_writer.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "system/system_malloc.h"
#include "system/system_wdt.h"

#define SRC "record/record.manager"

namespace {

// State shared by the manager thread, which changes modes and opens and closes files through the
// callbacks, and the pop threads, which move units from the queues to the writers. Fields that
// change while the pop threads run are atomic; the callbacks are set before the threads start.
struct record_manager {
    pthread_t th_manager;
    pthread_t th_normal;
    int st_normal;
    pthread_t th_event;
    int st_event;
    pthread_t th_net;
    int st_net;
    // Set by the manager thread (ready, close), read by the pop threads.
    std::atomic<int> normal_qid, event_qid, net_qid;
    // Mode bits, normal bit, event bit and flushing bit in one word. 0 stands for not started or
    // closed.
    std::atomic<unsigned> status;
    // Last wall-clock second that still belongs to the event file; 0 makes the next unit with a
    // nonzero time end the flush.
    std::atomic<uint32_t> event_end_time;
    int rec_mode;
    int voice;
    int substream;
    int avi;
    int (*normal_open)(void);
    int (*normal_close)(void);
    int (*normal_write)(const uint8_t*, const uint8_t*);
    int (*event_open)(int, int);
    int (*event_close)(void);
    int (*event_write)(const uint8_t*, const uint8_t*);
    event_open_args (*event_args)(int, int);
};

record_manager* g_rm;
// g_rm as the other threads see it (motion, events and the UI ask the status word): published
// once built, withdrawn before it is freed.
std::atomic<record_manager*> g_rm_shared{nullptr};
// Nonzero keeps on_event_stop from opening the normal file again; on_ready and change_mode do not
// look at it.
std::atomic<int> g_suspend{0};
// Outlives a close: close_queues leaves the network queue alone, so a later ready must not create
// a second one.
bool g_net_created;
int g_flush_timeout_ms = 15000;

// Gives 0 while there is no manager, so other modules may ask at any time. The acquire pairs with
// the release store in record_manager_create.
unsigned status(void) {
    record_manager* rm = g_rm_shared.load(std::memory_order_acquire);
    return rm ? rm->status.load() : 0;
}
// Replaces the whole word. To change single bits use the two functions below, whose atomic
// read-modify-write keeps bits that another thread changes meanwhile.
void status_set(unsigned v) {
    g_rm->status.store(v);
}
void status_or(unsigned v) {
    g_rm->status.fetch_or(v);
}
void status_clear(unsigned v) {
    g_rm->status.fetch_and(~v);
}

// The writer callbacks; absent ones (no AVI writing configured) do nothing.
void normal_open(void) {
    if (g_rm->normal_open) g_rm->normal_open();
}
void normal_close(void) {
    if (g_rm->normal_close) g_rm->normal_close();
}
// Without event_args the first argument is 1, the same value event_writer_open_args returns.
void event_open(void) {
    if (!g_rm->event_open) return;
    event_open_args a = g_rm->event_args ? g_rm->event_args(0, rec_deps().event_flags())
                                         : event_open_args{1, rec_deps().event_flags()};
    g_rm->event_open(a.arg, a.flags);
}
void event_close(void) {
    if (g_rm->event_close) g_rm->event_close();
}

// Waits for a pop step to take the last unit of the event file. An encoder that stopped never
// delivers it: after the time-out the file is closed here.
void wait_flush(void) {
    // Monotonic time, so a jump of the wall clock neither shortens nor prolongs the wait.
    int64_t until = platform_monotonic_ms() + g_flush_timeout_ms;
    while ((status() & RECORD_STATUS_FLUSHING) && platform_monotonic_ms() < until) {
        platform_sleep_ms(10);
    }
    if (status() & RECORD_STATUS_FLUSHING) {
        printf("[%s:%d] event flush timed out after %d ms: closing the event file\n", SRC, __LINE__,
               g_flush_timeout_ms);
        event_close();
        status_clear(RECORD_STATUS_FLUSHING);
    }
}

void close_queues(void) {
    std::atomic<int>* ids[] = {&g_rm->normal_qid, &g_rm->event_qid};
    for (std::atomic<int>* id : ids) {
        // The id is taken away before its queue is closed, so a pop step that reads it afterwards
        // sees -1 and pops nothing. The -1 also lets a repeated call pass over the queue.
        const int was = id->exchange(-1);
        if (was >= 0) rec_deps().close_pop_queue(was);
    }
}

void ui_notice(int code) {
    app_send_msg(MSG_TYPE_UI, code);
}

void on_ready(void) {
    // A mode set earlier, say by reset_system_mode, is kept. Otherwise recording starts in normal
    // mode, with the normal bit taken from the low bit of rec_mode.
    if (status() == 0) status_set(SYSTEM_MODE_NORMAL | (g_rm->rec_mode & 1));
    printf("%s::%d >>MSG_RECORD_READY : %#x\n", SRC, __LINE__, status());
    // At a first ready the queue ids are still -1, so the pop threads take nothing until this file
    // is open.
    if ((status() & RECORD_STATUS_NORMAL) && cfg_get_acc() == 1) normal_open();
    // A second ready without a close first gives up the queues of the first.
    close_queues();
    // The masks carry one bit per stream: 12 is binary 1100, streams 2 and 3, which
    // record_channel_wanted turns into cameras 0 and 1; 3 is streams 0 and 1. The event queue
    // takes 3 in both setups.
    if (g_rm->substream == 1) {
        g_rm->normal_qid = rec_deps().create_pop_queue(12, RECORD_QUEUE_NORMAL);
        g_rm->event_qid = rec_deps().create_pop_queue(3, RECORD_QUEUE_EVENT);
    } else {
        g_rm->normal_qid = rec_deps().create_pop_queue(3, RECORD_QUEUE_NORMAL);
        g_rm->event_qid = rec_deps().create_pop_queue(3, RECORD_QUEUE_EVENT);
        if (rec_deps().network_enable() == 2 && !g_net_created) {
            g_rm->net_qid = rec_deps().create_pop_queue(3, RECORD_QUEUE_NETWORK);
            g_net_created = true;
        }
    }
    ui_notice(MSG_UI_REC_READY);
    int acc = cfg_get_acc();
    // The UI gets a confirmation when ACC agrees with the mode. Normal mode with ACC 0, or parking
    // mode with ACC 1, gives MSG_UI_ACC_NOTEQUAL instead.
    if (!(status() & SYSTEM_MODE_PARKING))
        ui_notice(acc != 0 ? (int)MSG_UI_SWITCH_NOR_CFM : (int)MSG_UI_ACC_NOTEQUAL);
    else
        ui_notice(acc == 1 ? (int)MSG_UI_ACC_NOTEQUAL : (int)MSG_UI_SWITCH_PARK_CFM);
    printf("[%s:%d] >>MSG_RECORD_READY\n", SRC, __LINE__);
}

void on_event_start(void) {
    unsigned st = status();
    // Refused before the ready, and while an earlier event is recording or flushing, because there
    // is a single event writer with one open file.
    if (st == 0 || (st & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING))) {
        printf("[%s:%d] >>MSG_RECORD_EVENT_START : START FAIL: status:%#x\n", SRC, __LINE__, st);
        return;
    }
    printf("[%s:%d] >>MSG_RECORD_EVENT_START : %#x\n", SRC, __LINE__, rec_deps().event_flags());
    if (rec_deps().system_running() == 0) {
        printf(">>>>>>>>>>>>>>>>>>>>[%s:%d] skip MSG_RECORD_EVENT_START message <<<<<<<<<<<<\n",
               SRC, __LINE__);
        return;
    }
    if (g_rm->event_qid >= 0) rec_deps().pop_reset(g_rm->event_qid);
    event_open();
    // Set after the reset and the open: the event pop thread starts popping as soon as it sees
    // this bit.
    status_or(RECORD_STATUS_EVENT);
    if (!(status() & SYSTEM_MODE_PARKING)) {
        rec_deps().sleep_ms(100);
        // Closes the file but leaves the normal bit set; on_event_stop reads that bit to decide
        // whether normal recording resumes.
        normal_close();
    }
}

void begin_flush(int arg) {
    // Stored before the flushing bit is set, because the pop steps compare unit times with it once
    // they see the bit. A nonzero arg skips the event's own end time and ends the flush at once.
    g_rm->event_end_time.store(arg == 0 ? (uint32_t)rec_deps().event_end_time() : 0);
    // One store swaps the event bit for the flushing bit. With a moment between the two,
    // recording_pop_event could see neither and take the event for finished.
    status_set((status() & ~(RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)) |
               RECORD_STATUS_FLUSHING);
}

void on_event_stop(int arg) {
    if (!(status() & RECORD_STATUS_EVENT)) return;
    if (!(status() & SYSTEM_MODE_PARKING) && (status() & RECORD_STATUS_NORMAL)) {
        if (g_rm->normal_qid >= 0) rec_deps().pop_reset(g_rm->normal_qid);
        // Opened before the wait below, so normal recording goes on while the event file is still
        // being completed.
        if (g_suspend.load() == 0) normal_open();
    }
    begin_flush(arg);
    printf("[%s:%d] >>MSG_RECORD_EVENT_STOP: end time: %ld\n", SRC, __LINE__,
           (long)g_rm->event_end_time.load());
    // Blocks the manager thread: messages that arrive during the flush, a new event start among
    // them, are handled after it.
    wait_flush();
}

// Shared by two messages: MSG_RECORD_CHANGE_MODE passes encoder true, MSG_RECORD_SET_MODE passes
// false and so changes the recording state without switching the encoder.
void change_mode(unsigned mode, bool encoder) {
    if (mode & SYSTEM_MODE_PARKING) {
        normal_close();
        status_clear(RECORD_STATUS_NORMAL | SYSTEM_MODE_NORMAL);
        status_or(SYSTEM_MODE_PARKING);
        if (encoder) rec_deps().change_mode(0);
        ui_notice(MSG_UI_SWITCH_PARK_CFM);
    } else {
        if (encoder) rec_deps().change_mode(1);
        // Parking cleared the normal bit, so it has to come back from rec_mode here; without it
        // the test below would leave the normal file closed.
        status_or(g_rm->rec_mode & 1);
        status_clear(SYSTEM_MODE_PARKING);
        status_or(SYSTEM_MODE_NORMAL);
        if (status() & RECORD_STATUS_NORMAL) {
            if (g_rm->normal_qid >= 0) rec_deps().pop_reset(g_rm->normal_qid);
            normal_open();
        }
        ui_notice(MSG_UI_SWITCH_NOR_CFM);
    }
    if (encoder)
        printf("[%s:%d] >>MSG_RECORD_CHANGE_MODE : %s\n", SRC, __LINE__,
               mode == SYSTEM_MODE_PARKING ? "START_PARKING" : "NORMAL_RECORD");
}

void on_close(void) {
    printf("%s::%d >>MSG_RECORD_CLOSE\n", SRC, __LINE__);
    // Nothing was started, or an earlier close has already run.
    if (status() == 0) return;
    if (status() & RECORD_STATUS_NORMAL) {
        printf("[%s:%d] record_manager->close()\n", SRC, __LINE__);
        normal_close();
        status_clear(RECORD_STATUS_NORMAL);
    }
    if (status() & RECORD_STATUS_EVENT) {
        // A running event is not cut off: it is flushed like a stop with arg 0, up to the event's
        // end time or the time-out.
        begin_flush(0);
        printf("[%s:%d] >> Waiting Event Flushing\n", "t_record_manager", __LINE__);
        wait_flush();
        status_clear(RECORD_STATUS_FLUSHING);
    }
    if (rec_deps().system_running() == 1) rec_deps().sleep_ms(1000);
    close_queues();
    // With the word back at 0, record_is_active reports 0 and the next ready starts over in normal
    // mode.
    status_set(0);
    printf("[%s:%d] >>MSG_RECORD_CLOSE\n", SRC, __LINE__);
}

// Pop queues (by id; one bit for "no queue") whose last pop found nothing: an empty queue is
// logged when it becomes empty, not at every retry of the pop threads.
std::atomic<uint32_t> g_empty_logged{0};
// Ids 0 to 30 have a bit each and the rest share bit 31: id 3 gives 0x8, id -1 gives 0x80000000.
// The range test also keeps the shift within the word.
uint32_t empty_bit(int qid) {
    return qid >= 0 && qid < 31 ? 1u << qid : 1u << 31;
}

// One unit of a pop queue with its header copy checked. 0 when there was none or it is broken.
int pop_checked(int qid, uint8_t* copy, const uint8_t** unit) {
    const uint8_t* fsh = nullptr;
    *unit = nullptr;
    const uint32_t bit = empty_bit(qid);
    // The id is tested first, so pop is not called with -1. A size of 0 or less, a missing header
    // and a missing unit all count as empty.
    if (qid < 0 || rec_deps().pop(qid, &fsh, unit) <= 0 || !fsh || !*unit) {
        // fetch_or returns the word as it was before, so the message appears just when the bit
        // goes from 0 to 1; the next successful pop clears it again.
        if (!(g_empty_logged.fetch_or(bit) & bit))
            printf("%s:%d >>pdata is NULL!\n", SRC, __LINE__);
        return 0;
    }
    g_empty_logged.fetch_and(~bit);
    // The steps change the header (channel number, skip-video mark), so they work on a copy and
    // leave the queue's header as it was.
    memcpy(copy, fsh, FSH_SIZE);
    if (fsh::start_code(copy) != FSH_START_CODE) {
        printf("[%s:%d] error:start code = 0x%08lX\n", SRC, __LINE__,
               (unsigned long)fsh::start_code(copy));
        return 0;
    }
    return 1;
}

// Limits the count to the two cameras a file can hold: 0 gives 1, and 4 gives 2.
int channels(void) {
    return cfg_get_channel_count() >= 2 ? 2 : 1;
}

// Whether the normal steps take the unit; one passed only for its audio is marked so that the
// writer keeps nothing of its video.
bool normal_filter(uint8_t* copy) {
    // May rewrite the channel number in the copy, so it has to run before the unit is written.
    if (record_channel_wanted(copy, g_rm->substream, channels(), true)) return true;
    if (fsh::al(copy) == 0) return false;
    fsh::set_skip_video(copy, true);
    return true;
}

void normal_write(const uint8_t* copy, const uint8_t* unit) {
    if (!g_rm->normal_write) return;
    // Enter and leave must stay paired: a return added between them would leave the watchdog
    // section entered.
    wdt_enter_critical_section(CRITICAL_SECTION_RECORD_NORMAL, 18);
    g_rm->normal_write(copy, unit);
    wdt_leave_critical_section(CRITICAL_SECTION_RECORD_NORMAL);
}

int recording_normal(void) {
    uint8_t copy[FSH_SIZE];
    const uint8_t* unit;
    int net = rec_deps().network_enable();
    // Values 0, 2 and 3 record to files. With another value the normal queue feeds RTSP instead,
    // no channel filter applies, and the normal writer gets nothing.
    if (net != 0 && net != 2 && net != 3) {
        if (!pop_checked(g_rm->normal_qid, copy, &unit)) return 0;
        // The payload follows the header inside the unit, hence the FSH_SIZE offset. The push
        // result becomes the step's result, so 0 makes the thread pause.
        return rec_deps().push_rtsp(unit + FSH_SIZE, (int)fsh::vl(copy), (int)fsh::ch(copy), 1,
                                    (int)fsh::vop(copy), (int)fsh::res(copy), (int)fsh::fps(copy),
                                    fsh::sec(copy), fsh::msec(copy));
    }
    // Tested before the pop, so a unit is not taken from the queue only to be dropped while normal
    // recording is off.
    if ((status() & 3) != RECORD_STATUS_NORMAL) return 0;
    if (!pop_checked(g_rm->normal_qid, copy, &unit)) return 0;
    // An unwanted unit still counts as work done: returning 0 would cost a pause of 500 ms for
    // each one.
    if (!normal_filter(copy)) return 1;
    normal_write(copy, unit);
    return 1;
}

int recording_normal_with_event(void) {
    if ((status() & 3) != RECORD_STATUS_NORMAL) return 0;
    uint8_t copy[FSH_SIZE];
    const uint8_t* unit;
    if (!pop_checked(g_rm->normal_qid, copy, &unit)) return 1;
    bool wanted = normal_filter(copy);
    // Either pop thread may end the flush: the one that gets a unit later than the end second
    // closes the event file and clears the flag.
    if ((status() & RECORD_STATUS_FLUSHING) && g_rm->event_end_time.load() < fsh::sec(copy)) {
        printf("%s::%d >>Done for flushing event data!!\n", SRC, __LINE__);
        event_close();
        status_clear(RECORD_STATUS_FLUSHING);
        return 1;
    }
    if (wanted) normal_write(copy, unit);
    return 1;
}

void* pop_thread(const char* name, int (*step)(void)) {
    log_thread_start(SRC, name);
    // A step returns 0 when it had nothing to do and is then tried again after 500 ms; after
    // another value the next step follows at once.
    for (;;)
        if (step() == 0) rec_deps().sleep_ms(500);
    return nullptr;
}

void* t_recording_normal(void*) {
    return pop_thread("t_recording_normal", recording_normal_step);
}
void* t_recording_event(void*) {
    return pop_thread("t_recording_event", recording_pop_event);
}
void* t_recording_net(void*) {
    return pop_thread("t_recording_net", recording_pop_net);
}

void* t_record_manager(void*) {
    log_thread_start(SRC, "t_record_manager");
    if (!g_rm) return nullptr;
    for (;;) {
        msgq_msg m;
        if (msgq_recv(&m, MSG_TYPE_RECORD, 0) > 0) record_manager_handle(&m);
    }
    return nullptr;
}

}  // namespace

// Tells whether the unit's channel is recorded. Without renumber the header stays untouched, and
// substream 2 accepts every channel. With renumber and substream 1, channels 2 and up are accepted
// and moved down by two: for n = 1, channel 2 becomes 0 and channel 3 is refused.
bool record_channel_wanted(uint8_t* h, int substream, int n, bool renumber) {
    unsigned ch = fsh::ch(h);
    if (!renumber) return substream == 2 || (int)ch < n;
    if (substream != 1) return (int)ch < n;
    // Sub-streams 2 and 3 stand for cameras 0 and 1.
    if (ch < 2 || (int)ch - 2 >= n) return false;
    // The channel is in the low four bits of byte 8 and the high four are kept: 0x53 becomes 0x51.
    // Call this once per copy, since a second call would see channel 1 and refuse it.
    h[8] = (uint8_t)((h[8] & 0xF0) | (ch - 2));
    return true;
}

// Carries out one message to its end, including any wait for a flush. Unknown codes are ignored,
// as is a message that comes when there is no manager.
void record_manager_handle(const msgq_msg* m) {
    if (!g_rm || !m) return;
    switch (m->code) {
        case MSG_RECORD_READY:
            on_ready();
            break;
        case MSG_RECORD_EVENT_START:
            on_event_start();
            break;
        case MSG_RECORD_EVENT_STOP:
            on_event_stop(m->spare);
            break;
        case MSG_RECORD_CHANGE_MODE:
            change_mode((unsigned)m->spare, true);
            break;
        case MSG_RECORD_SET_MODE:
            change_mode((unsigned)m->spare, false);
            break;
        case MSG_RECORD_CLOSE:
            on_close();
            break;
        default:
            break;
    }
}

// Flushing alone does not change the path: outside parking, once the event bit is gone, normal
// units go through recording_normal while the event thread completes its file.
int recording_normal_step(void) {
    if (!g_rm) return 0;
    unsigned st = status();
    if (!(st & SYSTEM_MODE_PARKING) && !(st & RECORD_STATUS_EVENT)) return recording_normal();
    return recording_normal_with_event();
}

int recording_pop_event(void) {
    // Returning 0 here makes the thread sleep, so it may notice a new event up to about 500 ms
    // late.
    if (!g_rm || !(status() & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING))) return 0;
    uint8_t copy[FSH_SIZE];
    const uint8_t* unit;
    if (!pop_checked(g_rm->event_qid, copy, &unit)) return 1;
    bool wanted = record_channel_wanted(copy, g_rm->substream, channels(), false);
    // With an end time of 100, a unit of second 100 is still written and one of second 101 closes
    // the file without being written. Units of unwanted channels count too, so they can end the
    // flush.
    if ((status() & RECORD_STATUS_FLUSHING) && g_rm->event_end_time.load() < fsh::sec(copy)) {
        printf("%s::%d >>Done for flushing event data!! 0x%08X\n", SRC, __LINE__, status());
        event_close();
        status_clear(RECORD_STATUS_FLUSHING);
        return 1;
    }
    if (!wanted && fsh::al(copy)) fsh::set_skip_video(copy, true);
    // The status is read again because the manager's time-out may have ended the flush while this
    // unit was being popped.
    if ((status() & (RECORD_STATUS_EVENT | RECORD_STATUS_FLUSHING)) && (wanted || fsh::al(copy)) &&
        g_rm->event_write) {
        wdt_enter_critical_section(CRITICAL_SECTION_RECORD_EVENT, 18);
        g_rm->event_write(copy, unit);
        wdt_leave_critical_section(CRITICAL_SECTION_RECORD_EVENT);
    }
    return 1;
}

int recording_pop_net(void) {
    // The network copy pauses when the two low bits equal RECORD_STATUS_EVENT exactly; with the
    // normal bit set as well it goes on.
    if (!g_rm || (status() & 3) == RECORD_STATUS_EVENT) return 0;
    // Without a network queue of its own the thread reads nothing (the normal recording's
    // units are not its to take).
    if (g_rm->net_qid < 0) return 0;
    uint8_t copy[FSH_SIZE];
    const uint8_t* unit;
    if (!pop_checked(g_rm->net_qid, copy, &unit)) return 0;
    if (!record_channel_wanted(copy, g_rm->substream, channels(), true)) return 1;
    wdt_enter_critical_section(CRITICAL_SECTION_UNKNOW, 18);
    rec_deps().push_hls(unit + FSH_SIZE, (int)fsh::vl(copy), (int)fsh::ch(copy), 1,
                        (int)fsh::vop(copy), (int)fsh::res(copy), (int)fsh::fps(copy),
                        fsh::sec(copy), fsh::msec(copy));
    wdt_leave_critical_section(CRITICAL_SECTION_UNKNOW);
    return 1;
}

// With threads false it sets up the state and callbacks but starts no thread, leaving the caller
// to drive record_manager_handle and the step functions. Returns 1 on success and the negated
// pthread error when the manager thread cannot be started.
int record_manager_create(bool threads) {
    if (!g_rm) {
        void* mem = ZRA_MALLOC(sizeof(record_manager));
        if (!mem) {
            printf("%s:%d:: ERROR. zra_malloc()  : init_recoding()\n", SRC, __LINE__);
            assert(mem && "record_manager");
            return 0;
        }
        g_rm = new (mem) record_manager();
        // Published after the constructor has run, so a thread that loads the pointer sees a fully
        // built object.
        g_rm_shared.store(g_rm, std::memory_order_release);
    }
    record_manager* rm = g_rm;
    // 0 is a valid queue id, so "no queue" has to be written as -1; the zeroes left by the
    // construction would not do.
    rm->normal_qid = rm->event_qid = rm->net_qid = -1;
    rm->substream = cfg_get_substream();
    rm->avi = cfg_get_avi();
    rm->rec_mode = cfg_get_rec_mode(0);
    rm->rec_mode = 3;
    printf(
        ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> record_manager->rec_mode:0x%08X "
        "<<<<<<<<<<<<<<<<<<<<<<<<<<\n",
        rm->rec_mode);
    record_set_voice(cfg_get_record_audio(0));
    if (rm->avi) {
        if (init_normal_writer()) {
            rm->normal_open = normal_writer_open_cb;
            rm->normal_close = normal_writer_close_cb;
            rm->normal_write = normal_writer_write_cb;
        }
        if (init_event_writer()) {
            rm->event_open = event_writer_open_cb;
            rm->event_close = event_writer_close_cb;
            rm->event_write = event_writer_write_cb;
            rm->event_args = event_writer_open_args;
        }
    }
    // Hands over the pointer the table holds now: a table replaced later does not reach the AVI
    // library until this runs again.
    AVI_set_backlog_probe(rec_deps().backlog_percent);
    if (!threads) return 1;
    // The new thread reads g_rm and the callbacks without a lock, so they must be complete before
    // this call.
    int err = pthread_create(&rm->th_manager, nullptr, t_record_manager, nullptr);
    if (err != 0) {
        printf("%s:%d:: ERROR. t_recording Loop : TH_CREATE\n", SRC, __LINE__);
        g_rm_shared.store(nullptr);
        // Memory built with placement new needs its destructor called by hand before it is freed.
        rm->~record_manager();
        ZRA_FREE(rm);
        g_rm = nullptr;
        return -err;
    }
    rm->st_normal = pthread_create(&rm->th_normal, nullptr, t_recording_normal, nullptr);
    int net = rec_deps().network_enable();
    // Network value 1 needs no event thread. Values 2 and 3 start the network thread, but on_ready
    // creates its queue for 2 alone; with 3 the thread idles.
    if (net != 1) rm->st_event = pthread_create(&rm->th_event, nullptr, t_recording_event, nullptr);
    if (net == 2 || net == 3)
        rm->st_net = pthread_create(&rm->th_net, nullptr, t_recording_net, nullptr);
    return 1;
}

int init_recoding(void) {
    return record_manager_create(true);
}

// Leaves out the mode bits, which record_get_system_mode returns: a word of 0x10000001 gives 1
// here and 0x10000000 there.
unsigned int record_get_status(void) {
    return status() & 0x0FFFFFFF;
}
unsigned int record_get_system_mode(void) {
    return status() & 0x30000000;
}
unsigned int record_get_raw_status(void) {
    return status();
}
// Changes the word alone: no file or queue is opened or closed to match it.
void record_set_raw_status(unsigned int s) {
    if (g_rm) status_set(s);
}
void record_set_suspend(int flag) {
    g_suspend.store(flag);
}
int record_get_suspend(void) {
    return g_suspend.load();
}
// The cast makes the comparison signed, so a word with bit 31 set counts as inactive, like 0.
int record_is_active(void) {
    return (int)status() > 0;
}
int record_is_event_on(void) {
    return (status() & RECORD_STATUS_EVENT) ? 1 : 0;
}
void record_set_flush_timeout_ms(int ms) {
    g_flush_timeout_ms = ms;
}

uint32_t record_event_first_iframe_time(void) {
    if (!g_rm || g_rm->event_qid < 0) return 0;
    return rec_deps().first_iframe_time(g_rm->event_qid);
}

// Starts or stops the audio recorder by message and stores the choice in the configuration, with
// or without a manager. record_manager_create calls it with the stored setting to bring the
// recorder in line at start-up.
int record_set_voice(int on) {
    msgq_send_code(MSG_TYPE_AUDIO_REC, on ? MSG_AUDIO_REC_START : MSG_AUDIO_REC_STOP, 0, 0, SRC,
                   __LINE__);
    if (g_rm) g_rm->voice = on;
    cfg_set_record_audio(0, (unsigned char)on);
    return on;
}

// Sets the mode from the ACC state and replaces the whole word, event and flushing bits included.
// No file is touched; a later on_ready finds the word nonzero and keeps this mode.
void reset_system_mode(void) {
    if (!g_rm) return;
    if (cfg_get_acc() == 1) {
        status_set(SYSTEM_MODE_NORMAL | (g_rm->rec_mode & 1));
        printf(RED "%s(%d) SYSTEM_MODE_NORMAL\n" RESET, "reset_system_mode", __LINE__);
    } else {
        status_set(SYSTEM_MODE_PARKING);
        printf(RED "%s(%d) SYSTEM_MODE_PARKING\n" RESET, "reset_system_mode", __LINE__);
    }
}

// Prints the header fields for debugging. Null is the one thing checked, so h must point to a
// complete header of FSH_SIZE bytes.
void dump_fsh(const uint8_t* h, const char* label) {
    if (!h) return;
    printf(
        "[%s]%#lx:ch=%2d:res=%d:len=%6d:vl=%5d:al=%4d:fps=%2d:vop=%d:fc=%3d:sec=%ld:msec=%3d:"
        "codectype=%d:seqnum=%d\n",
        label ? label : "FSH", (unsigned long)fsh::start_code(h), (int)fsh::ch(h), (int)fsh::res(h),
        (int)fsh::len(h), (int)fsh::vl(h), (int)fsh::al(h), (int)fsh::fps(h), (int)fsh::vop(h),
        (int)fsh::fc(h), (long)fsh::sec(h), (int)fsh::msec(h), (int)fsh::codectype(h), (int)h[7]);
}
