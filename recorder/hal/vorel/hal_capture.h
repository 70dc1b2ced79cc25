// Capture and display control over the SoC's capture, framebuffer, overlay, composite and
// multiplexer drivers.
#pragma once

#include <cstdint>

#include "hal/vorel/hal_stream.h"

enum {
    DISPLAY_MODE_LCD_ON = 0,
    DISPLAY_MODE_CVBS_ON = 1,
};

// Opens the capture and display devices (once per process) and copies the parameter set. 0.
int hal_capture_init(int n, const encoder_param_t* params);
// Sets the format, queues the driver's buffers and starts streaming on device `dev` (0-3). 0.
int hal_capture_start(int dev);
// Stop streaming; a refused stop ends the process. 0.
int hal_capture_stop(int dev);
int hal_capture_stop_all(void);
// Stops all four and closes them (the multiplexer stays open). 0.
int hal_capture_close(void);
// 0 initial, 1 streaming, 2 stopped.
int hal_capture_is_streaming(int dev);
void hal_capture_set_camera_types(int front, int rear);
// Driver debug messages of all four devices. 0.
int hal_capture_set_debug_message(int on);
// On-screen-display image (planar YUV 4:2:0, w x h) burned into the front camera's picture,
// clipped to the picture. 0; -1 for a kind above 3.
int hal_capture_write_osd(int first, int kind, int x, int y, int w, int h, const uint8_t* image);

// The multiplexer hand-over: the /dev/zr_mux descriptor (-1 until set) and its 8,294,400-byte
// mapping (null until set). Lane and motion detection poll these.
enum : unsigned { HAL_MUX_MAP_SIZE = 8294400 };
int hal_capture_mux_fd(void);
void* hal_capture_mux_map(void);
// Sets the source and output frame of capture device `dev`. 0; ends the process when the
// device cannot be opened.
int hal_capture_set_camera_frame(int dev, int src_w, int src_h, int out_w, int out_h);

// 1: decoder (playback), else live cameras. 1.
int hal_display_set_decoder_source(int src);
// Multiplexer output frame rate. 1.
int hal_display_set_fps(int fps);
// 0 (0 degrees) or 1 (90 degrees).
int hal_display_set_rotate(int r);
// Composite output size: 720x576 with `pal`, else 720x480.
int hal_display_set_cvbs_res(int pal);
int hal_display_set_lcd_res(int w, int h);
// The LCD size read at initialisation (context 0). 0.
int hal_display_get_lcd_size(int* width, int* height);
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
