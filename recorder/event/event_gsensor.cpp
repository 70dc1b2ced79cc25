// The G-sensor thread: one sample every 50 ms, the range of each axis over the last ten
// samples against a noise floor that follows the sensor, and the trigger with its stop and
// expiry.
#include "event/event_gsensor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "board_path.h"
#include "encoder/encoder_overlay.h"
#include "event/event_env.h"
#include "hal/vorel/hal_capture.h"
#include "msg_codes.h"
#include "system/system_config.h"
#include "system/system_log.h"

#define SRC "event/event.gsensor"

namespace {

// A lower number triggers on a weaker impact. The values are compared with the caps from evaluate,
// in raw sensor units.
const int kDrivingThreshold[GSENSOR_DRIVING_LEVELS] = {170, 97, 73, 57, 37, 65535};
const int kParkingThreshold[GSENSOR_PARKING_LEVELS] = {30, 27, 24, 21, 18};
// No cap can exceed NO_TRIGGER: samples are 16-bit, so a range reaches 65535 at most, and a
// trigger needs a cap above the threshold.
enum { NO_TRIGGER = 65535, VALUE_SIZE = 8 };

// Smoothing of the noise floor: s = a * range + b * floor.
const double kParkA = 0.9, kParkB = 0.09999999999999998;
// In both modes the weights add up to about 1; parking gives the newest range more weight than
// driving does.
const double kDriveA = 0.800000011920929, kDriveB = 0.19999998807907104;
const double kFloorScale = 19.600000381469727;

struct gsensor_monitor {
    // The event manager resets the trigger from its own thread.
    std::atomic<int> triggered{0};
    // Monotonic time, so setting the clock does not disturb the stop and expiry times.
    std::atomic<int64_t> trigger_ms{0};
    // Held by a pass and by the readers of what it computes (status, values).
    std::mutex mu;
    // Worked out in gsensor_init_state; a later change of the post-event setting does not reach it
    // until that runs again.
    int stop_ms = 0;
    event_record record{EVENT_RECORD_ID, ZR_EVENT_TYPE_GSENSOR, 0, 0, 0};
    int32_t ring[3][GSENSOR_RING] = {};
    // The slot written next.
    int ring_index = 0;
    // Samples taken since the last warm-up restart; stays at the warm-up length once that is
    // reached.
    int count = 0;
    // The last three raw samples of each axis, averaged in driving mode; parking does not use
    // them.
    int32_t last3[3][3] = {};
    int index3 = 0;
    // The value last put into the ring: the three-sample average when driving, the raw sample when
    // parking.
    int32_t prev[3] = {};
    int range[3] = {};
    int cap[3] = {};
    double smooth[3] = {};
    double floor[3] = {};
    int last_parking = -1;  // no pass yet: the first pass in either mode starts afresh
    float values[3] = {};
    // Atomic because the setters change them without holding `mu`.
    std::atomic<int> gravity{3}, park_gravity{2};
    std::atomic<bool> run{false};
    bool started = false;
    pthread_t thread{};
};

gsensor_monitor g_gs;

// The node folder on this board, taken once: the thread may still read nodes while the
// process ends, after the board path's own storage is gone.
char g_dir[512];

// The name is appended as it is, so the folder has to end in a slash.
std::string node(const char* name) {
    if (!g_dir[0]) snprintf(g_dir, sizeof g_dir, "%s", board_path(GSENSOR_SYSFS_DIR).c_str());
    return std::string(g_dir) + name;
}

int write_node(const char* name, const char* text) {
    std::string path = node(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        printf("Error opening %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    ssize_t n = ::write(fd, text, strlen(text));
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    if (n != (ssize_t)strlen(text)) {
        printf("Error writing to %s: %s\n", path.c_str(), n < 0 ? strerror(err) : "short write");
        return -1;
    }
    return 0;
}

void send(int code) {
    event_send_code(code, "error", SRC, __LINE__);
}

// Resets the counters and leaves ring, floor and previous values in place. With `count` at 0,
// gsensor_process neither evaluates nor publishes a difference from a stale previous value.
void restart_warmup() {
    g_gs.count = 0;
    g_gs.ring_index = 0;
    g_gs.index3 = 0;
}

// Range of each axis over the ring, the cap above the floor and the floor's next value.
void evaluate(bool parking) {
    const double a = parking ? kParkA : kDriveA, b = parking ? kParkB : kDriveB;
    for (int axis = 0; axis < 3; axis++) {
        int32_t mx = 0, mn = 2048;
        for (int i = 0; i < GSENSOR_RING; i++) {
            int32_t v = g_gs.ring[axis][(g_gs.ring_index + i) % GSENSOR_RING];
            if (v > mx) mx = v;
            if (v < mn) mn = v;
        }
        const int r = mx - mn;
        const double f = g_gs.floor[axis];
        const double s = a * r + b * f;
        // The square root lets the floor follow a strong impact only in part. Driving with range
        // 100 and floor 19: s is about 83.8, s2 is 40, the cap is 81 and the next floor 40. That
        // cap passes threshold 73 but not 97.
        const int s2 = (int)std::sqrt(s * kFloorScale);
        // Uses the floor from before this sample; updating the floor first would take part of the
        // impact out of its own cap.
        int cap = r - (int)f;
        g_gs.range[axis] = r;
        g_gs.cap[axis] = cap < 0 ? 0 : cap;
        g_gs.smooth[axis] = s;
        g_gs.floor[axis] = r < s2 ? r : s2;
    }
}

// Runs with `mu` held by gsensor_process. The state and the record are filled in before the
// message goes out, so a receiver finds them ready. Elapsed time is measured on the monotonic
// clock, while the record gets wall time.
void trigger(int threshold) {
    const event_env& env = evt_env();
    printf(RED "Gsensor Triggered" NORMAL "\n");
    g_gs.triggered = 1;
    g_gs.trigger_ms = env.mono_ms();
    event_record_open(&g_gs.record, env.wall_s(), cfg_get_sensor_post_event_time());
    send(MSG_EVENT_GSENSOR_ON);
    printf("\n" CYAN
           "bCapOfX=%4d bCapOfY=%4d bCapOfZ=%4d, iTriggerX=%4d, iTriggerY=%4d, iTriggerZ=%4d "
           "\n" NORMAL "\n",
           g_gs.cap[0], g_gs.cap[1], g_gs.cap[2], threshold, threshold, threshold);
}

// While a trigger is active this looks only for its end, so further impacts neither restart nor
// extend it. Otherwise it decides whether the caps from evaluate start a new one.
void trigger_state(bool parking, int level, int threshold) {
    const event_env& env = evt_env();
    if (g_gs.triggered) {
        const unsigned status = env.record_status();
        int64_t elapsed = env.mono_ms() - g_gs.trigger_ms;
        // The regular end: the state is cleared first and the OFF message follows.
        if (elapsed > g_gs.stop_ms) {
            printf(RED "Gsensor Stop: (%lld)(%lld)(%lld)(%d)\n" NORMAL, (long long)g_gs.trigger_ms,
                   (long long)env.mono_ms(), (long long)elapsed, g_gs.stop_ms);
            gsensor_reset();
            send(MSG_EVENT_GSENSOR_OFF);
            return;
        }
        // No event recording followed the trigger: give up so a new impact can be seen.
        elapsed = env.mono_ms() - g_gs.trigger_ms;
        // Matters only within the stop time, since the branch above returns first. Expiry clears
        // the trigger without sending an OFF message.
        if (elapsed > GSENSOR_EXPIRY_MS && (status & 0x12) == 0) {
            gsensor_reset();
            printf(RED "Gsensor Expired" NORMAL "\n");
        }
        return;
    }
    // One axis above the threshold is enough; a cap equal to it does not trigger.
    if (g_gs.cap[0] <= threshold && g_gs.cap[1] <= threshold && g_gs.cap[2] <= threshold) return;
    // Driving needs a non-zero record status or system mode, and the last level switches the
    // trigger off; parking skips both conditions.
    if (!parking && ((env.record_status() | env.system_mode()) == 0 || level >= 5)) return;
    // Checked after the evaluation, so the noise floor goes on following the sensor during a
    // suspension.
    if (env.record_suspended()) return;
    trigger(threshold);
}

void* gsensor_thread(void*) {
    log_thread_start(SRC, "gsensor_thread");
    gsensor_init_state();
    // The device may not be ready yet, so setup is repeated until it succeeds or a stop is
    // requested.
    while (g_gs.run.load() && gsensor_setup_device() != 0)
        evt_env().sleep_ms(GSENSOR_SETUP_RETRY_MS);
    while (g_gs.run.load()) {
        gsensor_pass();
        evt_env().sleep_ms(GSENSOR_PERIOD_MS);
    }
    return nullptr;
}

}  // namespace

// A level outside its table gives a threshold that cannot be passed, so a bad stored setting
// disables the trigger instead of reading past the array.
int gsensor_threshold(int parking, int level) {
    if (parking)
        return level >= 0 && level < GSENSOR_PARKING_LEVELS ? kParkingThreshold[level] : NO_TRIGGER;
    return level >= 0 && level < GSENSOR_DRIVING_LEVELS ? kDrivingThreshold[level] : NO_TRIGGER;
}

int gsensor_set_sensitivity(int level) {
    if (level < 0 || level >= GSENSOR_DRIVING_LEVELS) {
        printf("[%s:%d] G-sensor level %d out of range 0-%d: ignored\n", SRC, __LINE__, level,
               GSENSOR_DRIVING_LEVELS - 1);
        return -1;
    }
    // The running thread picks the level up at its next sample; the settings record keeps it for
    // the next start.
    g_gs.gravity = level;
    cfg_set_gsensor_sensitivity((unsigned char)level);
    return level;
}

// Parking has one level less than driving: 5 is refused here, although gsensor_set_sensitivity
// accepts it.
int gsensor_set_park_sensitivity(int level) {
    if (level < 0 || level >= GSENSOR_PARKING_LEVELS) {
        printf("[%s:%d] parking G-sensor level %d out of range 0-%d: ignored\n", SRC, __LINE__,
               level, GSENSOR_PARKING_LEVELS - 1);
        return -1;
    }
    g_gs.park_gravity = level;
    cfg_set_park_gsensor_sensitivity((unsigned char)level);
    return level;
}

event_record* gsensor_event_record(void) {
    return &g_gs.record;
}

// Returns null both when the thread already runs and when it cannot be created.
event_record* create_gsensor_check_thread(void) {
    if (g_gs.started) return nullptr;
    g_gs.run = true;
    // Fills the cached folder before the thread exists, so that two threads do not fill it at
    // once.
    node("");
    g_gs.gravity = cfg_get_gsensor_sensitivity();
    g_gs.park_gravity = cfg_get_park_gsensor_sensitivity();
    if (pthread_create(&g_gs.thread, nullptr, gsensor_thread, nullptr) != 0) {
        g_gs.run = false;
        printf("Error. Create G-Sensor Check Thread~!!\n");
        return nullptr;
    }
    g_gs.started = true;
    printf("=========================================\n");
    printf("|     Create G-Sensor Check Thread.     |\n");
    printf(" g_gravity= %d\n", g_gs.gravity.load());
    printf(" g_park_gravity= %d\n", g_gs.park_gravity.load());
    printf("=========================================\n");
    return &g_gs.record;
}

// The thread is not woken: the join waits until a sleep in progress ends and the loop sees the
// flag.
void gsensor_stop_check_thread(void) {
    if (!g_gs.started) return;
    g_gs.run = false;
    pthread_join(g_gs.thread, nullptr);
    g_gs.started = false;
}

// Must not lock `mu`: trigger_state and gsensor_init_state call it with the mutex held, and
// locking it again on the same thread would deadlock.
int gsensor_reset(void) {
    g_gs.triggered = 0;
    g_gs.trigger_ms = 0;
    event_record_clear(&g_gs.record);
    return 1;
}

// Compares the whole mode value, so anything but exactly normal or parking leaves the device
// settings as they are.
void gsensor_apply_mode_setting(unsigned int mode) {
    if (mode == SYSTEM_MODE_NORMAL) {
        write_node("bandwidth", "2");
        write_node("gather", "1");
    } else if (mode == SYSTEM_MODE_PARKING) {
        write_node("bandwidth", "1");
        write_node("gather", "0");
    }
}

// Starts an event without any threshold, with the start time given by the caller. From then on
// trigger_state ends it like an impact the sensor found itself.
void gsensor_send_event_on(long t) {
    g_gs.triggered = 1;
    g_gs.trigger_ms = evt_env().mono_ms();
    event_record_open(&g_gs.record, t, cfg_get_sensor_post_event_time());
    event_manager_note_restart(ZR_EVENT_TYPE_GSENSOR);
    send(MSG_EVENT_GSENSOR_ON);
}

// Gives the change against the previous filtered value, not the acceleration itself; it stays 0
// until a second good sample has come.
int gsensor_get_values(float* x, float* y, float* z) {
    if (!x || !y || !z) return -1;
    std::lock_guard<std::mutex> lock(g_gs.mu);
    *x = g_gs.values[0];
    *y = g_gs.values[1];
    *z = g_gs.values[2];
    return 0;
}

// Makes a single read and accepts only the full length, so after a failure the buffer may be
// partly filled and must not be used.
int gsensor_read_exact(const char* path, void* buf, int n) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("Error opening %s: %s\n", path, strerror(errno));
        return -1;
    }
    ssize_t got = ::read(fd, buf, (size_t)n);
    int err = errno;
    ::close(fd);
    if (got < 0) {
        printf("Error writing to %s: %s\n", path, strerror(err));
        return -1;
    }
    if (got != n) {
        printf(RED "READ:%4d WANT:%4d\n" NORMAL, (int)got, n);
        return -1;
    }
    return 0;
}

int gsensor_setup_device(void) {
    std::string name = node("name");
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        printf("FAILED: Cannot open %s \n", name.c_str());
        return -1;
    }
    // The ninth byte stays zero and ends the string for atoi.
    char probing[9] = {};
    if (gsensor_read_exact(node("probing").c_str(), probing, 8) == 0 && atoi(probing) == 0)
        return -1;
    // All four nodes are written even if one fails; a single failure makes the caller repeat the
    // whole setup.
    int bad = 0;
    bad |= write_node("enable", "1");
    bad |= write_node("bandwidth", "2");
    bad |= write_node("delay", "50");
    bad |= write_node("range", "0");
    return bad ? -1 : 0;
}

void gsensor_init_state(void) {
    std::lock_guard<std::mutex> lock(g_gs.mu);
    gsensor_reset();
    // The post-event time in milliseconds plus five seconds: a setting of 10 gives 15000.
    g_gs.stop_ms = cfg_get_sensor_post_event_time() * 1000 + 5000;
    g_gs.values[0] = g_gs.values[1] = g_gs.values[2] = 0;
}

// Filters one sample, stores it and, after the warm-up, evaluates the ring. The trigger state is
// examined only in that last step, so an active trigger cannot stop or expire during a warm-up.
void gsensor_process(const int16_t* raw) {
    std::lock_guard<std::mutex> lock(g_gs.mu);
    const bool parking = (evt_env().system_mode() & SYSTEM_MODE_PARKING) != 0;
    // The modes fill the ring differently, with averages or raw samples, so a range across the
    // change would mean nothing.
    if ((int)parking != g_gs.last_parking) {
        g_gs.last_parking = parking;
        restart_warmup();
    }
    const int level = parking ? g_gs.park_gravity.load() : g_gs.gravity.load();
    const int threshold = gsensor_threshold(parking, level);
    // Null stands for a failed read. The gap breaks the even spacing of the samples, so the
    // warm-up begins again.
    if (!raw) {
        restart_warmup();
        return;
    }
    const int32_t v[3] = {raw[0], raw[1], raw[2]};
    if (!parking) {
        cfg_set_gsensor_delta((unsigned)std::abs(v[0] - g_gs.prev[0]),
                              (unsigned)std::abs(v[1] - g_gs.prev[1]),
                              (unsigned)std::abs(v[2] - g_gs.prev[2]));
        cfg_set_gsensor_raw(v[0], v[1], v[2]);
    }
    // The first sample after a restart has no valid predecessor to be compared with.
    if (g_gs.count != 0) {
        for (int i = 0; i < 3; i++) g_gs.values[i] = (float)(v[i] - g_gs.prev[i]);
        hal_capture_set_gsensor_info((float)gsensor_raw_to_g(v[0]), (float)gsensor_raw_to_g(v[1]),
                                     (float)gsensor_raw_to_g(v[2]));
    }
    if (parking) {
        for (int i = 0; i < 3; i++) g_gs.prev[i] = v[i];
    } else {
        g_gs.index3 = (g_gs.index3 + 1) % 3;
        for (int i = 0; i < 3; i++) {
            g_gs.last3[i][g_gs.index3] = v[i];
            // The average damps single spikes. From an empty history, three samples of 300 give
            // 100, 200 and 300.
            g_gs.prev[i] = (g_gs.last3[i][0] + g_gs.last3[i][1] + g_gs.last3[i][2]) / 3;
        }
    }
    for (int i = 0; i < 3; i++) g_gs.ring[i][g_gs.ring_index] = g_gs.prev[i];
    g_gs.ring_index = (g_gs.ring_index + 1) % GSENSOR_RING;
    // Warm-up samples have already gone into the ring above; only the evaluation waits.
    if (g_gs.count < (parking ? GSENSOR_WARMUP_PARKING : GSENSOR_WARMUP_DRIVING)) {
        g_gs.count++;
        return;
    }
    // Has to come first, because trigger_state reads the caps computed here.
    evaluate(parking);
    trigger_state(parking, level, threshold);
}

void gsensor_pass(void) {
    // Both modes evaluate only a whole sample: a short read would mix in stale or zero bytes.
    unsigned char buf[VALUE_SIZE];
    if (gsensor_read_exact(node("value").c_str(), buf, VALUE_SIZE) != 0) {
        gsensor_process(nullptr);
        return;
    }
    int16_t raw[3];
    // Low byte first: 0x34 0x12 gives 0x1234, and 0xff 0xff gives -1. The last two of the eight
    // bytes are not used.
    for (int i = 0; i < 3; i++)
        raw[i] = (int16_t)(uint16_t)(buf[2 * i] | (unsigned)buf[2 * i + 1] << 8);
    gsensor_process(raw);
}

gsensor_status gsensor_get_status(void) {
    // A pass holds this lock throughout, so the count, caps, floors and ranges returned belong to
    // the same sample.
    std::lock_guard<std::mutex> lock(g_gs.mu);
    gsensor_status s{};
    s.triggered = g_gs.triggered;
    s.sample_count = g_gs.count;
    for (int i = 0; i < 3; i++) {
        s.cap[i] = g_gs.cap[i];
        s.floor[i] = g_gs.floor[i];
        s.range[i] = g_gs.range[i];
    }
    return s;
}
