// G-sensor monitor: samples the acceleration sensor's sysfs nodes every 50 ms, detects impacts
// by the short-term range of each axis against an adaptive noise floor and reports them to the
// event manager (300 on, 301 off).
#pragma once

#include <cstdint>

#include "event/event_manager.h"

#define GSENSOR_SYSFS_DIR "/sys/devices/virtual/input/input0/"

enum {
    GSENSOR_PERIOD_MS = 50,
    GSENSOR_SETUP_RETRY_MS = 1000,
    GSENSOR_RING = 10,
    GSENSOR_WARMUP_PARKING = 11,
    GSENSOR_WARMUP_DRIVING = 21,
    GSENSOR_EXPIRY_MS = 5000,
    GSENSOR_DRIVING_LEVELS = 6,  // 0-5; 5 never triggers
    GSENSOR_PARKING_LEVELS = 5,  // 0-4
};

int gsensor_set_sensitivity(int level);
int gsensor_set_park_sensitivity(int level);

// Starts gsensor_thread once. The G-sensor event record, or null (already started, or the
// thread could not be created).
event_record* create_gsensor_check_thread(void);
// Stops gsensor_thread and waits for it.
void gsensor_stop_check_thread(void);
// The G-sensor event record (static, exists without the thread).
event_record* gsensor_event_record(void);
// Clears the trigger state and the record's times. 1.
int gsensor_reset(void);
// Sensor setting for SYSTEM_MODE_NORMAL or SYSTEM_MODE_PARKING (bandwidth, gather).
void gsensor_apply_mode_setting(unsigned int mode);
// Trigger as after an impact at wall-clock second `t` (the event writer after a clock jump).
void gsensor_send_event_on(long t);
// The changes of the last sample per axis. -1 when an output is missing, else 0.
int gsensor_get_values(float* x, float* y, float* z);

// ---- The thread's steps, shared with the tests.

// Threshold of a level in a mode; 65535 (never) for a level outside the table.
int gsensor_threshold(int parking, int level);
// Reads exactly n bytes of a node. 0, or -1 after a line.
int gsensor_read_exact(const char* path, void* buf, int n);
// One set-up attempt of the device. 0 when it passed, else -1.
int gsensor_setup_device(void);
// Trigger state and floors as when the thread starts (stop time from the settings).
void gsensor_init_state(void);
// One pass with the sample just read (x, y, z raw), or null when the read failed.
void gsensor_process(const int16_t* raw);
// Reads the value node and runs one pass.
void gsensor_pass(void);

// State the tests look at.
struct gsensor_status {
    int triggered;
    int sample_count;
    int cap[3];
    double floor[3];
    int range[3];
};
gsensor_status gsensor_get_status(void);
