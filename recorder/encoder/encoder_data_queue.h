// The encoded-frame queue: the VPU encoder driver writes every unit (72-byte frame stream
// header and payload) into the mapping of /dev/vpu_enc; each writer thread reads it through
// its own pop queue, a read cursor with a channel mask.
#pragma once

#include <cstdint>

enum {
    DQ_MAX_CLIENTS = 10,
    DQ_TRIES = 101,
    DQ_CHANNELS = 4,
};

// What a pop queue is for: a role is held by one queue at a time, and creating a queue for a
// role that has one already hands back that queue, repositioned.
enum dq_role {
    DQ_ROLE_NORMAL = 0,   // normal recording: gets end marks, reports the backlog
    DQ_ROLE_EVENT = 1,    // event recording: rewinds by the pre-event time
    DQ_ROLE_NETWORK = 2,  // the network copy's feeder
    DQ_ROLE_OTHER = 3,    // any other reader; never reused
};

// Maps the queue of encoder handle `fd` and starts the mode-change clock; with `network` 1
// also starts the streaming server and creates the network copy (shared memory 1234). 1 or 0.
int data_queue_init(int network, int fd, int pre_seconds);

// New pop queue at the current position with the pre-event rewind pending. Client id, or -1.
int data_queue_create_pop_queue(unsigned channel_mask, int role);
// Frees the pop queue once its owner has left data_queue_pop. 1.
int data_queue_close_pop_queue(int client);

// One unit handed out in place. `fsh` is the client's own copy of the unit's header (with the
// skip-video mark of a forced I: a writer that finds it keeps the audio and drops the video);
// `unit` points at the unit in the queue (header, then payload).
struct data_queue_unit {
    const uint8_t* fsh;
    const uint8_t* unit;
    uint32_t size;  // header + payload bytes
};
// Next unit for `client`: its size, or 0 after 101 tries without one (or without queue or
// client). `out` is valid until the client's next pop.
int data_queue_pop_unit(int client, data_queue_unit* out);
// The same, as two pointers: the client's header copy and the unit in place.
int data_queue_pop(int client, const uint8_t** fsh, const uint8_t** unit);

// Sets the client's reset flag: the next pop repositions with the pre-event rewind. 1 or 0.
int data_queue_pop_reset(int client);
// Index of the last unit handed out; 0 without client.
int data_queue_get_pop_id(int client);
// Backlog of the normal client at its last pop, in percent.
int data_queue_get_backlog_percent(void);
// `sec` of the first I-frame from the client's position on, without consuming; 0 when none.
unsigned data_queue_get_first_iframe_time(int client);
// Seconds since the last change between drive and parking mode (at most 50).
int __after_changemode_get_elapse_time(void);

// Copies one unit into the network copy. 1, or 0 without the copy or for a unit that cannot
// fit it.
int data_queue_push_rtsp(const uint8_t* payload, int length, int channel, int codectype, int vop,
                         int res, int fps, uint32_t sec, unsigned msec);
// A second copy this system never creates. 0.
int data_queue_push_hls(const uint8_t* payload, int length, int channel, int codectype, int vop,
                        int res, int fps, uint32_t sec, unsigned msec);

// Collects two audio periods and hands them, `length` * 2 bytes, to the VPU encoder. 1, or -1
// when the encoder refused the pair.
int data_queue_feed_audio(const void* buffer, int length);
// Drops a period still waiting for its pair: the capture stopped, and the next period belongs
// to a later moment.
void data_queue_drop_audio(void);

// --- What the queue takes from above it, and the test seams.
struct data_queue_env {
    // The record manager's mode bits (SYSTEM_MODE_NORMAL/PARKING): the recorder links
    // record_get_system_mode (SystemLinkModules); by default 0 (no record manager).
    unsigned (*system_mode)(void);
    // Called by data_queue_init: by default starts the mode-change clock's thread; tests that
    // step the clock themselves give one that does nothing.
    void (*start_clock_thread)(void);
};
// Replaces the table (zr::Seam), before data_queue_init: members left null keep the default;
// null restores the defaults.
void data_queue_set_env(const data_queue_env* env);
// One 800 ms step of the mode-change clock with the mode bits seen now.
void data_queue_clock_tick(unsigned mode);
// The network copy's address, null when it was not created.
const uint8_t* data_queue_network_copy(void);
// Releases the queue record, every pop queue and the network copy's mapping (tests; nothing
// may pop meanwhile).
void data_queue_shutdown(void);
