/*
 * Fills the table of calls that the command loop and the shutdown paths make into other modules,
 * and keeps the table in use. Callers fetch it through sys_ops() and call its members, so a test
 * can put its own functions in place with system_set_ops. Most defaults are the modules' functions
 * themselves; stop_device_threads is composed here from several stop calls.
 */
#include "system/system_ops.h"

#include "disk/disk_manager.h"
#include "encoder/encoder_audio.h"
#include "encoder/encoder_overlay.h"
#include "encoder/encoder_snapshot.h"
#include "event/event_gps.h"
#include "event/event_gsensor.h"
#include "event/event_manager.h"
#include "event/event_motion.h"
#include "hal/vorel/audio/hal_audio_output.h"
#include "hal/vorel/hal_capture.h"
#include "hal/vorel/hal_encoder.h"
#include "lanefind/lanefind.h"
#include "lanefind/lanefind_audio.h"
#include "playback/playback_manager.h"
#include "record/record_manager.h"
#include "seam.h"
#include "system/system_app.h"
#include "system/system_device.h"
#include "system/system_time.h"

namespace {

// A clip playing now ends within this bound (the longest lasts under 2 s).
constexpr int kAlertPlayerBoundMs = 3000;

// After exit() begins, the static objects these threads use (the stamp's buffers, the
// drivers' state, the sound driver's controls) are destroyed under them: they end first.
void stop_device_threads() {
    // Runs on the shutdown path after the wait for the recording and before the encoder stops. A
    // new thread that calls a driver or uses static objects needs its stop call in this list.
    lanefind_stop_check_thread();
    motion_stop_thread();
    gps_stop_check_thread();
    deinit_overlay_manager();
    audio_rec_stop_thread();
    // The alert player comes last and has a time bound: 3000 ms leaves over 1 s beyond a clip of
    // just under 2 s.
    end_play_audio_manager(kAlertPlayerBoundMs);
}

}  // namespace

system_ops system_default_ops(void) {
    // The members have no initialisers, so a pointer added to system_ops but not assigned below
    // would hold an indeterminate value and calling it would be undefined.
    system_ops o;
    o.record_get_status = record_get_status;
    o.record_get_system_mode = record_get_system_mode;
    o.record_set_suspend = record_set_suspend;
    o.record_get_suspend = record_get_suspend;
    o.reset_system_mode = reset_system_mode;
    o.event_send_manual = event_send_manual;
    o.event_change_system_mode = event_change_system_mode;
    o.event_manager_reset = event_manager_reset;
    o.motion_set_sensitivity = motion_set_sensitivity;
    o.motion_set_enable = motion_set_enable;
    o.gsensor_set_sensitivity = gsensor_set_sensitivity;
    o.gsensor_set_park_sensitivity = gsensor_set_park_sensitivity;
    o.gps_request_reopen = gps_request_reopen;
    o.disk_set_memory_ratio = disk_set_memory_ratio;
    o.EncoderVideoChangeMode = EncoderVideoChangeMode;
    o.EncoderVideoLoadParams = EncoderVideoLoadParams;
    o.EncoderVideoStopAll = EncoderVideoStopAll;
    o.hal_encoder_take_rates = hal_encoder_take_rates;
    o.hal_encoder_start = hal_encoder_start;
    o.hal_encoder_stop = hal_encoder_stop;
    o.hal_encoder_reset = hal_encoder_reset;
    o.hal_capture_init = hal_capture_init;
    o.hal_capture_start = hal_capture_start;
    o.hal_capture_stop_all = hal_capture_stop_all;
    o.hal_display_set_decoder_source = hal_display_set_decoder_source;
    o.hal_display_set_layout = hal_display_set_layout;
    o.hal_display_set_zoom = hal_display_set_zoom;
    o.hal_display_reset_zoom = hal_display_reset_zoom;
    o.hal_display_set_onoff = hal_display_set_onoff;
    o.hal_display_set_mode = hal_display_set_mode;
    o.hal_display_alphablend_set_colorkey = hal_display_alphablend_set_colorkey;
    o.hal_display_alphablend_set_onoff = hal_display_alphablend_set_onoff;
    o.hal_display_alphablend_set_level = hal_display_alphablend_set_level;
    o.playback_play_file = playback_play_file;
    o.playback_switch_channel = playback_switch_channel;
    o.playback_stop = playback_stop;
    o.playback_get_state = playback_get_state;
    o.playback_set_state = playback_set_state;
    o.playback_get_position = playback_get_position;
    o.playback_seek_percent = playback_seek_percent;
    o.snapshot_request = snapshot_request;
    // This is the local function above, not one exported by a module.
    o.stop_device_threads = stop_device_threads;
    o.rear_camera_is_connected = rear_camera_is_connected;
    o.hal_audio_output_set_enable = hal_audio_output_set_enable;
    o.sleep_ms = sleep_ms;
    return o;
}

namespace {
// Built from the function that makes the defaults, which is where members left null in a
// replacement get their value.
zr::Seam<system_ops> g_ops(system_default_ops);
}

// The shutdown code calls this again at each use and does not keep the reference.
const system_ops& sys_ops(void) {
    return g_ops.get();
}

void system_set_ops(const system_ops* ops) {
    g_ops.set(ops);
}
