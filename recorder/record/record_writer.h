// The normal and event file writers: units of the pop threads into recordings, files cut at
// 60 s and at clock jumps, the normal file cut back when an event file takes over.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "record/record_avilib.h"

enum { WRITER_PATH_SIZE = 128, RESIZE_RING_SLOTS = 512, WRITER_SPLIT_INTERVAL = 59 };

struct writer_camera {
    int key_frame;  // its first key frame entered the current file
    int base_set;
    uint32_t base_sec, base_usec;  // split base
    int64_t last;                  // ms of its latest video frame, for clock jumps
    int64_t start, written;        // ms of its first and latest frame that reached the file
    char compressor[5];
    int camera, resol, fps, width, height;
    int due_at_key;  // a split was due at a key frame already
};

// How far the front camera's newest frame has got in a writer: the frame's time (ms, from its
// header) and the wall clock (ms) when the writer took it, when its chunks were in the file and
// when a sync had them on the card. The power-cut rig reads it to tell the writer's lag from
// the encoder's.
struct writer_stage {
    std::atomic<int64_t> frame{0}, at{0};
};
struct writer_trace {
    writer_stage taken, written, synced;
    std::atomic<int64_t> unit_max_ms{0};  // longest unit write since the last look (reset by it)
};

struct write_avi {
    std::mutex lock;
    int open;
    int event_bits_seen;
    int event_kind;  // event writer: 1 G-sensor, 2 motion, 4 manual
    int split_interval;
    char folder[WRITER_PATH_SIZE];
    writer_camera cam[2];
    int cameras;  // cameras declared in the open file
    char path[WRITER_PATH_SIZE];
    avi_t* avi;
    bool is_event;
    int front_started;
    int target_for_file;  // event writer: the resize target was set for this file
    uint32_t generation;  // of the open file; 0 = none
    int create_failed;    // the last create failed (logged once until one succeeds)
    int io_error;         // errno of the card's last refused write, logged once per burst
    // Event writer: ms of the last frame before and the first after the clock jump that ended
    // the last file. The restarted event's pre-buffer reaches back across the jump: its units
    // nearer the old time than the new are skipped, up to the first frame on the new clock.
    int64_t jump_from, jump_to;
    writer_trace trace;
    // The trace's view of the open file: the sync position last seen and the file offset just
    // past the newest two front frames' header chunks, with their times.
    uint32_t trace_generation;
    int64_t trace_synced_pos;
    int64_t front_end[2], front_t[2];
};

// Writer-state copy taken after a camera-0 frame of the normal file.
struct resize_snapshot {
    int64_t t;            // time of that frame, 0 = unwritten slot
    uint32_t generation;  // file it belongs to
    avi_counts counts;
    int64_t last1;  // camera 1's latest frame then
};

int init_normal_writer(void);
int init_event_writer(void);
write_avi* normal_writer(void);
write_avi* event_writer(void);

// Callbacks installed in the record manager.
int normal_writer_open_cb(void);
int normal_writer_close_cb(void);
int normal_writer_write_cb(const uint8_t* header, const uint8_t* unit);
int event_writer_open_cb(int arg, int flags);
int event_writer_close_cb(void);
int event_writer_write_cb(const uint8_t* header, const uint8_t* unit);
// (1, flags).
struct event_open_args {
    int arg, flags;
};
event_open_args event_writer_open_args(int ignored, int flags);

// Shared by the two writers (their lock held).
int writer_open_files(write_avi* w);
void writer_close_file(write_avi* w);
int writer_write_unit(write_avi* w, const uint8_t* header, const uint8_t* unit);

// Resize ring of the normal writer and the target the event writer sets.
void resize_ring_reset(void);
void resize_snapshot_save(const write_avi* w, int64_t t);
void resize_set_target(int64_t t);
void resize_clear_target(void);
// The slot to cut back to; false when none (the file then stays whole).
bool resize_snapshot_find(resize_snapshot* out);

// Seconds after which a normal file is split (59: the split comes after 60 s).
void normal_writer_set_split_interval(int seconds);
