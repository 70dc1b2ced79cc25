// The calls the command loop and the shutdown paths make into the other modules, gathered in
// one table so that tests can watch them. The defaults are the modules' own functions.
#pragma once

#include "encoder/encoder_video.h"

struct system_ops {
    // record manager
    unsigned int (*record_get_status)(void);
    unsigned int (*record_get_system_mode)(void);
    void (*record_set_suspend)(int flag);
    int (*record_get_suspend)(void);
    void (*reset_system_mode)(void);
    // events and sensors
    int (*event_send_manual)(void);
    int (*event_change_system_mode)(unsigned int from, int stop);
    int (*event_manager_reset)(void);
    int (*motion_set_sensitivity)(int level);
    int (*motion_set_enable)(int enable);
    int (*gsensor_set_sensitivity)(int level);
    int (*gsensor_set_park_sensitivity)(int level);
    int (*gps_request_reopen)(int value);
    int (*disk_set_memory_ratio)(int preset);
    // encoder and capture
    int (*EncoderVideoChangeMode)(int mode);
    void (*EncoderVideoLoadParams)(encoder_param_t* params);
    int (*EncoderVideoStopAll)(void);
    int (*hal_encoder_take_rates)(int n, const encoder_param_t* params);
    void (*hal_encoder_start)(void);
    int (*hal_encoder_stop)(void);
    int (*hal_encoder_reset)(void);
    int (*hal_capture_init)(int n, const encoder_param_t* params);
    int (*hal_capture_start)(int dev);
    int (*hal_capture_stop_all)(void);
    // display
    int (*hal_display_set_decoder_source)(int src);
    int (*hal_display_set_layout)(int layout);
    int (*hal_display_set_zoom)(void);
    int (*hal_display_reset_zoom)(void);
    int (*hal_display_set_onoff)(int on);
    int (*hal_display_set_mode)(int mode);
    int (*hal_display_alphablend_set_colorkey)(int r, int g, int b);
    int (*hal_display_alphablend_set_onoff)(int on);
    int (*hal_display_alphablend_set_level)(int level);
    // playback and snapshot
    int (*playback_play_file)(const char* path);
    int (*playback_switch_channel)(void);
    int (*playback_stop)(void);
    int (*playback_get_state)(void);
    int (*playback_set_state)(int state);
    int (*playback_get_position)(void);
    int (*playback_seek_percent)(int percent);
    int (*snapshot_request)(int source, int arg);
    // the threads that call the drivers (lane, motion, GPS, stamp, microphone, alert player),
    // stopped and joined
    void (*stop_device_threads)(void);
    // board
    int (*rear_camera_is_connected)(void);
    void (*hal_audio_output_set_enable)(int flag);
    void (*sleep_ms)(int ms);
};

system_ops system_default_ops(void);
// The table in use.
const system_ops& sys_ops(void);
// Replaces the table (tests, zr::Seam): members left null keep the default; null restores
// the defaults.
void system_set_ops(const system_ops* ops);
