// The lane record: what the recorder's lane thread publishes after each analysed frame in
// shared memory key 1588 (364 bytes, 91 little-endian 32-bit words, lane coordinates of the
// 400 x 240 lane image), and the one way to publish and read it whole.
//
// The UI's screens know some fields by other names: `status` is laneState, `calib_state`
// calibState, `calib_left`/`calib_right` refLeftLane/refRightLane, `left`/`right`
// leftLane/rightLane, `top_line`/`bottom_line` laneTopY/laneBottomY, `left_boundary`/
// `right_boundary` laneLeftTireX/laneRightTireX.
#pragma once

#include <cstddef>
#include <cstdint>

enum { LANE_SHM_KEY = 1588 };
enum { LANE_STATUS_NONE = 0, LANE_STATUS_LEFT = 1, LANE_STATUS_RIGHT = 2, LANE_STATUS_BOTH = 4 };
enum { LANE_CALIB_IDLE = 0, LANE_CALIB_MEASURING = 176, LANE_CALIB_COMPLETE = 240 };

struct LaneLine {
    int32_t top_x, top_y, bottom_x, bottom_y;
};

struct LaneHistory {
    int32_t next;          // slot written next, 0..4
    int32_t top[5][2];     // {top x, top y}
    int32_t bottom[5][2];  // {bottom x, bottom y}
};

struct lanefind_shm {
    int32_t lines;
    int32_t status;  // 0 none, 1 left only, 2 right only, 4 both
    int32_t calib_state;
    LaneLine calib_left;
    LaneLine calib_right;
    LaneLine left;
    LaneLine right;
    int32_t prev_left_bottom_x;
    int32_t prev_right_bottom_x;
    int32_t top_line;
    int32_t bottom_line;
    // Publication sequence: odd while the record is being copied into shared memory, so a
    // reader retries instead of using a torn record (lane_record_read).
    int32_t seq;
    int32_t lock;
    int32_t lock_countdown;
    int32_t reserved104;
    int32_t left_boundary;
    int32_t right_boundary;
    int32_t left_offset_term;
    int32_t right_offset_term;
    int32_t saved_left_boundary;
    int32_t saved_right_boundary;
    int32_t locked_left_bottom_x;
    int32_t locked_right_bottom_x;
    int32_t locked_left_top_x;
    int32_t locked_right_top_x;
    int32_t margin_sum;
    int32_t left_margin;
    int32_t right_margin;
    int32_t left_candidates;
    int32_t right_candidates;
    int32_t left_points;
    int32_t right_points;
    int32_t middle_x;
    int32_t left_accepted;
    int32_t left_rejected;
    int32_t right_accepted;
    int32_t right_rejected;
    LaneHistory left_history;
    LaneHistory right_history;
};
static_assert(sizeof(LaneHistory) == 84, "history is 84 bytes");
static_assert(sizeof(lanefind_shm) == 364, "lane record is 364 bytes");
static_assert(offsetof(lanefind_shm, status) == 4 && offsetof(lanefind_shm, calib_state) == 8,
              "state words");
static_assert(offsetof(lanefind_shm, calib_left) == 12 && offsetof(lanefind_shm, calib_right) == 28,
              "calibration lines");
static_assert(offsetof(lanefind_shm, left) == 44 && offsetof(lanefind_shm, right) == 60, "lines");
static_assert(offsetof(lanefind_shm, top_line) == 84 && offsetof(lanefind_shm, seq) == 92, "rows");
static_assert(offsetof(lanefind_shm, left_boundary) == 108 &&
                  offsetof(lanefind_shm, right_boundary) == 112,
              "boundaries");
static_assert(offsetof(lanefind_shm, middle_x) == 176, "middle x");
static_assert(offsetof(lanefind_shm, left_history) == 196, "left history");
static_assert(offsetof(lanefind_shm, right_history) == 280, "right history");

// Copies `rec` whole into the shared segment, bracketed by the sequence word (its own `seq`
// is ignored). One writer.
void lane_record_publish(volatile lanefind_shm* shm, const lanefind_shm& rec);

// A consistent copy of the published record into `out`; false when no untorn copy could be
// taken (a writer stopped mid-copy) or there is no segment. Never blocks.
bool lane_record_read(const volatile lanefind_shm* shm, lanefind_shm* out);
