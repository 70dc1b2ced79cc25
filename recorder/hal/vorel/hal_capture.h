// Capture and display control over the SoC's capture, framebuffer, overlay, composite and
// multiplexer drivers.
#pragma once

#include "encoder/encoder_video.h"

enum {
    DISPLAY_MODE_LCD_ON = 0,
    DISPLAY_MODE_CVBS_ON = 1,
};

// Opens the capture and display devices (once per process) and copies the parameter set. 0.
// The multiplexer hand-over: the /dev/zr_mux descriptor (-1 until set) and its 8,294,400-byte
// mapping (null until set). Lane and motion detection poll these.
int hal_capture_mux_fd(void);
void* hal_capture_mux_map(void);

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

// Three floats in g; dropped while a GPS send is in progress.
void hal_capture_set_gsensor_info(float x, float y, float z);

// GPS block that the GPS thread hands over for the frame headers.
struct hal_gps_block {
    unsigned char hour, minute, second, reserved;
    float latitude;
    unsigned char lat_flag;  // 1 when latitude >= 0
    float longitude;
    unsigned char lon_flag;          // 1 when longitude >= 0
    float speed;                     // km/h
    unsigned char day, month, year;  // month 0-11, year - 2000
};
// Sends the block to the front and rear capture drivers; dropped while a G-sensor send is in
// progress or for a null block.
void hal_capture_set_gps_info(const hal_gps_block* block);
