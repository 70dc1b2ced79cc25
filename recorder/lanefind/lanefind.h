// Lane-departure warning: lane-marking detection on the multiplexer's 400x240 lane image,
// lane tracking, the departure decision and its warnings, and the calibration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lane_record.h"  // the published record, lanefind_shm

enum {
    LANE_W = 400,
    LANE_H = 240,
    LANE_Y_SIZE = LANE_W * LANE_H,                    // 96,000
    LANE_C_SIZE = (LANE_W / 2) * (LANE_H / 2),        // 24,000 per chroma plane
    LANE_FRAME_SIZE = LANE_Y_SIZE + 2 * LANE_C_SIZE,  // 144,000
    LANE_MAX_SEGMENTS = 50,
    LANE_LEFT_SEGMENTS = 25,
    LANE_MAX_POINTS = 96000,
    LANE_PASS_POINTS = 1000,
    LANE_VOTE_ROWS = 18,
    LANE_VOTE_BINS = 641,
    LANE_ANGLES = 180,
};

struct LaneSegment {
    int32_t type;  // 1 left, 2 right
    int32_t top_x, top_y, bottom_x, bottom_y;
};
static_assert(sizeof(LaneSegment) == 20, "segment is 20 bytes");

// The settings words the lane thread reads (and the one it writes), taken from the settings
// and state record for each frame.
struct LaneSettings {
    int enable = 0;      // 0 off; 1..3 on with speed threshold 60/70/80 km/h
    int calib_mode = 0;  // 1 while the UI runs a calibration
    int top_line = 0;
    int bottom_line = 240;
    int left_tire = 30;
    int right_tire = 370;
    int left_offset = 5;  // 0..10, 5 = no shift
    int right_offset = 5;
    double speed = 0;  // km/h
    int gps_fix = 0;
};

// Where the lane logic sends its notices; the recorder's defaults use the message queue.
struct LaneOutputs {
    void (*send_ui)(int code, int value) = nullptr;
    void (*send_alert)() = nullptr;
    void (*set_warn_side)(int side) = nullptr;
    void (*clear_calib_request)() = nullptr;
    int (*now_ms)() = nullptr;  // a millisecond clock that may wrap at 1,000,000
};

// Working images carry a border of padding on every side so that the 3x3 windows at the
// region's edges (and a bottom line at row 240) stay inside the buffers.
enum { LANE_PAD = 4, LANE_STRIDE = LANE_W + 2 * LANE_PAD, LANE_ROWS = LANE_H + 2 * LANE_PAD + 1 };

template <typename T>
struct LanePlane {
    std::vector<T> buf = std::vector<T>((size_t)LANE_STRIDE * LANE_ROWS, T{});
    T& at(int x, int y) {
        return buf[(size_t)(y + LANE_PAD) * LANE_STRIDE + (size_t)(x + LANE_PAD)];
    }
    T at(int x, int y) const {
        return buf[(size_t)(y + LANE_PAD) * LANE_STRIDE + (size_t)(x + LANE_PAD)];
    }
    void clear_rows(int y0, int y1) {  // rows y0..y1 inclusive, padding included
        for (int y = y0; y <= y1; y++) {
            T* row = &buf[(size_t)(y + LANE_PAD) * LANE_STRIDE];
            std::fill(row, row + LANE_STRIDE, T{});
        }
    }
};

struct LaneWarningState {
    int frame_counter = 0;
    int active = 1;  // starts active: no warning until the car was seen back in its lane
    int recheck = 90;
    int side = 3;
    int saved_lb = 0, saved_rb = 0;
    int speed_gate = 0;
    int notice_pending = 0;
    int notice_time = 0;
    int calib_state = LANE_CALIB_IDLE;
    int calibrating = 0;
    int calib_count = 0;
    int calib_left_boundary = 160, calib_right_boundary = 320;
};

struct LaneFind {
    lanefind_shm rec{};
    LaneWarningState warn;
    LaneSettings settings;
    LaneOutputs out;
    lanefind_shm* shm = nullptr;  // published copy, or null

    // Frame copy: Y plane with padding; chroma planes as delivered.
    LanePlane<uint8_t> y;
    std::vector<uint8_t> u = std::vector<uint8_t>(LANE_C_SIZE),
                         v = std::vector<uint8_t>(LANE_C_SIZE);
    LanePlane<uint8_t> smooth, edge, mask;
    LanePlane<int32_t> gx, gy, mag;
    std::vector<int32_t> px, py;  // edge-point list
    int32_t votes[LANE_VOTE_ROWS][LANE_VOTE_BINS];
    LaneSegment segments[LANE_MAX_SEGMENTS];
    struct Candidate {
        int32_t index, top_x, bottom_x;
    } cand[LANE_MAX_SEGMENTS];
    int32_t region_first[LANE_H + 1], region_last[LANE_H + 1];
    // Trigonometric tables: cos/2, sin/2 as doubles and x65536 as integers.
    double cosd[LANE_ANGLES], sind[LANE_ANGLES];
    int32_t cosi[LANE_ANGLES], sini[LANE_ANGLES];

    LaneFind();
};

// Detection steps, in the order lanefind_detect runs them.
void lanefind_build_tables(LaneFind& lf, double dist_step, double angle_step);
void lanefind_region(LaneFind& lf);
void lanefind_load_frame(LaneFind& lf, const uint8_t* frame);  // 144,000 bytes
void lanefind_color_boost(LaneFind& lf);
void lanefind_smooth(LaneFind& lf);
void lanefind_gradient(LaneFind& lf);
void lanefind_edge(LaneFind& lf);
void lanefind_remove_isolated(LaneFind& lf);
int lanefind_hough(LaneFind& lf);
int lanefind_hough_pass(LaneFind& lf, int first_angle, int count, int limit);
bool lanefind_check_line(LaneFind& lf, int index, int x1, int y1, int x2, int y2);
void lanefind_clear_frame(LaneFind& lf);

// Tracking and warning.
void KERU_ResetAxis(LaneFind& lf, bool reload);
void lanefind_pick_lanes(LaneFind& lf, int n);
int lanefind_history_mean(LaneHistory& h, bool bottom);
void lanefind_lock_update(LaneFind& lf);
int lanefind_departure(LaneFind& lf);
void lanefind_warning(LaneFind& lf);
void lanefind_reset(LaneFind& lf);
// Analyses one frame; returns the number of accepted segments (-1: the frame started a
// calibration and was not analysed).
int lanefind_detect(LaneFind& lf, const uint8_t* frame);
// Copies the record whole into the shared segment (lane_record_publish).
void lanefind_publish(LaneFind& lf);

// Recorder thread.
void lanefind_send_ui(int code, int value);
void lanefind_send_alert();
int create_lanefind_check_thread();
// Stops the thread and waits for it (the close paths: it polls the multiplexer).
void lanefind_stop_check_thread();
