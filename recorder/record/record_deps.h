// What the record module uses of the frame queue, the encoder and the events, gathered in one
// table so that tests can stand in for them. The defaults are the modules' own functions.
#pragma once

#include <cstdint>

struct record_deps {
    // frame queue
    int (*create_pop_queue)(unsigned channel_mask, int role);  // client id or -1
    int (*close_pop_queue)(int client);
    // Next unit: its size, *fsh = the client's header copy, *unit = the unit in the queue.
    int (*pop)(int client, const uint8_t** fsh, const uint8_t** unit);
    int (*pop_reset)(int client);
    unsigned (*first_iframe_time)(int client);
    int (*backlog_percent)(void);
    int (*push_rtsp)(const uint8_t* payload, int length, int channel, int codectype, int vop,
                     int res, int fps, uint32_t sec, unsigned msec);
    int (*push_hls)(const uint8_t* payload, int length, int channel, int codectype, int vop,
                    int res, int fps, uint32_t sec, unsigned msec);
    // encoder and audio
    int (*get_resolution)(int code, int pal, uint16_t* width, uint16_t* height);  // 1 or 0
    int (*front_camera_status)(void);  // 0: the front camera has a problem
    int (*change_mode)(int mode);      // 1 drive, 0 parking
    int (*audio_rate)(void);
    int (*audio_bits)(void);
    // events
    int (*event_flags)(void);
    long (*event_end_time)(void);
    // Start an event again at wall-clock second t (after a clock jump).
    void (*gsensor_event_on)(long t);
    void (*motion_event_on)(long t);
    // system
    int (*system_running)(void);
    int (*network_enable)(void);
    void (*sleep_ms)(int ms);
};

// Roles of the pop queues.
enum { RECORD_QUEUE_NORMAL = 0, RECORD_QUEUE_EVENT = 1, RECORD_QUEUE_NETWORK = 2 };

record_deps record_default_deps(void);
const record_deps& rec_deps(void);
// Replaces the table (tests, zr::Seam): members left null keep the default; null restores
// the defaults.
void record_set_deps(const record_deps* deps);
