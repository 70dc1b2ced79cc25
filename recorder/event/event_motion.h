// Parking motion detection: watches the multiplexer's 160x120 luma images of the cameras in
// parking mode, keeps a per-pixel background and reports moving regions to the event manager
// (302 on, 303 off).
#pragma once

#include <cstdint>

#include "event/event_manager.h"

enum {
    MOTION_W = 160,
    MOTION_H = 120,
    MOTION_SIZE = MOTION_W * MOTION_H,  // 19,200
    MOTION_CAMERAS = 2,
    MOTION_PERIOD_MS = 10,
    MOTION_PIXEL_THRESHOLD = 30,
    MOTION_FOLLOW_THRESHOLD = MOTION_PIXEL_THRESHOLD * (1 + 9) / 100,  // 3
    MOTION_FILL_STACK = 10000,
    MOTION_SETTLE_PASSES = 255,
    // Passes after a trigger ends that detect without triggering: no image is taken while
    // triggered, and the background takes a changed pixel in after at most five passes.
    MOTION_RELEARN_PASSES = 8,
    MOTION_EXPIRY_MS = 5000,
    MOTION_LEVELS = 6,
    // A camera that announces no image within this many asks (2 ms apart) is skipped.
    MOTION_READY_ASKS = 250,
    MOTION_READY_POLL_MS = 2,
    // Offsets of the cameras' images in the multiplexer's mapping.
    MOTION_IMAGE0_OFFSET = 0,
    MOTION_IMAGE1_OFFSET = 1843200,
};

enum {
    IOCTL_CLR_MUX_MOTION0_READY = 0x915,
    IOCTL_GET_MUX_MOTION0_READY = 0x916,
    IOCTL_CLR_MUX_MOTION1_READY = 0x917,
    IOCTL_GET_MUX_MOTION1_READY = 0x918,
};

int motion_set_sensitivity(int level);
int motion_get_sensitivity(void);
// 0 driving, 1 parking. No effect; whether the motion record exists.
int motion_set_enable(int enable);

// Starts thread_proc_detect_motion once (the encoder open does). 0, -1 when it cannot start.
int create_motion_thread(void);
// Stops the thread and waits for it.
void motion_stop_thread(void);
// Creates the motion record once. The motion event record, or null when it existed.
event_record* init_motion_event(void);
// The motion event record (static).
event_record* motion_event_record(void);
// Clears the trigger and the record's times. 1.
int motion_reset(void);
// The next MOTION_SETTLE_PASSES passes detect without triggering.
void motion_set_settle_count(void);
// Trigger as after motion at wall-clock second `t` (the event writer after a clock jump).
void motion_send_event_on(long t);

// ---- Where the images come from: the multiplexer by default; tests give their own.
struct motion_source {
    int (*ready)(int cam);  // 1 when an image is ready, 0 not yet, -1 no source
    const uint8_t* (*image)(int cam);
    void (*release)(int cam);
};
// Replaces the table (zr::Seam): members left null keep the multiplexer's; null restores it.
void motion_set_source(const motion_source* src);

// ---- Detection steps, shared with the tests.

// Minimum region size of a level; 0 (off) outside the table.
int motion_min_size(int level);
void motion_update_background(uint8_t* bg, uint8_t* counter, const uint8_t* prev_mask,
                              const uint8_t* cur);
void motion_make_mask(uint8_t* mask, const uint8_t* bg, const uint8_t* cur);
// 4-connected scanline fill of the set mask pixels labelled `old_label` from (x, y) with
// `new_label`. The number of pixels labelled.
int motion_fill_region(int x, int y, int width, int height, const uint8_t* mask, int32_t* labels,
                       int new_label, int old_label);
// 2 + the number of regions larger than `min_size`.
int motion_count_regions(const uint8_t* mask, int min_size);
// Takes camera c's next image, updates its background and mask and counts its regions.
// 2 + regions, or -1 when the camera delivered nothing (or parking mode ended meanwhile).
int motion_check_channel(int cam, int min_size);
// One pass of the thread (without its sleep).
void motion_pass(void);
// Motion record (tests).
struct motion_status {
    int exists, triggered, settle, stop_ms, front, rear;
};
motion_status motion_get_status(void);
// Forgets the record, the images and the flags (tests).
void motion_forget(void);
