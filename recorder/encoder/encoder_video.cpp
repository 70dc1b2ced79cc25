/*
 * Turns the recording settings into encoder parameters and brings capture, encoder and display up
 * and down through the hal calls. EncoderVideoInit is the way in: it opens the hardware, hands the
 * encoder handle to the data queue and only then raises the running flag other threads wait for.
 * EncoderVideoChangeMode later gives the running encoder new rates for drive or parking mode. The
 * parameter table is shared by these paths and reloaded from the settings by each of them.
 */
#include "encoder_video.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "board_path.h"
#include "encoder/encoder_data_queue.h"
#include "hal/vorel/hal_capture.h"
#include "hal/vorel/hal_encoder.h"
#include "system/system_config.h"
#include "system/system_device.h"
#include "system/system_time.h"
#include "system/system_util.h"

// Entries 0 and 1 are the front and rear main streams, 2 and 3 their substreams, so a camera's
// substream is its index plus 2.
encoder_param_t encoder_param[ENCODER_PARAM_COUNT];

namespace {

#define SRC "encoder/encoder.video"

const uint16_t kResolution[7][2][2] = {
    // {PAL w, h}, {NTSC w, h}
    {{1920, 1080}, {1920, 1080}}, {{1280, 720}, {1280, 720}}, {{720, 576}, {720, 480}},
    {{720, 288}, {720, 240}},     {{360, 288}, {360, 240}},   {{800, 480}, {800, 480}},
    {{640, 480}, {640, 480}},
};
// The row is the resolution code, in the order of kResolution, and the column is the quality 0 to
// 2.
const int kBitrate[7][3] = {
    {8192, 10240, 12288}, {4096, 5120, 6144}, {512, 1024, 4096}, {512, 1024, 1024},
    {512, 1024, 1024},    {512, 1024, 2048},  {512, 1024, 2048},
};

std::atomic<int> running{0};  // read by the stamp and audio threads
int front_status = 1;
void (*pause_ms)(int) = sleep_ms;
int (*g_start_motion)(void) = nullptr;

// The initial quantiser equals the minimum, so the encoder starts at its finest allowed step and
// can only move to coarser ones, up to 50.
void quant_defaults(int resol, encoder_param_t* p) {
    int q = resol == 0 ? 24 : resol == 1 ? 10 : 20;
    p->init_quant = q;
    p->min_quant = q;
    p->max_quant = 50;
}

// The 15 fps setting halves the bitrate once the command loop runs.
int camera_bitrate(int c, int resol, int quality) {
    int b = EncoderVideoBitrate(resol, quality);
    int fps_setting = c == 0 ? cfg_get_front_fps() : cfg_get_rear_fps();
    // Code 0 at quality 2 gives 12288, or 6144 with the 15 fps setting. The flag is read at each
    // call, so the same settings can give the full rate at the first open and half of it at a
    // later mode change.
    if (cfg_get_app_started() == 1 && fps_setting == 15) b >>= 1;
    return b;
}

}  // namespace

int EncoderVideoBitrate(int code, int quality) {
    if (code < 0 || code > 6 || quality < 0 || quality > 2) return 0;
    return kBitrate[code][quality];
}

// Only a pal of exactly 1 selects the PAL sizes. Either pointer may be null, and for an unknown
// code both outputs stay as they were, which EncoderVideoLoadParams relies on.
int EncoderVideoGetResolution(int code, int pal, uint16_t* width, uint16_t* height) {
    if (code < 0 || code > 6) return 0;
    const int m = pal == 1 ? 0 : 1;
    if (width) *width = kResolution[code][m][0];
    if (height) *height = kResolution[code][m][1];
    return 1;
}

void EncoderVideoLoadParams(encoder_param_t* params) {
    if (!params) return;
    const device_config* prof = DeviceConfigGet();
    uint16_t w = 0, h = 0;  // a code outside the table keeps the size computed last
    for (int c = 0; c < 2; c++) {
        encoder_param_t& m = params[c];
        m.fps = cfg_get_record_fps(c);
        m.resol = cfg_get_record_resol(c);
        m.pal = cfg_get_pal();
        m.substream = cfg_get_substream();
        m.bitrate = camera_bitrate(c, m.resol, cfg_get_record_quality(c));
        // An unknown rear code therefore takes the front size, and an unknown front code gives
        // 0x0.
        EncoderVideoGetResolution(m.resol, m.pal, &w, &h);
        m.cap_width = m.enc_width = w;
        m.cap_height = m.enc_height = h;
        quant_defaults(m.resol, &m);

        encoder_param_t& s = params[2 + c];
        s.resol = cfg_get_record_resol(2 + c);
        s.fps = cfg_get_record_fps(2 + c);
        s.pal = m.pal;
        s.substream = m.substream;
        const device_camera_config* cam = prof ? (c == 0 ? &prof->front : &prof->rear) : nullptr;
        // The substream size comes from the device profile, not from the resolution code; without
        // a profile it is 0x0, which EncoderVideoOpen handles for the LCD.
        s.cap_width = s.enc_width = cam ? cam->subWidth : 0;
        s.cap_height = s.enc_height = cam ? cam->subHeight : 0;
        s.bitrate = 1024;
        quant_defaults(s.resol, &s);
    }
}

// The parameters must be loaded first, since both the encoder and the capture setup read them. The
// display is off while it is configured and comes on after its source, mode and layout are set.
// The returned handle is the one the data queue maps.
int EncoderVideoOpen(void) {
    EncoderVideoLoadParams(encoder_param);
    const int n = cfg_get_channel_count();
    const int fd = hal_encoder_set_params(n, encoder_param);
    hal_encoder_start();
    hal_encoder_set_audio_size(1 * 2 * 2048);
    hal_display_set_onoff(0);
    hal_capture_init(n, encoder_param);
    const int rear_type = DeviceConfigGetRearSensorType();
    hal_capture_set_camera_types(DeviceConfigGetFrontSensorType(), rear_type);
    // Capture channels follow the parameter table: 0 and 1 are the main streams, 2 and 3 the
    // substreams. A single camera uses 0 and 2, and a rear sensor of type 5 gets no substream
    // capture.
    if (n == 2) {
        hal_capture_start(0);
        hal_capture_start(1);
        hal_capture_start(2);
        if (rear_type != 5) hal_capture_start(3);
    } else if (n == 1) {
        hal_capture_start(0);
        hal_capture_start(2);
    }
    if (g_start_motion) g_start_motion();
    const device_config* prof = DeviceConfigGet();
    // Without a profile an LCD is assumed.
    const bool lcd = !prof || prof->liveDisplay != LIVE_DISPLAY_CVBS_ONLY;
    if (lcd) {
        int lw = 0, lh = 0;
        hal_display_get_lcd_size(&lw, &lh);
        // A panel narrower than it is high is mounted upright, so the picture is turned by 90
        // degrees.
        if (lw < lh) {
            printf(
                ">>>>> LCD image and OSD(in case of using H/W Accelator of GUI) : "
                "\t\t\t\t\trotation : %dx%d, rotation=90\n",
                lw, lh);
            hal_display_set_rotate(1);
        } else {
            printf(">>>>> LCD image and OSD(in case of using H/W Accelator of GUI) : rotate 0\n");
            hal_display_set_rotate(0);
        }
    }
    hal_display_set_cvbs_res(encoder_param[0].pal == 1);
    if (lcd) {
        int lw = encoder_param[2].cap_width, lh = encoder_param[2].cap_height;
        // A profile without a front substream size leaves the picture at the panel's size,
        // as it is composed: before the turn onto a portrait panel.
        if (lw == 0 || lh == 0) {
            hal_display_get_lcd_size(&lw, &lh);
            // A 480x800 panel gives a picture of 800x480 here; the rotation set above turns it to
            // fit.
            if (lw < lh) std::swap(lw, lh);
        }
        hal_display_set_lcd_res(lw, lh);
        printf(" >>>>> app:lcd : %dx%d\n", lw, lh);
    }
    hal_display_set_decoder_source(0);
    hal_display_set_mode(DISPLAY_MODE_LCD_ON);
    hal_display_set_layout(rear_camera_is_connected() ? 0 : 1);
    hal_display_set_onoff(1);
    hal_capture_set_debug_message(0);
    hal_encoder_set_debug_message(0);
    run_system_command(board_path("/bin/cat") + " " + board_path("/proc/clocks"));
    return fd;
}

int EncoderVideoInit(void) {
    const int fd = EncoderVideoOpen();
    // A failed queue ends the whole process, so this function returns only on success.
    if (!data_queue_init(DeviceConfigGetNetworkEnable(), fd, 5)) {
        printf("ERROR: Init data queue.\n");
        exit(0);
    }
    // Raised last: the stamp thread starts drawing as soon as it sees the flag, so capture and
    // encoder have to be up by then.
    running = 1;
    return 1;
}

int EncoderVideoStop(int ch) {
    if (running != 1) return 1;
    running = 0;
    // Camera 0 owns capture channels 0 and 2, any other number stands for the rear pair 1 and 3.
    hal_capture_stop(ch == 0 ? 0 : 1);
    hal_capture_stop(ch == 0 ? 2 : 3);
    printf("[%s:%d] EncoderVideoStop(ch:%d)\n", SRC, __LINE__, ch);
    return 1;
}

int EncoderVideoStopAll(void) {
    for (int ch = 0; ch < 2; ch++) EncoderVideoStop(ch);
    hal_capture_close();
    hal_encoder_stop();
    running = 0;
    return 1;
}

// Mode 1 takes the recording settings, other values the parking ones. The call blocks for the two
// pauses, about two seconds with the default sleep.
int EncoderVideoChangeMode(int mode) {
    EncoderVideoLoadParams(encoder_param);
    enc_change_block b;
    // Channels beyond the configured count keep enable 0.
    memset(&b, 0, sizeof b);
    const int n = cfg_get_channel_count();
    for (int c = 0; c < n && c < (int)VPU_ENC_CHANNELS; c++) {
        const bool drive = mode == 1;
        const int fps = drive ? cfg_get_record_fps(c) : cfg_get_parking_fps(c);
        const int resol = drive ? cfg_get_record_resol(c) : cfg_get_parking_resol(c);
        const int quality = drive ? cfg_get_record_quality(c) : cfg_get_parking_quality(c);
        b.enable[c] = 1;
        b.frame_rate[c] = fps;
        // A group of pictures as long as the frame rate gives one I-frame per second: at 15 fps
        // every 15th frame.
        b.gop[c] = fps;
        b.bitrate[c] = camera_bitrate(c, resol, quality);
        b.max_quant[c] = encoder_param[c].max_quant;
        b.min_quant[c] = encoder_param[c].min_quant;
    }
    // The display goes dark before the encoder clock is touched and returns after the first pause;
    // the new parameters are sent only then, and the second pause lets them take effect before the
    // caller goes on.
    hal_display_set_onoff(0);
    hal_encoder_set_clock(0);
    pause_ms(1000);
    hal_display_set_onoff(1);
    hal_encoder_change_params(&b);
    pause_ms(1000);
    return 0;
}

int EncoderVideoIsFrontCapturing(void) {
    return hal_capture_is_streaming(0) == 1;
}

int EncoderVideoIsRunning(void) {
    return running == 1;
}

int EncoderVideoGetFrontCameraStatus(void) {
    return front_status;
}

// Has to be set before EncoderVideoOpen, which calls the hook once after the captures have started
// and skips it when null.
void encoder_video_set_motion_start(int (*start)(void)) {
    g_start_motion = start;
}

// Replaces the pauses of EncoderVideoChangeMode; null brings back the real sleep.
void encoder_video_set_sleep(void (*sleep_fn)(int ms)) {
    pause_ms = sleep_fn ? sleep_fn : sleep_ms;
}
