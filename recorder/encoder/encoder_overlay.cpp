/*
 * Draws a one-line text stamp about once a second and hands it as a YUV picture to the capture
 * driver. overlay_manager_init opens the shared segment and the timer and starts the thread, which
 * first waits for the encoder to run. From then on a timer tick leads to overlay_render, which
 * gathers the settings and sensor values, composes the line, draws it and passes it on. The thread
 * owns its two picture buffers, while the segment and the timer belong to the record that
 * deinit_overlay_manager frees after joining the thread.
 */
#include "encoder_overlay.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "encoder/encoder_video.h"
#include "hal/vorel/hal_capture.h"
#include "system/system_config.h"
#include "system/system_device.h"
#include "system/system_log.h"
#include "system/system_malloc.h"
#include "system/system_time.h"
#include "system/system_util.h"

namespace {

#define SRC "encoder/encoder.overlay"
const char kBrand[] = "ZENTROVA";
constexpr int kTextSize = 128;
constexpr int kMaxChars = OVERLAY_WIDTH / OVERLAY_GLYPH_SIZE;  // 80

// Filled by overlay_manager_init before the thread starts and freed after the join. A timer_fd of
// -1 selects the 250 ms fallback pace, and a null seg means no speed is published and the user
// text is empty.
struct overlay_thread {
    pthread_t thread;
    int timer_fd;
    overlay_shm* seg;
};

thread_stop g_stop;  // the run flag, with a wake-up for the waits
// Null while no thread runs; set once pthread_create has succeeded, which is what makes a second
// init or deinit harmless.
overlay_thread* g_thread;

// Arms the once-a-second timer on the wall clock's second; a clock step cancels it (the
// read then fails with ECANCELED) and it is armed again from the new time. The timer runs on
// the system's CLOCK_REALTIME, so it is armed on that clock: the board's offset
// (platform_wall_clock) is whole seconds and moves no second's boundary.
bool arm_timer(int fd) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    itimerspec its{};
    its.it_value.tv_sec = now.tv_sec + 1;
    its.it_value.tv_nsec = now.tv_nsec;
    its.it_interval.tv_sec = 1;
    // Cancelling on a clock step works only for an absolute timer on CLOCK_REALTIME, so both flags
    // and the clock of timerfd_create belong together.
    return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &its, nullptr) == 0;
}

// Returns when a redraw is due or the stop was requested; the caller tells the two apart by
// checking the stop flag again. Without a timer it returns at once and the caller does the pacing.
void wait_tick(overlay_thread* t) {
    if (t->timer_fd < 0) return;
    uint64_t expiries;
    for (;;) {
        // There is no timeout here, so a stop request has to wake this wait or the join in
        // deinit_overlay_manager would block.
        if (thread_stop_wait_fd(&g_stop, t->timer_fd, -1) < 0) return;
        ssize_t n = read(t->timer_fd, &expiries, sizeof expiries);
        if (n == (ssize_t)sizeof expiries) return;
        if (n < 0 && errno == ECANCELED) {
            arm_timer(t->timer_fd);
            return;  // draw the new time at once
        }
        if (n < 0 && errno == EINTR) continue;
        // An unexpected read error still leads to a redraw, and the pause keeps a lasting error
        // from turning the thread into a busy loop.
        sleep_ms(250);
        return;
    }
}

void* t_overlay_manager(void* arg) {
    auto* t = static_cast<overlay_thread*>(arg);
    log_thread_start(SRC, "t_overlay_manager");
    auto* draw = static_cast<uint8_t*>(ZRA_MALLOC(OVERLAY_BUFFER_SIZE));
    auto* handover = static_cast<uint8_t*>(ZRA_MALLOC(OVERLAY_BUFFER_SIZE));
    // No stamp is drawn before the encoder runs; the 10 ms sleep is stoppable, so a shutdown
    // during this wait also gets through.
    while (!EncoderVideoIsRunning() && thread_stop_sleep(&g_stop, 10)) {
    }
    while (!thread_stop_requested(&g_stop)) {
        wait_tick(t);
        if (thread_stop_requested(&g_stop)) break;
        overlay_render(t->seg, platform_wall_clock().tv_sec, draw, handover);
        if (t->timer_fd < 0) thread_stop_sleep(&g_stop, 250);
    }
    ZRA_FREE(draw);
    ZRA_FREE(handover);
    return nullptr;
}

}  // namespace

int overlay_speed_kmh(double kmh) {
    if (!(kmh > 0)) return 0;  // also NaN
    if (kmh >= OVERLAY_MAX_SPEED) return OVERLAY_MAX_SPEED;
    return (int)kmh;
}

// A raw value of 1024 is 0 g, 1536 is +1 g and 512 is -1 g.
double gsensor_raw_to_g(int raw) {
    return (raw - 1024) / 512.0;
}

// With 16 characters of user text, "OFF" and each axis below 10 g the line is exactly 80
// characters, the number that fits the picture width. One more character in the format would push
// the end of the brand off the right edge.
int overlay_compose_line(char* out, size_t size, const overlay_inputs& in) {
    char user[OVERLAY_TEXT_MAX + 1] = {};
    if (in.user_text) {
        // The source may fill all 16 bytes without a NUL, so the length is bounded and the zeroed
        // 17th byte of the copy ends the string.
        size_t n = strnlen(in.user_text, OVERLAY_TEXT_MAX);
        memcpy(user, in.user_text, n);
    }
    const double x = gsensor_raw_to_g(in.raw_x), y = gsensor_raw_to_g(in.raw_y),
                 z = gsensor_raw_to_g(in.raw_z);
    const struct tm& t = in.local;
    const char* rear = in.rear_on ? "ON" : "OFF";
    if (in.gps_fixed)
        return snprintf(out, size,
                        "%s %+1.3f/%+1.3f/%+1.3f %04d/%02d/%02d %02d:%02d:%02d %3dkm/h R %s %s",
                        user, x, y, z, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                        t.tm_min, t.tm_sec, in.speed, rear, kBrand);
    // The dashes take the same three columns as %3d, so the rest of the line does not shift when
    // the fix comes or goes.
    return snprintf(out, size,
                    "%s %+1.3f/%+1.3f/%+1.3f %04d/%02d/%02d %02d:%02d:%02d ---km/h R %s %s", user,
                    x, y, z, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                    t.tm_sec, rear, kBrand);
}

// Only sets pixels to 255 and clears none, so the plane must be blank beforehand. The last
// character, k = 79, covers columns 1264 to 1279 and ends exactly at the row's edge.
void overlay_draw_line(const char* text, uint8_t* y_plane) {
    for (int k = 0; k < kMaxChars && text[k]; k++) {
        unsigned char c = (unsigned char)text[k];
        // The font table has no lowercase codes, so these four letters borrow the slots of other
        // characters: 'k' (0x6B) becomes '>' (0x3E), glyph 30. Other lowercase letters end up as
        // blanks, and a typed '>' shows the same glyph as 'k'.
        switch (c) {
            case 'h':
                c = '@';
                break;
            case 'k':
                c = '>';
                break;
            case 'm':
                c = '?';
                break;
            case 'u':
                c = '_';
                break;
            default:
                break;
        }
        if (c < 0x20 || c > 0x5F) c = ' ';
        const uint8_t* g = overlay_font[c - 0x20];
        for (int row = 0; row < OVERLAY_GLYPH_SIZE; row++) {
            // A glyph row is two bytes, high byte first, with the leftmost pixel in bit 15: the
            // bytes 0x80 0x01 light columns 0 and 15.
            const unsigned bits = (unsigned)g[2 * row] << 8 | g[2 * row + 1];
            uint8_t* px = y_plane + row * OVERLAY_WIDTH + OVERLAY_GLYPH_SIZE * k;
            for (int col = 0; col < OVERLAY_GLYPH_SIZE; col++)
                if (bits & (0x8000u >> col)) px[col] = 255;
        }
    }
}

void overlay_render(overlay_shm* seg, time_t now, uint8_t* draw, uint8_t* handover) {
    struct tm local {};
    localtime_r(&now, &local);
    // The buffers are reused at every tick, so the old text has to be wiped or new digits would be
    // drawn over it. Luma 0 with chroma 128 is a colourless black.
    memset(draw, 0, OVERLAY_Y_SIZE);
    memset(draw + OVERLAY_Y_SIZE, 128, OVERLAY_BUFFER_SIZE - OVERLAY_Y_SIZE);
    memset(handover, 0, OVERLAY_Y_SIZE);
    char text[kTextSize] = {};

    overlay_inputs in{};
    in.local = local;
    const system_config* cfg = get_system_config();
    in.raw_x = sc_load<int32_t>(cfg, SC_OFF(Gsensor.nRawX));
    in.raw_y = sc_load<int32_t>(cfg, SC_OFF(Gsensor.nRawY));
    in.raw_z = sc_load<int32_t>(cfg, SC_OFF(Gsensor.nRawZ));
    in.gps_fixed = sc_load<int32_t>(cfg, SC_OFF(Gps.bFixed)) != 0;
    const int speed = overlay_speed_kmh(sc_load<double>(cfg, SC_OFF(Gps.dSpeed)));
    // Without a fix the segment keeps the speed published last, while the stamp shows dashes.
    if (in.gps_fixed && seg) seg->speed = speed;
    in.speed = speed;
    // The UI writes the text while we read it: take a bounded copy first.
    char user[OVERLAY_TEXT_MAX + 1] = {};
    if (seg) memcpy(user, seg->text, OVERLAY_TEXT_MAX);
    in.user_text = user;
    const device_config* prof = DeviceConfigGet();
    in.rear_on = prof && prof->rear.enable == 1;
    overlay_compose_line(text, sizeof text, in);

    overlay_draw_line(text, draw);
    // Copies luma and chroma, 57,600 of the buffer's 76,800 bytes; the tail of handover is not
    // written.
    memcpy(handover, draw, OVERLAY_IMAGE_SIZE);
    // The position depends on the recording height: at 1080 lines the 30 rows start at 1040 and
    // end at 1069. A resolution code outside the table gives no height, so nothing is handed over
    // then.
    if (prof && prof->front.enable == 1) {
        uint16_t w = 0, h = 0;
        if (EncoderVideoGetResolution(cfg_get_record_resol(0), cfg_get_pal(), &w, &h))
            hal_capture_write_osd(1, 3, 60, h - 40, OVERLAY_WIDTH, OVERLAY_HEIGHT, handover);
    }
}

int overlay_manager_init(void) {
    if (g_thread) return 1;
    if (!thread_stop_init(&g_stop)) {
        printf("%s:%d:: ERROR. t_overlay_manager Loop : TH_CREATE\n", SRC, __LINE__);
        return 0;
    }
    auto* t = static_cast<overlay_thread*>(ZRA_MALLOC(sizeof(overlay_thread)));
    t->seg = static_cast<overlay_shm*>(get_shm(OVERLAY_SHM_KEY, OVERLAY_SHM_SIZE));
    t->timer_fd = timerfd_create(CLOCK_REALTIME, 0);
    // A timer that cannot be created or armed is not fatal: timer_fd stays or becomes -1 and the
    // thread redraws every 250 ms instead.
    if (t->timer_fd < 0) {
        printf("%s:%d:: timerfd_create() ERROR. \n", SRC, __LINE__);
    } else if (!arm_timer(t->timer_fd)) {
        printf("%s:%d:: timerfd_settime() ERROR. \n", SRC, __LINE__);
        close(t->timer_fd);
        t->timer_fd = -1;
    }
    if (pthread_create(&t->thread, nullptr, t_overlay_manager, t) != 0) {
        printf("%s:%d:: ERROR. t_overlay_manager Loop : TH_CREATE\n", SRC, __LINE__);
        if (t->timer_fd >= 0) close(t->timer_fd);
        ZRA_FREE(t);
        return 0;
    }
    g_thread = t;
    return 1;
}

void deinit_overlay_manager(void) {
    overlay_thread* t = g_thread;
    if (!t) return;
    printf("[overlay] deinit_overlay_manager()...\n");
    // The order matters: the thread uses the timer, the segment and the record until it returns,
    // so they are released only after the join.
    thread_stop_request(&g_stop);
    pthread_join(t->thread, nullptr);
    if (t->timer_fd >= 0) close(t->timer_fd);
    if (t->seg) release_shm(t->seg);
    ZRA_FREE(t);
    g_thread = nullptr;
}
