// The lane-departure thread: waits for the multiplexer's lane image, analyses each frame and
// publishes the lane record in shared memory key 1588.
#include "lanefind/lanefind.h"

#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "device.h"
#include "hal/vorel/hal_capture.h"
#include "msg_codes.h"
#include "msgq.h"
#include "record/record_manager.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "system/system_time.h"
#include "system/system_util.h"

namespace {

#define SRC "lanefind/lanefind"

enum { IOCTL_CLR_MUX_ALGO_READY = 0x911, IOCTL_GET_MUX_ALGO_READY = 0x912 };
enum { SYSTEM_MODE_PARKING_BIT = 0x20000000 };

LaneFind* g_lane;  // the module's one context, made when the thread starts
thread_stop g_stop;
pthread_t g_thread;
bool g_started;

// Taken once per loop pass, so that one frame is judged with one set of values even if the UI
// changes a setting meanwhile.
void read_settings(LaneSettings& s) {
    cfg_ldws l = cfg_get_ldws();
    s.enable = l.enable;
    s.calib_mode = l.calib_mode;
    s.top_line = l.top_line;
    s.bottom_line = l.bottom_line;
    s.left_tire = l.left_tire;
    s.right_tire = l.right_tire;
    s.left_offset = l.left_offset;
    s.right_offset = l.right_offset;
    s.speed = cfg_get_gps_speed();
    s.gps_fix = cfg_get_gps_fixed();
}

void clear_calib_request() {
    cfg_set_ldws_calibrate(0);
}

// Connects the lane logic to the recorder, waits for the multiplexer and then polls for frames. A
// false result from either sleep in the waiting loops ends the thread early.
void* t_lanefind_check(void*) {
    log_thread_start(SRC, "t_lanefind_check");
    LaneFind& lf = *g_lane;
    lf.out.send_ui = lanefind_send_ui;
    lf.out.send_alert = lanefind_send_alert;
    lf.out.set_warn_side = cfg_set_ldws_warn_side;
    lf.out.clear_calib_request = clear_calib_request;
    lf.out.now_ms = get_tick_ms;
    lf.shm = static_cast<lanefind_shm*>(get_shm(LANE_SHM_KEY, sizeof(lanefind_shm)));

    while (hal_capture_mux_fd() < 1 || !hal_capture_mux_map())
        if (!thread_stop_sleep(&g_stop, 1000)) return nullptr;
    // Holds the thread until the calibrate setting becomes nonzero. The main loop then calls
    // KERU_ResetAxis for as long as the setting stays so.
    while (cfg_get_ldws_calibrate() == 0)
        if (!thread_stop_sleep(&g_stop, 1000)) return nullptr;
    int fd = hal_capture_mux_fd();
    const uint8_t* image = static_cast<const uint8_t*>(hal_capture_mux_map());
    lanefind_build_tables(lf, 2.0, 3.14159 / 180);
    lanefind_clear_frame(lf);

    while (!thread_stop_requested(&g_stop)) {
        read_settings(lf.settings);
        if (cfg_get_ldws_calibrate() != 0) {
            KERU_ResetAxis(lf, true);
            // Goes back to read the settings again before a frame is analysed.
            continue;
        }
        // Detection also runs with the warning switched off while the UI calibrates. Suspended
        // recording and the parking bit stop it in either case.
        if ((lf.settings.enable == 0 && lf.settings.calib_mode == 0) || record_get_suspend() ||
            (record_get_system_mode() & SYSTEM_MODE_PARKING_BIT)) {
            thread_stop_sleep(&g_stop, 1000);
            continue;
        }
        int ready = 0;
        if (dev_ioctl(fd, IOCTL_GET_MUX_ALGO_READY, &ready) == 0 && ready == 1) {
            lanefind_detect(lf, image);
            // Cleared once lanefind_detect has returned, because detection is handed the mapped
            // image itself and not a copy.
            dev_ioctl(fd, IOCTL_CLR_MUX_ALGO_READY, nullptr);
        } else {
            sched_yield();
        }
    }
    return nullptr;
}

}  // namespace

void lanefind_send_ui(int code, int value) {
    msgq_send_code(MSG_TYPE_UI, code, value, 0, SRC, 202);
}

// The value 0 makes the player sound the warning clip alone, without the second one.
void lanefind_send_alert() {
    msgq_send_code(MSG_TYPE_PLAY_AUDIO, MSG_PLAY_AUDIO_WARNING, 0, 0, "lanefind/lanefind", 186);
}

// A second call while the thread runs does nothing. The context is made once and kept, so tracking
// state outlives a stop and restart. After a failure g_started stays false and the call can be
// repeated.
int create_lanefind_check_thread() {
    if (g_started) return 0;
    if (!g_lane) g_lane = new LaneFind();
    if (!thread_stop_init(&g_stop) ||
        pthread_create(&g_thread, nullptr, t_lanefind_check, nullptr) != 0) {
        printf("Error. Create Lanefind Check Thread~!!\n");
        return -1;
    }
    g_started = true;
    printf("=========================================\n");
    printf("|   Create LaneFind Check Thread.       |\n");
    printf("=========================================\n");
    return 0;
}

// The flag falls after the join, so a later create call can't start a second thread on the same
// g_lane while the old one is still using it.
void lanefind_stop_check_thread() {
    if (!g_started) return;
    thread_stop_request(&g_stop);
    pthread_join(g_thread, nullptr);
    g_started = false;
}
