// Parking motion detection: background, foreground mask and region count per camera on the
// multiplexer's reduced images, every 10 ms while parked.
#include "event/event_motion.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "device.h"
#include "event/event_env.h"
#include "hal/vorel/hal_capture.h"
#include "msg_codes.h"
#include "seam.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "system/system_malloc.h"

// Watches the camera images for motion while parked and reports it to the event manager. Each pass
// waits for an image, blends it into a per-camera background, marks the pixels that differ and
// counts the connected regions larger than the level's minimum. A find sets the trigger state,
// opens the motion record and sends the on code; from then on passes only watch the clock until
// the trigger ends or expires. The images are used by the motion thread alone, while the trigger
// state is atomic because the manager resets it from its own thread.
#define SRC "event/event.motion"

namespace {

// A region must have more pixels than this to count, so a higher level reacts to smaller objects.
// The 0 of level 0 switches detection off in motion_pass.
const int kMinSize[MOTION_LEVELS] = {0, 25, 20, 15, 10, 5};

// Written by the motion thread and, on a reset, by the event manager's.
struct motion_record {
    std::atomic<int> triggered;
    // Passes still to go in which the background is learnt but nothing can trigger.
    std::atomic<int> settle;
    std::atomic<int> stop_ms;
    std::atomic<int64_t> trigger_ms;
};

// Background, mask and counter carry over from pass to pass, separately for each camera. The
// current image is scratch space that the cameras use in turn.
struct motion_images {
    uint8_t bg[MOTION_CAMERAS][MOTION_SIZE];
    uint8_t mask[MOTION_CAMERAS][MOTION_SIZE];
    uint8_t counter[MOTION_CAMERAS][MOTION_SIZE];
    uint8_t cur[MOTION_SIZE];
};

motion_record* g_rec;
motion_images g_img;
event_record g_event{EVENT_RECORD_ID, ZR_EVENT_TYPE_MOTION, 0, 0, 0};
std::atomic<int> g_level{0};
std::atomic<bool> g_run{true};  // nothing clears it in the live system
std::atomic<bool> g_started{false};
pthread_t g_thread;
// Which camera saw the motion, kept for the log and the status until the motion ends.
std::atomic<int> g_front, g_rear;

// ---- The multiplexer as the image source.
int mux_ready(int cam) {
    int fd = hal_capture_mux_fd();
    if (fd < 0 || !hal_capture_mux_map()) return -1;
    int ready = 0;
    unsigned long req = cam == 0 ? IOCTL_GET_MUX_MOTION0_READY : IOCTL_GET_MUX_MOTION1_READY;
    if (dev_ioctl(fd, req, &ready) != 0) return -1;
    // Reduced to 0 or 1 because motion_check_channel accepts exactly 1 as ready and treats -1 as a
    // failure.
    return ready != 0;
}

// Points into the multiplexer's mapping, so the caller copies the image before it releases the
// camera.
const uint8_t* mux_image(int cam) {
    const uint8_t* map = static_cast<const uint8_t*>(hal_capture_mux_map());
    return map ? map + (cam == 0 ? MOTION_IMAGE0_OFFSET : MOTION_IMAGE1_OFFSET) : nullptr;
}

void mux_release(int cam) {
    int fd = hal_capture_mux_fd();
    if (fd >= 0)
        dev_ioctl(fd, cam == 0 ? IOCTL_CLR_MUX_MOTION0_READY : IOCTL_CLR_MUX_MOTION1_READY,
                  nullptr);
}

motion_source mux_source() {
    return motion_source{mux_ready, mux_image, mux_release};
}
zr::Seam<motion_source> g_src(mux_source);

bool parked() {
    return (evt_env().system_mode() & SYSTEM_MODE_PARKING) != 0;
}

void send(int code) {
    event_send_code(code, "msgsnd error", SRC, __LINE__);
}

const char* window_name(int flags) {
    if (flags & ZR_EVENT_TYPE_GSENSOR) return "GSENSOR";
    if (flags & ZR_EVENT_TYPE_MANUAL) return "MANUAL";
    if (flags & ZR_EVENT_TYPE_MOTION) return "MOTION";
    return "UNKNOWN";
}

// State and record are complete before the message goes out, since the manager's thread may handle
// it at once and read the window from the record.
void trigger(unsigned status) {
    const event_env& env = evt_env();
    printf(RED "Motion Triggered: Detect Channel (F:%d) (R:%d) (mode=%d)\n" NORMAL, g_front.load(),
           g_rear.load(), (int)status);
    g_rec->triggered = 1;
    g_rec->trigger_ms = env.mono_ms();
    event_record_open(&g_event, env.wall_s(), cfg_get_sensor_post_event_time());
    send(MSG_EVENT_MOTION_ON);
}

// The background is as old as the trigger: a scene the trigger left changed (a car parked
// beside) is learnt again before it can count as motion.
void relearn(void) {
    // Only raises the count, so a longer settling time already running is not cut short.
    if (g_rec->settle < MOTION_RELEARN_PASSES) g_rec->settle = MOTION_RELEARN_PASSES;
}

// A trigger ends in one of two ways: its stop time passes, or the window turns out not to be
// motion's alone and the shorter claim on it expires. Both clear the trigger and let the
// background settle before new motion counts.
void triggered_pass() {
    const int flags = event_manager_get_flags();
    const int64_t now = evt_env().mono_ms();
    const int64_t elapsed = now - g_rec->trigger_ms;
    if (elapsed > g_rec->stop_ms) {
        printf(RED "Motion End: (F:%d) (R:%d)(%lld)(%lld)(%lld)\n" NORMAL, g_front.load(),
               g_rear.load(), (long long)g_rec->trigger_ms, (long long)now, (long long)elapsed);
        g_front = g_rear = 0;
        motion_reset();
        relearn();
        // The off code is sent only for a window that is purely motion's; one shared with or taken
        // by another source is left to the manager.
        if (flags == ZR_EVENT_TYPE_MOTION) send(MSG_EVENT_MOTION_OFF);
    } else if (flags != ZR_EVENT_TYPE_MOTION && elapsed > MOTION_EXPIRY_MS) {
        // The window is not (or no longer) ours: let the next motion trigger again.
        motion_reset();
        relearn();
        printf(RED "Motion Expired From %s\n" NORMAL, window_name(flags));
    }
}

void* thread_proc_detect_motion(void*) {
    log_thread_start(SRC, "thread_proc_detect_motion");
    while (g_run.load()) {
        motion_pass();
        // The pause follows the pass, so the real period is this time plus the work and any wait
        // for an image.
        evt_env().sleep_ms(MOTION_PERIOD_MS);
    }
    return nullptr;
}

}  // namespace

// A level outside the table gives 0, which means no detection.
int motion_min_size(int level) {
    return level >= 0 && level < MOTION_LEVELS ? kMinSize[level] : 0;
}

// A bad level changes nothing. A valid one applies from the next pass and is stored for all five
// channels, of which init_motion_event reads channel 0 back.
int motion_set_sensitivity(int level) {
    if (level < 0 || level >= MOTION_LEVELS) {
        printf("[%s:%d] motion level %d out of range 0-%d: ignored\n", SRC, __LINE__, level,
               MOTION_LEVELS - 1);
        return -1;
    }
    g_level = level;
    for (int ch = 0; ch < 5; ch++) cfg_set_motion_sensitivity(ch, (unsigned char)level);
    return level;
}

int motion_get_sensitivity(void) {
    return g_level.load();
}

// The argument has no effect: motion_pass checks the parking mode itself. The result only tells
// whether the motion state exists.
int motion_set_enable(int) {
    return g_rec != nullptr;
}

int create_motion_thread(void) {
    // The encoder opens again at every restart; a second thread would share the images.
    if (g_started.exchange(true)) return 0;
    g_run = true;
    if (pthread_create(&g_thread, nullptr, thread_proc_detect_motion, nullptr) != 0) {
        // Both flags go back so that a later call can try again.
        g_run = false;
        g_started = false;
        printf("[%s:%d] Error. Create Motion Thread~!!\n", SRC, __LINE__);
        return -1;
    }
    return 0;
}

// The started flag falls only after the join, so a new thread cannot begin while the old one still
// works on the images. A wait for a camera ends early because it checks the run flag too.
void motion_stop_thread(void) {
    if (!g_started) return;
    g_run = false;
    pthread_join(g_thread, nullptr);
    g_started = false;
}

event_record* init_motion_event(void) {
    if (g_rec) return nullptr;
    void* p = ZRA_MALLOC(sizeof(motion_record));
    if (!p) return nullptr;
    g_rec = new (p) motion_record{};
    // Read once here, so a later change of the setting does not move it. A post time of 10 s gives
    // 15000 ms, five seconds beyond it.
    g_rec->stop_ms = cfg_get_motion_post_event_time(0) * 1000 + 5000;
    g_level = cfg_get_motion_sensitivity(0);
    return &g_event;
}

event_record* motion_event_record(void) {
    return &g_event;
}

// Clears the trigger and the record's times but keeps the settle count, the stop time and the
// learnt background.
int motion_reset(void) {
    if (g_rec) {
        g_rec->triggered = 0;
        g_rec->trigger_ms = 0;
    }
    event_record_clear(&g_event);
    return 1;
}

void motion_set_settle_count(void) {
    if (g_rec) g_rec->settle = MOTION_SETTLE_PASSES;
}

// Opens the window at wall-clock second t while the trigger's own age starts now. The restart is
// noted before the message, so the manager finds it when the trigger arrives.
void motion_send_event_on(long t) {
    if (g_rec) {
        g_rec->triggered = 1;
        g_rec->trigger_ms = evt_env().mono_ms();
    }
    event_record_open(&g_event, t, cfg_get_sensor_post_event_time());
    event_manager_note_restart(ZR_EVENT_TYPE_MOTION);
    send(MSG_EVENT_MOTION_ON);
}

void motion_set_source(const motion_source* src) {
    g_src.set(src);
}

// Small differences are followed at once, so slow light changes vanish into the background. A
// larger one must last: the counter goes 1, 2, 3, 4 while the previous mask marks the pixel, and
// the fifth pass adopts the new value.
void motion_update_background(uint8_t* bg, uint8_t* counter, const uint8_t* prev_mask,
                              const uint8_t* cur) {
    for (int i = 0; i < MOTION_SIZE; i++) {
        const int c = cur[i], b = bg[i];
        if (std::abs(b - c) <= MOTION_FOLLOW_THRESHOLD) {
            counter[i] = 0;
            bg[i] = (uint8_t)c;
        } else if (counter[i] == 0) {
            counter[i] = 1;
        } else if (counter[i] > 3) {
            counter[i] = 0;
            bg[i] = (uint8_t)c;
        } else if (prev_mask[i]) {
            counter[i]++;
        } else {
            counter[i] = 0;
            // The change did not reach the mask last time, so the background moves halfway: 100
            // against 120 becomes 110.
            bg[i] = (uint8_t)((c + b) / 2);
        }
    }
}

// Marked pixels keep their image value and the others become 0; the region search only asks
// whether a pixel is non-zero.
void motion_make_mask(uint8_t* mask, const uint8_t* bg, const uint8_t* cur) {
    for (int i = 0; i < MOTION_SIZE; i++)
        mask[i] = std::abs(bg[i] - cur[i]) > MOTION_PIXEL_THRESHOLD ? cur[i] : 0;
}

// Heckbert's scanline seed fill: runs of a row are filled at once and the neighbouring rows'
// spans are kept on a stack of segments (row, left, right, direction).
int motion_fill_region(int x, int y, int width, int height, const uint8_t* mask, int32_t* labels,
                       int new_label, int old_label) {
    // y is the row the span was found in, xl to xr its columns, and y + dy the row to scan next.
    struct segment {
        int16_t y, xl, xr, dy;
    };
    segment stack[MOTION_FILL_STACK];
    int sp = 0;
    // Does no bounds check: the loops keep x within the width, and push refuses rows outside the
    // image.
    auto inside = [&](int px, int py) {
        const int i = py * width + px;
        return mask[i] != 0 && labels[i] == old_label;
    };
    auto push = [&](int py, int xl, int xr, int dy) {
        if (sp < MOTION_FILL_STACK && py + dy >= 0 && py + dy < height)
            stack[sp++] = {(int16_t)py, (int16_t)xl, (int16_t)xr, (int16_t)dy};
    };
    if (x < 0 || x >= width || y < 0 || y >= height || !inside(x, y)) return 0;
    int n = 0;
    push(y, x, x, 1);
    // Popped first, this one fills the seed's own row; the segment pushed before it then goes on
    // to the row below.
    push(y + 1, x, x, -1);
    while (sp > 0) {
        const segment s = stack[--sp];
        const int dy = s.dy, x1 = s.xl, x2 = s.xr;
        y = s.y + dy;
        for (x = x1; x >= 0 && inside(x, y); x--, n++) labels[y * width + x] = new_label;
        int l = x + 1;
        // The pixel under the span's left end was not fillable, so the loop first looks for the
        // next run within the span.
        bool skip = x >= x1;
        if (!skip) {
            // Parts of a run that stick out past the parent span may touch unfilled pixels in the
            // parent's row, so they are sent back. With parent 4-6 and run 2-9, columns 2-3 and
            // 7-9 go back and 2-9 goes on.
            if (l < x1) push(y, l, x1 - 1, -dy);  // leak on the left
            x = x1 + 1;
        }
        do {
            if (!skip) {
                for (; x < width && inside(x, y); x++, n++) labels[y * width + x] = new_label;
                push(y, l, x - 1, dy);
                if (x > x2 + 1) push(y, x2 + 1, x - 1, -dy);  // leak on the right
            }
            skip = false;
            for (x++; x <= x2 && !inside(x, y); x++) {
            }
            l = x;
        } while (x <= x2);
    }
    return n;
}

// Label 0 means unvisited and 1 background, so regions start at 2 and the result is 2 plus the
// number of large regions. With min_size 15, regions of 40, 9 and 30 pixels give 4: the small one
// does not advance the label, and the next region reuses it.
int motion_count_regions(const uint8_t* mask, int min_size) {
    int32_t labels[MOTION_SIZE];
    memset(labels, 0, sizeof labels);
    int next = 2;
    // The bottom five rows and the last column are never seeds.
    for (int y = 0; y < MOTION_H - 5; y++) {
        for (int x = 0; x < MOTION_W - 1; x++) {
            const int i = y * MOTION_W + x;
            if (mask[i] == 0) {
                labels[i] = 1;
            } else if (labels[i] == 0) {
                int n = motion_fill_region(x, y, MOTION_W, MOTION_H, mask, labels, next, 0);
                if (n > min_size) next++;
            }
        }
    }
    return next;
}

// Returns -1 when there is no image, else the region result, which is at least 2.
int motion_check_channel(int cam, int min_size) {
    // Bounded wait: a camera that delivers nothing (unplugged while parked) is skipped instead
    // of holding the thread, and leaving parking mode or stopping ends the wait.
    int ready = 0;
    for (int ask = 0; ask < MOTION_READY_ASKS; ask++) {
        if (!g_run.load() || !parked()) return -1;
        ready = g_src.get().ready(cam);
        if (ready != 0) break;
        evt_env().sleep_ms(MOTION_READY_POLL_MS);
    }
    if (ready != 1) return -1;
    const uint8_t* image = g_src.get().image(cam);
    if (!image) return -1;
    memcpy(g_img.cur, image, MOTION_SIZE);
    // Must run before the new mask is made, because it reads the mask of the previous pass.
    motion_update_background(g_img.bg[cam], g_img.counter[cam], g_img.mask[cam], g_img.cur);
    motion_make_mask(g_img.mask[cam], g_img.bg[cam], g_img.cur);
    const int result = motion_count_regions(g_img.mask[cam], min_size);
    g_src.get().release(cam);
    return result;
}

void motion_pass(void) {
    const int min_size = motion_min_size(g_level.load());
    if (!parked() || !g_rec || min_size == 0) return;
    // While triggered no image is read, so the background stays as it was, which is why the end of
    // a trigger asks for relearning.
    if (g_rec->triggered) {
        triggered_pass();
        return;
    }
    // Read before the cameras, whose wait can take time, so an event already being recorded when
    // the pass began blocks a trigger.
    const unsigned status = evt_env().record_status() & 0x12;
    const int front = motion_check_channel(0, min_size);
    // With one camera the rear result is 0, which can never pass the test for more than 2.
    const int rear = cfg_get_channel_count() == 2 ? motion_check_channel(1, min_size) : 0;
    if (g_rec->settle > 0) {
        // Counted down only after the images were processed, so settling passes do teach the
        // background.
        g_rec->settle--;
        return;
    }
    if (status != 0) return;  // seen, but an event is being recorded
    if (front > 2) g_front = 1;
    if (rear > 2) g_rear = 1;
    if (front > 2 || rear > 2) trigger(status);
}

motion_status motion_get_status(void) {
    motion_status s{};
    s.exists = g_rec != nullptr;
    if (g_rec) {
        s.triggered = g_rec->triggered;
        s.settle = g_rec->settle;
        s.stop_ms = g_rec->stop_ms;
    }
    s.front = g_front;
    s.rear = g_rear;
    return s;
}

// The thread must not be running, since it uses the state freed here. Afterwards init_motion_event
// can create it anew.
void motion_forget(void) {
    if (g_rec) ZRA_FREE(g_rec);
    g_rec = nullptr;
    memset(&g_img, 0, sizeof g_img);
    g_front = g_rear = 0;
    event_record_clear(&g_event);
}
