/*
 * Runs the recorder's main control loop: it takes UI and system messages off one queue and turns
 * them into configuration writes, capture and encoder starts and stops, and messages to the record
 * side. SystemWaitingCfgComplete first sets defaults and collects the UI's settings, then AppStart
 * loops over commands through app_next_command and app_handle_command. A switch of recording state
 * goes in a fixed order: suspend, stop recording, stop capture, start capture, start recording.
 * Hardware and the other managers are reached through the ops() table. Commands that arrive during
 * a long wait are parked in g_deferred and handled before newer ones.
 */
#include "system/system_app.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "board_path.h"
#include "hal/vorel/hal_capture.h"
#include "msg_codes.h"
#include "system/system_config.h"
#include "system/system_device.h"
#include "system/system_log.h"
#include "system/system_manager.h"
#include "system/system_ops.h"

#define SRC "system/system.app"

namespace {

// The poll counts and their sleeps multiply to the longest waits: 251 x 250 ms is about 63 s for a
// recording to close, and 100 x 10 ms is 1 s for playback to pause. TIME_ZONE_MAX and the lane
// image sizes are inclusive upper limits for in_range.
enum {
    RECORD_STATUS_POLLS = 251,
    RECORD_STATUS_POLL_MS = 250,
    PAUSE_POLLS = 100,
    LANE_IMAGE_W = 400,
    LANE_IMAGE_H = 240,
    TIME_ZONE_MAX = 97,
};

int g_handshake_timeout_ms = 30000;
// Commands taken off the queue during a long wait, in arrival order.
std::deque<msgq_msg> g_deferred;

const system_ops& ops() {
    return sys_ops();
}

// Both ends are accepted. A rejected value is only logged and the stored setting stays as it was;
// the printed line number is the one in this function, so the message code is what identifies the
// setting.
bool in_range(const msgq_msg* m, int lo, int hi) {
    if (m->value >= lo && m->value <= hi) return true;
    printf("[%s:%d] code %d: value %d outside %d..%d, ignored\n", SRC, __LINE__, m->code, m->value,
           lo, hi);
    return false;
}

bool valid_fps(const msgq_msg* m) {
    if (m->value == 15 || m->value == 30) return true;
    printf("[%s:%d] code %d: fps %d is neither 15 nor 30, ignored\n", SRC, __LINE__, m->code,
           m->value);
    return false;
}

// The value field is 0 in each record message; only spare varies, as in recording_stop, which
// sends MSG_RECORD_EVENT_STOP with spare 1.
void send_record(int code, int spare) {
    msgq_send_code(MSG_TYPE_RECORD, code, 0, spare, SRC, __LINE__);
}

void send_ui(int code, int value) {
    msgq_send_code(MSG_TYPE_UI, code, value, 0, SRC, __LINE__);
}

// The received scale runs opposite to the stored one: 0 becomes 2, 1 stays 1 and 2 becomes 0. Any
// other value would also end up as 0, so the caller has to check the range first. The log line
// shows the stored number, not the received one.
void set_park_quality(int value, bool log) {
    int q = value == 0 ? 2 : value == 1 ? 1 : 0;
    if (log) printf("[%s:%d] >>>>>>>>>>>> %d  received!\n", SRC, __LINE__, q);
    cfg_set_parking_quality(0, (unsigned char)q);
    cfg_set_parking_quality(1, (unsigned char)q);
    cfg_set_parking_resol(0, (unsigned char)DeviceConfigGetResolution0(0));
    cfg_set_parking_resol(1, (unsigned char)DeviceConfigGetResolution0(1));
}

// UI layout 0-3 -> stored display mode.
int map_display_mode(int v) {
    // Layouts 1 and 2 trade places, 0 and 3 stay. The value is used directly as an index, so
    // callers check 0-3 before the call.
    static const int kMap[4] = {0, 2, 1, 3};
    return kMap[v];
}

// Settings the handshake and the command loop share. true when `m` was one of them.
bool apply_setting(const msgq_msg* m, bool startup) {
    // A value out of range still returns true: the result says the code was recognised, not that
    // anything was stored. `startup` silences most logging and forces the g-sensor value through.
    switch (m->code) {
        case MSG_UI_SET_TIMEZONE:
            if (in_range(m, 0, TIME_ZONE_MAX)) cfg_set_time_zone(m->value);
            return true;
        case MSG_UI_SET_MOTION_SENSITIVITY:
            if (in_range(m, 0, 5)) ops().motion_set_sensitivity(m->value);
            return true;
        case MSG_UI_GSENSOR_SENSORTIVITY:
        case MSG_UI_PARK_GSENSOR_SENSITIVITY: {
            bool park = m->code == MSG_UI_PARK_GSENSOR_SENSITIVITY;
            // The parking scale is one step shorter: 5 is valid for driving but rejected for
            // parking.
            if (!in_range(m, 0, park ? 4 : 5)) return true;
            int cur = park ? cfg_get_park_gsensor_sensitivity() : cfg_get_gsensor_sensitivity();
            // During the handshake the value is passed on even when it equals the stored one.
            // Later only a change is: with 3 stored, another 3 just prints the "received" line.
            if (startup || m->value != cur) {
                if (park)
                    ops().gsensor_set_park_sensitivity(m->value);
                else
                    ops().gsensor_set_sensitivity(m->value);
                if (!startup)
                    printf("[%s:%d] MSG_UI_GSENSOR_SENSORTIVITY changed : %d \n", SRC, __LINE__,
                           m->value);
            }
            if (!startup) printf("[%s:%d] >>>>>>>>>>>> %d  received!\n", SRC, __LINE__, m->value);
            return true;
        }
        case MSG_UI_SET_REAR_PARK_REC:
            if (in_range(m, 0, 1)) cfg_set_rear_park_rec(m->value);
            return true;
        case MSG_UI_SET_FRONT_FPS:
            if (valid_fps(m)) cfg_set_front_fps(m->value);
            return true;
        case MSG_UI_SET_REAR_FPS:
            if (valid_fps(m)) cfg_set_rear_fps(m->value);
            return true;
        case MSG_UI_SET_PARK_QUALITY:
            // Unlike the in_range cases, a value outside 0-2 is dropped without a log line.
            if (m->value >= 0 && m->value <= 2) set_park_quality(m->value, !startup);
            return true;
        case MSG_LDWS_SET_ENABLE:
            if (!startup) printf("----- MSG_LDWS_SET_ENABLE ---------------\n");
            if (in_range(m, 0, 3)) cfg_set_ldws_enable(m->value);
            return true;
        case MSG_LDWS_SET_TOP_LINE:
            if (in_range(m, 0, LANE_IMAGE_H)) cfg_set_ldws_top_line(m->value);
            return true;
        case MSG_LDWS_SET_BOTTOM_LINE:
            // The limit itself is valid: 240 is also the default that the handshake sets for the
            // bottom line.
            if (in_range(m, 0, LANE_IMAGE_H)) cfg_set_ldws_bottom_line(m->value);
            return true;
        case MSG_LDWS_SET_LEFT_TIRE:
            if (in_range(m, 0, LANE_IMAGE_W)) cfg_set_ldws_left_tire(m->value);
            return true;
        case MSG_LDWS_SET_RIGHT_TIRE:
            if (in_range(m, 0, LANE_IMAGE_W)) cfg_set_ldws_right_tire(m->value);
            return true;
        case MSG_LDWS_CALIB_START:
            cfg_set_ldws_calibrate(1);
            return true;
        case MSG_LDWS_SET_BEEP:
            if (in_range(m, 0, 1)) cfg_set_ldws_beep(m->value);
            return true;
        case MSG_LDWS_SET_LEFT_OFFSET:
            if (in_range(m, 0, 10)) cfg_set_ldws_left_offset(m->value);
            return true;
        case MSG_LDWS_SET_RIGHT_OFFSET:
            if (in_range(m, 0, 10)) cfg_set_ldws_right_offset(m->value);
            return true;
    }
    return false;
}

// Handshake-only codes. false for a code the handshake drops.
bool apply_startup(const msgq_msg* m) {
    // Codes listed here are tried first and the rest goes to apply_setting with startup set. The
    // display mode is only stored at this stage; the command loop's case for the same code also
    // sends the layout to the display.
    switch (m->code) {
        case MSG_UI_SET_AUTOREC_OFF:
            cfg_set_auto_rec_off(m->value);
            return true;
        case MSG_UI_SET_DEBUG_GSENSOR:
            cfg_set_debug_gsensor(1);
            return true;
        case MSG_UI_SET_ACC:
            if (in_range(m, 0, 1)) cfg_set_acc(m->value);
            return true;
        case MSG_UI_SET_DEBUG_GPS:
            cfg_set_debug_gps(m->value);
            return true;
        case MSG_UI_SET_MEMORYRATIO:
            ops().disk_set_memory_ratio(m->value);
            return true;
        case MSG_UI_SET_DISPLAY_MODE:
            if (in_range(m, 0, 3)) cfg_set_display_mode(map_display_mode(m->value));
            return true;
        case MSG_UI_SET_CHANNEL_COUNT:
            if (in_range(m, 1, 2)) cfg_set_channel_count((unsigned char)m->value);
            return true;
    }
    return apply_setting(m, true);
}

// The mode is read at the moment of printing, so recording_start must reset the system mode before
// calling this. Anything other than parking is printed as normal.
void print_mode_line(const char* who) {
    bool parking = ops().record_get_system_mode() == SYSTEM_MODE_PARKING;
    printf("------------- (%s) : %s ---------------\n", who,
           parking ? "SYSTEM_MODE_PARKING" : "SYSTEM_MODE_NORMAL");
}

void red(const char* text) {
    printf(RED "%s" NORMAL, text);
}

// Steps 4-5 of a capture start: encoder, capture devices.
void start_encoder_and_capture() {
    // Needs the channel count and encoder parameters of the wanted mode to be set already; each
    // caller runs SystemSetChannelCount and a parameter load first. The encoder is started before
    // the capture devices, and capture_stop stops them in the opposite order.
    ops().hal_encoder_start();
    ops().sleep_ms(50);
    ops().hal_capture_init(cfg_get_channel_count(), encoder_param);
    ops().sleep_ms(50);
    ops().hal_capture_start(0);
    ops().hal_capture_start(1);
    ops().hal_capture_start(2);
    if (DeviceConfigGetRearSensorType() != 5) ops().hal_capture_start(3);
}

void live_on_lcd() {
    ops().hal_display_set_decoder_source(0);
    ops().hal_display_set_mode(DISPLAY_MODE_LCD_ON);
}

void suspend() {
    // While this flag is set, a manual event is ignored and a TV-out switch is confirmed without
    // being carried out. MSG_UI_SWITCH_PARK_CFM and MSG_UI_SWITCH_NOR_CFM clear it.
    ops().record_set_suspend(1);
}

// 1 reloads the mode's parameters through normal_capture_start; any other value keeps the loaded
// mode. Nothing is stopped here, so capture and recording should already be down, as
// MSG_UI_REC_STOP leaves them.
void restart(int full) {
    if (full == 1)
        normal_capture_start();
    else
        capture_restart();
    ops().sleep_ms(1000);
    recording_start();
}

bool receive(msgq_msg* m, bool nowait) {
    return msgq_recv(m, MSG_TYPE_SYSTEM, nowait ? 1 : 0) > 0;
}

}  // namespace

// Takes effect for a handshake already under way too, since the limit is read on each idle pass.
// With 0, the queued settings are still applied before the wait ends.
void system_set_handshake_timeout_ms(int ms) {
    g_handshake_timeout_ms = ms;
}

// Sets the value by which normal_capture_start picks driving or parking parameters, so it has to
// come before a restart that should use the new state.
void SET_SYSTEM_ACC(int acc) {
    printf(RED "%s :ACC = %s\n" NORMAL, "SET_SYSTEM_ACC", acc ? "HI" : "LO");
    cfg_set_acc(acc);
}

// The rear camera counts when it is connected, except in parking without `force`, where rear
// parking recording must also be on. With force 0, parking 1 and that setting 0, the result is 1
// channel and the camera is not even asked. The front and rear rates are copied to both the record
// and parking settings here, so this must run before encoder parameters are loaded.
void SystemSetChannelCount(int force, int parking) {
    unsigned char n = 1;
    if (force || parking != 1 || cfg_get_rear_park_rec() != 0)
        n = ops().rear_camera_is_connected() != 0 ? 2 : 1;
    cfg_set_channel_count(n);
    cfg_set_record_fps(0, (unsigned char)cfg_get_front_fps());
    cfg_set_parking_fps(0, (unsigned char)cfg_get_front_fps());
    cfg_set_record_fps(1, (unsigned char)cfg_get_rear_fps());
    cfg_set_parking_fps(1, (unsigned char)cfg_get_rear_fps());
}

void capture_stop(void) {
    ops().hal_display_set_onoff(0);
    ops().hal_capture_stop_all();
    ops().hal_encoder_stop();
    ops().sleep_ms(200);
    ops().hal_encoder_reset();
}

void capture_stop_for_mode(void) {
    capture_stop();
}

// The ACC setting chooses the mode here, not an argument or the current system mode: 1 loads the
// driving parameters, anything else the parking ones.
void normal_capture_start(void) {
    SystemSetChannelCount(0, 0);
    printf("MAX_CAMERA_CHANNEL = %d\n", cfg_get_channel_count());
    int drive = cfg_get_acc() == 1;
    // Load the mode's parameters once with a fixed resolution, keeping the stored ones.
    if (drive) {
        unsigned char r0 = cfg_get_record_resol(0), r1 = cfg_get_record_resol(1);
        cfg_set_record_resol(0, 2);
        cfg_set_record_resol(1, 2);
        ops().EncoderVideoChangeMode(1);
        cfg_set_record_resol(0, r0);
        cfg_set_record_resol(1, r1);
    } else {
        unsigned char r0 = cfg_get_parking_resol(0), r1 = cfg_get_parking_resol(1);
        cfg_set_parking_resol(0, 3);
        cfg_set_parking_resol(1, 3);
        ops().EncoderVideoChangeMode(0);
        cfg_set_parking_resol(0, r0);
        cfg_set_parking_resol(1, r1);
    }
    ops().sleep_ms(250);
    // The second load uses the stored resolutions, which were put back just above. Restoring them
    // after this call would leave the encoder set up with the temporary ones.
    ops().EncoderVideoChangeMode(drive ? 1 : 0);
    ops().sleep_ms(250);
    start_encoder_and_capture();
    live_on_lcd();
    ops().hal_display_set_onoff(1);
}

void capture_restart(void) {
    SystemSetChannelCount(0, 0);
    // Must follow SystemSetChannelCount, which updates the channel rates, and precede
    // hal_encoder_take_rates, which gets its rates from the encoder_param filled here.
    ops().EncoderVideoLoadParams(encoder_param);
    // The encoder starts from its context, which holds the rates of its last configuration:
    // a rate set since then (2017, 2018) would leave the streams at the old rate, and the
    // recorder, which keeps only units of the set rate, without that camera's pictures.
    ops().hal_encoder_take_rates(cfg_get_channel_count(), encoder_param);
    ops().sleep_ms(250);
    start_encoder_and_capture();
    live_on_lcd();
    ops().hal_display_set_onoff(1);
}

// Takes the mode from its argument, not from ACC. Despite the name it can run two channels: for
// driving when the rear camera is connected, for parking when rear parking recording is on as
// well. Unlike the other two capture starts, it does not call hal_display_set_onoff(1).
void parking_onechannel_capture_start(int parking) {
    if (parking == 1) {
        SystemSetChannelCount(0, 1);
        ops().EncoderVideoChangeMode(0);
    } else {
        SystemSetChannelCount(0, 0);
        ops().EncoderVideoChangeMode(1);
    }
    ops().sleep_ms(1000);
    printf(RED "\n\n %s(%d) MAX_CAMERA_CHANNEL = %d\n" NORMAL, "parking_onechannel_capture_start",
           __LINE__, cfg_get_channel_count());
    start_encoder_and_capture();
    live_on_lcd();
}

void recording_stop(void) {
    if (ops().record_get_system_mode() == SYSTEM_MODE_PARKING) {
        print_mode_line("recording_stop");
        // Motion detection goes off before the stop messages are sent, so that motion cannot
        // trigger a new parking event while the recording is closing.
        ops().motion_set_enable(0);
    } else {
        print_mode_line("recording_stop");
    }
    send_record(MSG_RECORD_EVENT_STOP, 1);
    send_record(MSG_RECORD_CLOSE, 0);
    int polls = 0;
    // Waits until the record status is 0, giving up after about 63 s. The stop then continues
    // regardless, and callers go on to shut down capture.
    while (ops().record_get_status() != 0 && polls < RECORD_STATUS_POLLS) {
        ops().sleep_ms(RECORD_STATUS_POLL_MS);
        polls++;
        app_poll_urgent();  // a power-off or close must not wait a minute behind us
    }
    if (ops().record_get_status() != 0) red("Waiting TIMEOUT\n");
    ops().event_manager_reset();
}

void recording_start(void) {
    // Must come first: the printed mode and the choice to enable motion detection both read the
    // system mode that this resets.
    ops().reset_system_mode();
    send_record(MSG_RECORD_READY, 0);
    print_mode_line("recording_start");
    if (ops().record_get_system_mode() == SYSTEM_MODE_PARKING) ops().motion_set_enable(1);
    ops().event_manager_reset();
}

void SystemWaitingCfgComplete(void) {
    printf(GREEN "\n\nRunning %s(%d) ...\n\n" NORMAL, "SystemWaitingCfgComplete", __LINE__);
    system_config* c = get_system_config();
    // The defaults are all written before MSG_UI_CFG_WAITING goes out, so a setting the UI leaves
    // out has a known value and one it sends cannot be overwritten by a default.
    memset(reinterpret_cast<unsigned char*>(c) + SC_OFF(Gps), 0, 40);
    cfg_set_acc(1);
    cfg_set_auto_rec_off(0);
    cfg_set_debug_gsensor(0);
    cfg_set_rear_park_rec(0);
    // The UI sends both rates; until it does (or when it never does) record at 30 fps.
    cfg_set_front_fps(30);
    cfg_set_rear_fps(30);
    cfg_set_ldws_left_offset(5);
    cfg_set_ldws_right_offset(5);
    cfg_set_ldws_enable(0);
    cfg_set_ldws_beep(0);
    cfg_set_ldws_calibrate(0);
    cfg_set_ldws_calib_mode(0);
    cfg_set_ldws_top_line(0);
    cfg_set_ldws_bottom_line(240);
    cfg_set_ldws_left_tire(30);
    // With the left tire at 30, this leaves the same 30 pixels to the right edge of the 400-wide
    // lane image.
    cfg_set_ldws_right_tire(370);
    cfg_set_ldws_warn_side(0);
    sc_store<int32_t>(c, SC_OFF(Ldws.reserved), 0);
    cfg_set_parking_fps(0, 30);
    cfg_set_parking_fps(1, 30);
    // Stays 0 through the handshake; AppStart sets it to 1 just before entering its loop.
    cfg_set_app_started(0);

    send_ui(MSG_UI_CFG_WAITING, 0);

    // A steady clock keeps the timeout right even if the system time is set during the wait.
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        msgq_msg m;
        if (receive(&m, true)) {
            // Returns at once, so messages queued behind this one stay there for AppStart.
            if (m.code == MSG_UI_CFG_COMPLETE) return;
            apply_startup(&m);  // anything else is dropped
            continue;
        }
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
        // Reached only when the queue is empty, so settings already waiting are applied before the
        // handshake gives up.
        if (waited >= g_handshake_timeout_ms) {
            printf(RED
                   "[%s:%d] no MSG_UI_CFG_COMPLETE from the UI after %d ms: going on with the "
                   "settings received so far\n" NORMAL,
                   SRC, __LINE__, g_handshake_timeout_ms);
            return;
        }
        ops().sleep_ms(10);
    }
}

// Empties the queue without blocking. Power-off and close are acted on at once, ahead of earlier
// commands; the others are kept in order for app_next_command. Long waits call this between
// sleeps.
void app_poll_urgent(void) {
    msgq_msg m;
    while (receive(&m, true)) {
        if (m.code == MSG_POWER_OFF_ALL_INSTANTLY) SystemPowerOff(2);
        if (m.code == MSG_RECORDER_CLOSE) SystemClose(2);
        g_deferred.push_back(m);
    }
}

void app_handle_command(const msgq_msg* m) {
    const int v = m->value;
    switch (m->code) {
        case MSG_POWER_ON:
            printf("%s ############### MSG_POWER_ON ###############\n", "AppStart");
            return;
        case MSG_POWER_OFF_ALL_INSTANTLY:
            SystemPowerOff(2);
        case MSG_RECORDER_CLOSE:
            SystemClose(2);
        case MSG_UI_REC_STOP:
            printf(RED "\n\n %s(%d) MSG_UI_REC_STOP\n" NORMAL, "AppStart", 588);
            // Suspending first keeps manual events out while the recording closes. The
            // confirmation goes out last, once capture is down, which can take over a minute if
            // the recording does not close.
            suspend();
            recording_stop();
            capture_stop();
            send_ui(MSG_UI_REC_STOP_CFM, 0);
            return;
        case MSG_UI_REC_RESTART:
            suspend();
            restart(v);
            return;
        case MSG_UI_REC_RESTART_ACC_OFF:
        case MSG_UI_REC_RESTART_ACC_ON:
            suspend();
            // ACC is set before the restart because a full one reads it to choose the mode.
            SET_SYSTEM_ACC(m->code == MSG_UI_REC_RESTART_ACC_ON ? 1 : 0);
            restart(v);
            return;
        case MSG_UI_REC_RESTART_NORMAL:
            // Unlike the other restart commands, this one stops recording and capture itself and
            // does a full start whatever the value.
            suspend();
            recording_stop();
            capture_stop();
            ops().sleep_ms(1000);
            normal_capture_start();
            ops().sleep_ms(1000);
            recording_start();
            return;
        case MSG_UI_SET_ZOOM:
            if (v == 1)
                ops().hal_display_set_zoom();
            else
                ops().hal_display_reset_zoom();
            return;
        case MSG_UI_SET_DISPLAY_MODE:
            if (v >= 0 && v <= 3) cfg_set_display_mode(map_display_mode(v));
            // Runs even when the value was rejected; the display then gets the layout already
            // stored.
            ops().hal_display_set_layout(cfg_get_display_mode());
            return;
        case MSG_UI_SET_DISPLAY_ONOFF:
            if (in_range(m, 0, 1)) ops().hal_display_set_onoff(v);
            return;
        case MSG_UI_SET_ALPHA:
            if (!in_range(m, 0, 1)) return;
            ops().hal_display_alphablend_set_level(160);
            ops().hal_display_alphablend_set_onoff(v);
            return;
        case MSG_UI_MANUAL_EVENT:
            if (ops().record_get_suspend()) return;
            printf("------------- Short KEY ---------------\n");
            ops().event_send_manual();
            return;
        case MSG_UI_GPS_UART_OE:
            ops().gps_request_reopen(v);
            return;
        case MSG_UI_SET_COLORKEY:
            if (v)
                ops().hal_display_alphablend_set_colorkey(COLORKEY_ON_R, COLORKEY_ON_G,
                                                          COLORKEY_ON_B);
            else
                ops().hal_display_alphablend_set_colorkey(COLORKEY_OFF_R, COLORKEY_OFF_G,
                                                          COLORKEY_OFF_B);
            return;
        case MSG_UI_SET_TVOUT:
            if (!ops().record_get_suspend()) {
                if (v) {
                    printf("------------- tv ---------------\n");
                    ops().hal_display_set_mode(DISPLAY_MODE_CVBS_ON);
                } else {
                    printf("------------- lcd ---------------\n");
                    ops().hal_display_set_mode(DISPLAY_MODE_LCD_ON);
                }
                // One channel gets layout 1, two get layout 0. This goes straight to the display
                // and leaves the stored display mode unchanged.
                ops().hal_display_set_layout(cfg_get_channel_count() == 1 ? 1 : 0);
            }
            // Sent in the suspended case as well, so the UI is not left waiting for an answer.
            send_ui(MSG_UI_SET_TVOUT_CFM, 0);
            return;
        case MSG_UI_SWITCH_RECMODE:
            red("Recording: MSG_UI_SWITCH_RECMODE ...\n");
            suspend();
            if (v) {
                ops().event_change_system_mode(SYSTEM_MODE_PARKING, 1);
                SET_SYSTEM_ACC(1);
            } else {
                ops().event_change_system_mode(SYSTEM_MODE_NORMAL, 1);
                SET_SYSTEM_ACC(0);
            }
            return;
        case MSG_UI_DRIVING_STOP:
            red("Driving : Recording Stopping ...\n");
            SET_SYSTEM_ACC(1);
            suspend();
            recording_stop();
            capture_stop_for_mode();
            send_ui(MSG_UI_SWITCH_RECMODE_RRESTART_PRE_CFM, 0);
            return;
        case MSG_UI_DRIVING_START:
            red("Driving : Capture Starting ...\n");
            parking_onechannel_capture_start(0);
            ops().sleep_ms(1000);
            red("Driving : Recording Starting ...\n");
            recording_start();
            return;
        case MSG_UI_PARKING_START:
            // With 1, the running recording and capture are shut down first; other values go
            // straight to the start and rely on that having been done. Both paths set ACC low and
            // suspend.
            if (v == 1) {
                red("Parking : Recording Stopping ...\n");
                SET_SYSTEM_ACC(0);
                suspend();
                recording_stop();
                capture_stop_for_mode();
                red("Parking : Capture Starting ...\n");
            } else {
                red("Parking : Capture Starting ...\n");
                suspend();
                SET_SYSTEM_ACC(0);
            }
            parking_onechannel_capture_start(1);
            ops().sleep_ms(1000);
            red("Parking : Recording Starting ...\n");
            recording_start();
            return;
        case MSG_UI_SWITCH_PARK_CFM:
            red("Parking : MSG_UI_SWITCH_PARK_CFM...\n");
            ops().record_set_suspend(0);
            return;
        case MSG_UI_SWITCH_NOR_CFM:
            red("Driving : MSG_UI_SWITCH_NOR_CFM...\n");
            ops().record_set_suspend(0);
            return;
        case MSG_UI_PLAYER_READY:
            printf("############### Not Yet : MSG_UI_PLAYER_READY ######\n");
            return;
        case MSG_UI_PLAYER_START:
            printf("Receive Message :  MSG_UI_PLAYER_START %.*s \n", MSGQ_TEXT_SIZE, m->text);
            ops().playback_play_file(m->text);
            return;
        case MSG_UI_PLAYER_SWITCH:
            ops().playback_switch_channel();
            return;
        case MSG_UI_PLAYER_QUIT:
            ops().playback_stop();
            return;
        case MSG_UI_PLAYER_PAUSE:
            // State 1 becomes 2 and every other state becomes 1, so repeated messages toggle.
            ops().playback_set_state(ops().playback_get_state() == 1 ? 2 : 1);
            return;
        case MSG_UI_PLAYER_POS: {
            int pos = ops().playback_get_position();
            // A negative position is reported to the UI as 0.
            send_ui(MSG_UI_PLAYER_POS, pos < 0 ? 0 : pos);
            return;
        }
        case MSG_UI_PLAYER_SEEK:
            if (in_range(m, 0, 100)) ops().playback_seek_percent(v);
            return;
        case MSG_UI_PLAYER_CAPTURE:
            // Waits up to 1 s for state 2, the one MSG_UI_PLAYER_PAUSE switches to from 1. The
            // snapshot is requested even if that state is not reached.
            for (int i = 0; i < PAUSE_POLLS && ops().playback_get_state() != 2; i++) {
                ops().sleep_ms(10);
                app_poll_urgent();
            }
            ops().sleep_ms(250);
            // The first argument is 0 for a capture from playback and 1 for a live one.
            ops().snapshot_request(0, v);
            return;
        case MSG_UI_LIVE_CAPTURE:
            ops().snapshot_request(1, v);
            return;
        case MSG_LDWS_SET_CALIB_MODE:
            if (in_range(m, 0, 1)) cfg_set_ldws_calib_mode(v);
            return;
    }
    apply_setting(m, false);  // unlisted codes are dropped here
}

bool app_next_command(msgq_msg* m, bool wait) {
    // Deferred commands are older than anything still queued, so they go first. If A and B were
    // put aside during a stop and C arrived later, the order is A, B, C.
    if (!g_deferred.empty()) {
        *m = g_deferred.front();
        g_deferred.pop_front();
        return true;
    }
    return receive(m, !wait);
}

void AppStart(void) {
    // With automatic recording off, no ready message is sent here, and recording waits for a
    // command that leads to recording_start.
    if (cfg_get_auto_rec_off() == 0) send_record(MSG_RECORD_READY, 0);
    cfg_set_app_started(1);
    for (;;) {
        msgq_msg m;
        // Blocks while there is nothing to do; a receive that yields no message just goes round
        // again.
        if (app_next_command(&m, true)) app_handle_command(&m);
    }
}
