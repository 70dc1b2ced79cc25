// Calls into modules that are not in the tree yet. Each group only logs the call; whoever adds
// the module deletes its group here.
#include <cstdio>

#define PENDING(name) printf("[pending] %s\n", name)

// ---- encoder/encoder.video
#include "encoder/encoder_video.h"
encoder_param_t encoder_param[ENCODER_PARAM_COUNT];
int EncoderVideoInit(void) {
    return PENDING("EncoderVideoInit"), 1;
}
void EncoderVideoLoadParams(encoder_param_t*) {
    PENDING("EncoderVideoLoadParams");
}
int EncoderVideoChangeMode(int) {
    return PENDING("EncoderVideoChangeMode"), 0;
}
int EncoderVideoStopAll(void) {
    return PENDING("EncoderVideoStopAll"), 1;
}
int EncoderVideoIsFrontCapturing(void) {
    return 0;
}

// ---- encoder/encoder.overlay
#include "encoder/encoder_overlay.h"
int overlay_manager_init(void) {
    return PENDING("overlay_manager_init"), 1;
}

// ---- hal/vorel/hal_encoder
#include "hal/vorel/hal_encoder.h"
void hal_encoder_start(void) {
    PENDING("hal_encoder_start");
}
int hal_encoder_stop(void) {
    return PENDING("hal_encoder_stop"), 1;
}
int hal_encoder_reset(void) {
    return PENDING("hal_encoder_reset"), 1;
}

// ---- hal/vorel/hal_capture
#include "hal/vorel/hal_capture.h"
int hal_capture_init(int, const encoder_param_t*) {
    return PENDING("hal_capture_init"), 0;
}
int hal_capture_start(int) {
    return PENDING("hal_capture_start"), 0;
}
int hal_capture_stop_all(void) {
    return PENDING("hal_capture_stop_all"), 0;
}
int hal_capture_set_camera_frame(int, int, int, int, int) {
    return PENDING("hal_capture_set_camera_frame"), 0;
}
int hal_display_set_decoder_source(int) {
    return PENDING("hal_display_set_decoder_source"), 1;
}
int hal_display_set_layout(int) {
    return PENDING("hal_display_set_layout"), 0;
}
int hal_display_set_zoom(void) {
    return PENDING("hal_display_set_zoom"), 0;
}
int hal_display_reset_zoom(void) {
    return PENDING("hal_display_reset_zoom"), 0;
}
int hal_display_set_onoff(int) {
    return PENDING("hal_display_set_onoff"), 0;
}
int hal_display_set_mode(int) {
    return PENDING("hal_display_set_mode"), 0;
}
int hal_display_alphablend_set_colorkey(int, int, int) {
    return PENDING("hal_display_alphablend_set_colorkey"), 0;
}
int hal_display_alphablend_set_onoff(int) {
    return PENDING("hal_display_alphablend_set_onoff"), 0;
}
int hal_display_alphablend_set_level(int) {
    return PENDING("hal_display_alphablend_set_level"), 0;
}
// GPS block for the frame headers: dropped (logged once) until the capture layer is in.
void hal_capture_set_gps_info(const hal_gps_block* block) {
    static bool logged;
    if (block && !logged) {
        logged = true;
        PENDING("hal_capture_set_gps_info");
    }
}

// G-sensor values for the frame headers: dropped (logged once) until the capture layer is in.
void hal_capture_set_gsensor_info(float x, float y, float z) {
    static bool logged;
    if (!logged) {
        logged = true;
        printf("[pending] hal_capture_set_gsensor_info %.2f %.2f %.2f\n", x, y, z);
    }
}

// ---- playback/playback.manager
#include "playback/playback_manager.h"
int init_playback_manager(void) {
    return PENDING("init_playback_manager"), 1;
}
int playback_play_file(const char*) {
    return PENDING("playback_play_file"), 0;
}
int playback_switch_channel(void) {
    return PENDING("playback_switch_channel"), -1;
}
int playback_stop(void) {
    return PENDING("playback_stop"), 0;
}
int playback_get_state(void) {
    return -1;
}
int playback_set_state(int) {
    return PENDING("playback_set_state"), 0;
}
int playback_get_position(void) {
    return -1;
}
int playback_seek_percent(int) {
    return PENDING("playback_seek_percent"), -1;
}

// ---- hal/vorel/hal_capture: multiplexer hand-over (not set until capture opens it)
int hal_capture_mux_fd(void) {
    return -1;
}
void* hal_capture_mux_map(void) {
    return nullptr;
}

// ---- encoder/encoder.data_queue (audio capture's calls)
#include "encoder/encoder_data_queue.h"
int data_queue_feed_audio(const void*, int length) {
    printf("[pending] data_queue_feed_audio %d\n", length);
    return 1;
}
