// Capture and display control over the SoC's capture, framebuffer, overlay, composite and
// multiplexer drivers.
#pragma once

#include "encoder/encoder_video.h"

enum {
    DISPLAY_MODE_LCD_ON = 0,
    DISPLAY_MODE_CVBS_ON = 1,
};

// Opens the capture and display devices (once per process) and copies the parameter set. 0.
int hal_capture_init(int n, const encoder_param_t* params);
int hal_capture_start(int dev);
int hal_capture_stop_all(void);
// Sets the source and output frame of capture device `dev`. 0; ends the process when the
// device cannot be opened.
int hal_capture_set_camera_frame(int dev, int src_w, int src_h, int out_w, int out_h);

// 1: decoder (playback), else live cameras. 1.
int hal_display_set_decoder_source(int src);
// Layouts 0-3: PIP front+rear, front only, PIP rear+front, rear only. 0.
int hal_display_set_layout(int layout);
int hal_display_set_zoom(void);
int hal_display_reset_zoom(void);
int hal_display_set_onoff(int on);
// DISPLAY_MODE_LCD_ON or DISPLAY_MODE_CVBS_ON. 0.
int hal_display_set_mode(int mode);
int hal_display_alphablend_set_colorkey(int r, int g, int b);
int hal_display_alphablend_set_onoff(int on);
int hal_display_alphablend_set_level(int level);
