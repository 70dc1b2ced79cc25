// Lane tracking, the departure decision, warnings and calibration on top of the detection.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lanefind/lanefind.h"

namespace {

void set_line(LaneLine& l, const LaneSegment& s) {
    l = {s.top_x, s.top_y, s.bottom_x, s.bottom_y};
}

// The slot index is folded into 0..4 even when `next` is negative or too large: -1 writes slot 4
// and leaves `next` at 0. The newest sample therefore sits at `next - 1`, which history_lag relies
// on.
void history_push(LaneHistory& h, const LaneLine& l) {
    int n = ((h.next % 5) + 5) % 5;
    h.top[n][0] = l.top_x, h.top[n][1] = l.top_y;
    h.bottom[n][0] = l.bottom_x, h.bottom[n][1] = l.bottom_y;
    h.next = (n + 1) % 5;
}

// The escape codes switch the terminal to bold red and back. No newline is added, so callers end
// `line` with their own.
void red(const char* line) {
    printf("\033[1;31m%s\033[0m", line);
}

// Settings outside 0..3 fall back to the 65535 entry, which keeps the gate closed for real speeds.
// The comparison is strict: with enable 1, a speed of 60 leaves the gate at 0.
void speed_gate(LaneFind& lf) {
    static const double threshold[4] = {65535, 60, 70, 80};
    int e = lf.settings.enable;
    double t = e >= 0 && e <= 3 ? threshold[e] : threshold[0];
    lf.warn.speed_gate = lf.settings.speed > t ? 1 : 0;
}

int now_ms(const LaneFind& lf);

// How far a line drifting steadily has moved since the history's samples were taken on
// average: the least-squares slope over the samples in the order they came, times their mean
// age. Without it the mean lags a lane that drifts by two frames' worth of motion. The
// correction never carries `mean` past the newest sample, so a jump in the detections is not
// extrapolated.
int history_lag(const LaneHistory& h, bool bottom, int mean) {
    const int32_t(*v)[2] = bottom ? h.bottom : h.top;
    double n = 0, sa = 0, sx = 0, saa = 0, sax = 0;
    for (int age = 0; age < 5; age++) {
        const int x = v[((h.next - 1 - age) % 5 + 5) % 5][0];
        // An x of 0 marks an empty or dropped slot. It is skipped, but the other samples keep
        // their true age, so gaps do not distort the slope.
        if (x == 0) continue;
        n++, sa += age, sx += x, saa += age * age, sax += age * x;
    }
    const double var = n * saa - sa * sa;
    // Two points would make a slope out of plain jitter, so at least three samples are needed.
    if (n < 3 || var <= 0) return 0;
    // Age grows backwards in time, hence the minus sign. Bottom x values 100, 103, 106, 109, 112
    // give n = 5, sa = 10, var = 50 and a slope of 3; the mean age of 2 makes the lag 6, which
    // lifts the mean of 106 to 112.
    const double slope = -(n * sax - sa * sx) / var;  // per frame, towards the newest
    const int lag = (int)std::lround(slope * sa / n);
    const int last = v[((h.next - 1) % 5 + 5) % 5][0];  // 0: dropped as an outlier
    const int newest = last - mean;
    if (last == 0 || newest == 0 || (lag > 0) != (newest > 0)) return 0;
    // Four samples at 100 and then one at 120 give a mean of 100 and a lag of 8, short of the 20
    // to the newest sample, so the line moves to 108.
    return std::abs(lag) < std::abs(newest) ? lag : newest;
}

}  // namespace

// Averages the x values left after taking out one minimum and one maximum, and returns 0 when none
// are left, for example with a single sample. It may also change the history, by clearing an
// outlier slot.
int lanefind_history_mean(LaneHistory& h, bool bottom) {
    int32_t(*v)[2] = bottom ? h.bottom : h.top;
    int min = 400, max = 0, min_slot = -1, max_slot = -1;
    for (int i = 0; i < 5; i++) {
        int x = v[i][0];
        if (x == 0) continue;
        // A value that lowers the minimum is not tested as a maximum, so the split depends on slot
        // order: a run that falls from slot 0 to slot 4 yields a minimum and no maximum.
        if (x < min)
            min = x, min_slot = i;
        else if (x > max)
            max = x, max_slot = i;
    }
    int sum = 0, count = 0;
    for (int i = 0; i < 5; i++) {
        if (v[i][0] == 0 || i == min_slot || i == max_slot) continue;
        sum += v[i][0];
        count++;
    }
    int mean = count ? sum / count : 0;
    if (count == 4) {
        // Only one extreme was found: drop it from the history when it is an outlier.
        int slot = min_slot >= 0 ? min_slot : max_slot;
        // For 200, 190, 180, 170, 100 the mean is 185 and the 100 lies 85 away, so its slot is
        // cleared. Top and bottom go together because they come from the same segment.
        if (slot >= 0 && std::abs(v[slot][0] - mean) > 29) {
            h.top[slot][0] = h.top[slot][1] = 0;
            h.bottom[slot][0] = h.bottom[slot][1] = 0;
        }
    }
    return mean;
}

// With `reload` the boundaries are rebuilt from the settings; without it the current ones are
// kept, which calibration_control needs after installing its own. Both ways the region is
// recomputed and the record published.
void KERU_ResetAxis(LaneFind& lf, bool reload) {
    lanefind_shm& r = lf.rec;
    if (reload) {
        const LaneSettings& s = lf.settings;
        r.top_line = s.top_line;
        r.bottom_line = s.bottom_line;
        // An offset setting of 5 is neutral; each step moves the boundary 5 pixels, so 0 gives -25
        // and 10 gives +25.
        r.left_offset_term = s.left_offset * 5 - 25;
        r.right_offset_term = s.right_offset * 5 - 25;
        r.left_boundary = s.left_tire + r.left_offset_term;
        r.right_boundary = s.right_tire + r.right_offset_term;
        // lanefind_lock_update later moves the live boundaries; these copies let lanefind_reset go
        // back.
        r.saved_left_boundary = r.left_boundary;
        r.saved_right_boundary = r.right_boundary;
    }
    lanefind_region(lf);
    printf("%s: (T:%3d/B:%3d/LT:%3d/RT:%3d)\n", "KERU_ResetAxis", r.top_line, r.bottom_line,
           r.left_boundary, r.right_boundary);
    if (lf.out.clear_calib_request) lf.out.clear_calib_request();
    lanefind_publish(lf);
}

// Chooses one segment per side, then updates the status, lock, history and smoothed lines. Both
// picks run before `status` is written, because they read the previous frame's value. A side
// without a pick keeps its last line.
void lanefind_pick_lanes(LaneFind& lf, int n) {
    lanefind_shm& r = lf.rec;
    const LaneWarningState& w = lf.warn;
    n = std::min(n, (int)LANE_MAX_SEGMENTS);
    r.left_candidates = r.right_candidates = 0;

    // Picks among the sorted candidates by a bottom-x weighted position; -1 when fewer than 2.
    auto pick = [&](int type, int base, int* found) {
        int c = 0;
        for (int i = 0; i < n; i++) {
            const LaneSegment& s = lf.segments[i];
            if (s.type != type) continue;
            int b = s.bottom_x;
            bool ok;
            // A left candidate must lie left of the middle and no nearer to the right boundary
            // than to the left. If that side was found in the last frame and no warning is active,
            // it must also be within 30 pixels of the tracked line, which stops jumps to another
            // marking.
            if (type == 1)
                ok = b > 0 && b < r.middle_x &&
                     std::abs(b - r.right_boundary) >= std::abs(b - r.left_boundary) &&
                     (w.active || (r.status != 1 && r.status != 4) ||
                      std::abs(b - r.left.bottom_x) <= 30);
            else
                ok = b > r.middle_x && b <= 399 &&
                     std::abs(b - r.left_boundary) >= std::abs(b - r.right_boundary) &&
                     (w.active || (r.status != 2 && r.status != 4) ||
                      std::abs(b - r.right.bottom_x) <= 30);
            if (!ok) continue;
            lf.cand[c++] = {i, s.top_x, s.bottom_x};
        }
        std::stable_sort(lf.cand, lf.cand + c,
                         [](const auto& a, const auto& b) { return a.bottom_x < b.bottom_x; });
        *found = c;
        if (c < 2) return -1;
        long num = base, den = base;
        // Base 30 with bottoms 100, 110, 120 gives 380 / 360, so position 1, the middle candidate.
        // The clamp keeps the position valid when a negative base skews the quotient.
        for (int i = 0; i < c; i++)
            num += (long)i * lf.cand[i].bottom_x, den += lf.cand[i].bottom_x;
        long pos = den != 0 ? num / den : 0;
        pos = std::max(0L, std::min(pos, (long)c - 1));
        // The segment index is returned, not the position in `cand`, because the second pick
        // overwrites that array.
        return (int)lf.cand[pos].index;
    };

    int lfound = 0, rfound = 0;
    int li = pick(1, r.lock ? r.left.bottom_x : r.left_boundary, &lfound);
    r.left_candidates = lfound;
    int ri = pick(2, r.lock ? r.right.bottom_x : r.right_boundary, &rfound);
    r.right_candidates = rfound;

    auto means = [&](LaneHistory& h, LaneLine& l) {
        // Both means come before either lag: each may clear an outlier slot for top and bottom
        // alike, and history_lag must see that. A mean of 0 leaves the raw x in place.
        int t = lanefind_history_mean(h, false);
        int b = lanefind_history_mean(h, true);
        if (t) l.top_x = t + history_lag(h, false, t);
        if (b) l.bottom_x = b + history_lag(h, true, b);
    };
    if (li >= 0 && ri >= 0) {
        r.status = LANE_STATUS_BOTH;
        set_line(r.left, lf.segments[li]);
        set_line(r.right, lf.segments[ri]);
        // The lock check and the history take the raw segments, so this comes before smoothing;
        // otherwise the averages would feed on themselves.
        lanefind_lock_update(lf);
        history_push(r.left_history, r.left);
        history_push(r.right_history, r.right);
        means(r.left_history, r.left);
        means(r.right_history, r.right);
    } else if (li >= 0) {
        r.status = LANE_STATUS_LEFT;
        set_line(r.left, lf.segments[li]);
        history_push(r.left_history, r.left);
        means(r.left_history, r.left);
    } else if (ri >= 0) {
        r.status = LANE_STATUS_RIGHT;
        set_line(r.right, lf.segments[ri]);
        history_push(r.right_history, r.right);
        means(r.right_history, r.right);
    } else {
        r.status = LANE_STATUS_NONE;
    }
}

// Once the lane has been steady and centred, ties the boundaries to the markings seen. It needs
// both lines from the current frame, and does nothing during calibration, a warning or an existing
// lock.
void lanefind_lock_update(LaneFind& lf) {
    lanefind_shm& r = lf.rec;
    if (lf.warn.calibrating || lf.warn.active || r.lock) return;
    int lm = r.left_boundary - r.left.bottom_x;
    int rm = r.right.bottom_x - r.right_boundary;
    // A negative margin means a line has crossed its boundary; such a frame neither advances nor
    // restarts the countdown.
    if (lm < 0 || rm < 0) return;
    int dl, dr;
    // Margins of 30 are what lanefind_reset writes, so there is no earlier frame to compare with
    // and the margins themselves are measured.
    if (r.left_margin == 30 && r.right_margin == 30)
        dl = std::abs(lm), dr = std::abs(rm);
    else
        dl = std::abs(lm - r.left_margin), dr = std::abs(rm - r.right_margin);
    if (dl > 9 || dr > 9) {
        r.lock_countdown = 3;
    } else {
        if (r.lock_countdown > 0) r.lock_countdown--;
        if (r.lock_countdown == 0) {
            int lb = r.left.bottom_x, rb = r.right.bottom_x, lt = r.left.top_x, rt = r.right.top_x;
            // The lane's midpoints at top and bottom must differ by less than 15 pixels. Bottoms
            // 110 and 290 with tops 185 and 215 both centre on 200, so they lock.
            if (std::abs((lb + (rb - lb) / 2) - (lt + (rt - lt) / 2)) < 15) {
                r.locked_left_bottom_x = lb, r.locked_right_bottom_x = rb;
                r.locked_left_top_x = lt, r.locked_right_top_x = rt;
                // A bottom line of 240 gives 36, so markings at 110 and 290 put the boundaries at
                // 146 and 254 when the offset terms are 0.
                int d = r.bottom_line * 30 / 200;
                r.left_boundary = r.left_offset_term + lb + d;
                r.right_boundary = r.right_offset_term + rb - d;
                lanefind_region(lf);
                r.lock = 1;
            } else {
                r.lock_countdown = 3;
            }
        }
    }
    r.left_margin = lm, r.right_margin = rm, r.margin_sum = lm + rm;
}

// Returns 0 for no departure, 1 for left, 2 for right, and 3 when no line is found during a
// warning. The 3 keeps lanefind_warning from counting that frame as a return to the lane.
int lanefind_departure(LaneFind& lf) {
    lanefind_shm& r = lf.rec;
    LaneWarningState& w = lf.warn;
    int lb = r.left.bottom_x, rb = r.right.bottom_x;
    if (!w.active && r.lock) {
        int locked_w = r.locked_right_bottom_x - r.locked_left_bottom_x;
        int width = rb - lb;
        if (r.status == LANE_STATUS_BOTH && width > locked_w + locked_w / 2) {
            // A lane over one and a half times its locked width skips the frame count: 3 makes
            // lanefind_warning raise the warning in this same frame. The line that moved further
            // gives the side.
            w.frame_counter = 3;
            return std::abs(lb - r.locked_left_bottom_x) > std::abs(rb - r.locked_right_bottom_x)
                       ? 1
                       : 2;
        }
        if (locked_w - r.bottom_line * 30 / 200 > width) return 0;
        if (r.status == LANE_STATUS_BOTH) {
            int dl = r.prev_left_bottom_x - lb, dr = r.prev_right_bottom_x - rb;
            // Moving from 110 and 290 to 102 and 281 sums to 17, so the frame is ignored. The
            // previous positions stay as they were, and the next frame is compared with them
            // again.
            if (dl + dr > 15 || std::abs(dl) - std::abs(dr) > 15) return 0;
        }
    }
    r.prev_left_bottom_x = lb, r.prev_right_bottom_x = rb;
    switch (r.status) {
        case LANE_STATUS_NONE:
            return w.active ? 3 : 0;
        case LANE_STATUS_LEFT:
            return lb >= r.left_boundary ? 1 : 0;
        case LANE_STATUS_RIGHT:
            return rb <= r.right_boundary ? 2 : 0;
        case LANE_STATUS_BOTH:
            if (lb >= r.left_boundary) return 1;
            return rb <= r.right_boundary ? 2 : 0;
        default:
            return 0;
    }
}

// Clears both histories in any case, but restores the saved boundaries and drops the lock only
// during a warning. The caller must recompute the region afterwards.
void lanefind_reset(LaneFind& lf) {
    lanefind_shm& r = lf.rec;
    memset(&r.left_history, 0, sizeof r.left_history);
    memset(&r.right_history, 0, sizeof r.right_history);
    if (lf.warn.active) {
        r.left_boundary = r.saved_left_boundary;
        r.right_boundary = r.saved_right_boundary;
        r.left_margin = r.right_margin = 30;
        r.lock = 0;
        r.lock_countdown = 3;
        r.reserved104 = 0;
        lf.warn.side = 3;
    }
}

// Runs once per analysed frame outside calibration measuring. The speed gate is refreshed first
// because the alert below depends on it.
void lanefind_warning(LaneFind& lf) {
    lanefind_shm& r = lf.rec;
    LaneWarningState& w = lf.warn;
    speed_gate(lf);
    int d = lanefind_departure(lf);

    if (w.active) {
        if (--w.recheck < 0) {
            w.recheck = 90;
            if (r.left_accepted > r.left_rejected || r.right_accepted > r.right_rejected) {
                lanefind_reset(lf);
                lanefind_region(lf);
            }
        }
    } else {
        w.recheck = 90;
    }

    if (w.active) {
        // Every slot is checked, and an empty right slot holds 0, which is below a positive right
        // boundary. After a reset the warning thus cannot end until the right history has
        // refilled.
        bool back_in_lane = true;
        for (int i = 0; i < 5; i++)
            if (r.left_history.bottom[i][0] > r.left_boundary ||
                r.right_history.bottom[i][0] < r.right_boundary)
                back_in_lane = false;
        if (!back_in_lane || r.left_accepted < r.left_rejected ||
            r.right_accepted < r.right_rejected)
            w.frame_counter = 0;
        if (d == 0) {
            // Three counted frames with both lines bring the counter to 3, and the next frame
            // without departure ends the warning.
            if (w.frame_counter > 2) {
                w.frame_counter = 0;
                w.active = 0;
                r.lock = 0;
                r.lock_countdown = 3;
            } else if (r.status == LANE_STATUS_BOTH) {
                w.frame_counter++;
            } else {
                w.frame_counter = 0;
            }
        }
    } else if (d != 0) {
        // Three departing frames are counted and the fourth raises the warning; one good frame in
        // between starts the count again.
        if (w.frame_counter < 3) {
            w.frame_counter++;
        } else {
            w.frame_counter = 0;
            w.active = 1;
            if (d == 1 || d == 2) w.side = d;
            w.saved_lb = r.left.bottom_x, w.saved_rb = r.right.bottom_x;
            // The warning state changes regardless; a missing fix or a closed speed gate
            // suppresses just the alert and the notice.
            if (lf.settings.gps_fix == 1 && w.speed_gate) {
                if (lf.out.set_warn_side) lf.out.set_warn_side(w.side);
                if (lf.out.send_alert) lf.out.send_alert();
                w.notice_time = now_ms(lf);
                if (lf.out.send_ui) lf.out.send_ui(7013, w.side);
                w.notice_pending = 1;
            }
        }
    } else {
        w.frame_counter = 0;
    }

    if (w.notice_pending) {
        int now = now_ms(lf);
        int elapsed = now - w.notice_time;
        // Handles a clock that wraps at 1000000: a start of 999000 and a now of 500 give 1500 ms.
        if (w.notice_time > now) elapsed += 1000000;
        if (elapsed > 3000) {
            w.notice_pending = 0;
            if (lf.out.set_warn_side) lf.out.set_warn_side(0);
            if (lf.out.send_ui) lf.out.send_ui(7012, w.speed_gate);
        }
    }
}

namespace {

int now_ms(const LaneFind& lf) {
    return lf.out.now_ms ? lf.out.now_ms() : 0;
}

// Calibration control at the start of a frame; true when the frame must not be analysed.
bool calibration_control(LaneFind& lf) {
    lanefind_shm& r = lf.rec;
    LaneWarningState& w = lf.warn;
    char line[96];
    if (lf.settings.calib_mode == 1 && !w.calibrating) {
        w.calib_state = r.calib_state = LANE_CALIB_MEASURING;
        w.calibrating = 1;
        w.calib_count = 0;
        // The saved copies are overwritten too, so a lanefind_reset during calibration returns to
        // these boundaries.
        r.left_boundary = r.saved_left_boundary = w.calib_left_boundary;
        r.right_boundary = r.saved_right_boundary = w.calib_right_boundary;
        r.calib_left = r.left;
        r.calib_right = r.right;
        snprintf(line, sizeof line, "Calibration Start...Mode(%d) count = %d\n", 176, 0);
        red(line);
        KERU_ResetAxis(lf, false);
        return true;
    }
    if (lf.settings.calib_mode != 1 && w.calibrating) {
        snprintf(line, sizeof line, "Calibration End...Mode(%d) count = %d\n", r.calib_state,
                 w.calib_count);
        red(line);
        w.calib_state = r.calib_state = LANE_CALIB_IDLE;
        w.calibrating = 0;
        w.calib_count = 0;
        lanefind_publish(lf);
    }
    return false;
}

// Six frames in a row with both lines fill the counter, a miss sets it back to 0, and the
// following call completes. The state then leaves measuring, so lanefind_detect goes back to
// lanefind_warning.
void calibration_step(LaneFind& lf) {
    lanefind_shm& r = lf.rec;
    LaneWarningState& w = lf.warn;
    if (w.calib_count < 6) {
        w.calib_count = r.status == LANE_STATUS_BOTH ? w.calib_count + 1 : 0;
        return;
    }
    w.calib_state = r.calib_state = LANE_CALIB_COMPLETE;
    r.calib_left = r.left;
    r.calib_right = r.right;
    // The stored points move 30 pixels inward: 110 becomes 140 and 290 becomes 260.
    r.calib_left.bottom_x += 30;
    r.calib_right.bottom_x -= 30;
    char line[96];
    snprintf(line, sizeof line, "Calibration Complete: lpoint = %3d rPoint = %3d\n",
             r.calib_left.bottom_x, r.calib_right.bottom_x);
    red(line);
    lanefind_publish(lf);
}

}  // namespace

// Returns the number of lines found, or -1 for the frame that starts a calibration, which is not
// analysed.
int lanefind_detect(LaneFind& lf, const uint8_t* frame) {
    if (calibration_control(lf)) return -1;
    lanefind_load_frame(lf, frame);
    lanefind_color_boost(lf);
    lanefind_smooth(lf);
    lanefind_gradient(lf);
    lanefind_edge(lf);
    lanefind_remove_isolated(lf);
    int n = lanefind_hough(lf);
    if (n > 0) {
        lanefind_pick_lanes(lf, n);
        lf.rec.lines = n;
        // Publishing comes before the warning step, so lock or boundary changes made there reach
        // the shared record with the next publish.
        lanefind_publish(lf);
    } else {
        // The warning step still runs without lines, so its counters and the notice timeout keep
        // going.
        lf.rec.status = LANE_STATUS_NONE;
    }
    if (lf.warn.calib_state == LANE_CALIB_MEASURING)
        calibration_step(lf);
    else
        lanefind_warning(lf);
    lanefind_clear_frame(lf);
    return n;
}

void lanefind_publish(LaneFind& lf) {
    lane_record_publish(lf.shm, lf.rec);
}
