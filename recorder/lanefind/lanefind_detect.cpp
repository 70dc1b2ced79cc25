// Lane-marking detection: colour boost, smoothing, gradients, direction-aware edges and a
// probabilistic line search over a triangular region ending at the vanishing point.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lanefind/lanefind.h"

namespace {

int clampi(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Intersection x of the lines (a,b)-(c,d) and (e,f)-(g,h); false when they are parallel.
bool intersect_x(double a, double b, double c, double d, double e, double f, double g, double h,
                 int* x) {
    // The denominator is the cross product of the two directions, close to 0 for parallel lines; x
    // is then left untouched.
    double den = (a - c) * (f - h) - (b - d) * (e - g);
    if (std::fabs(den) < (double)0.01f) return false;
    *x = (int)(((a * d - b * c) * (e - g) - (e * h - f * g) * (a - c)) / den);
    return true;
}

// The rows the steps work on, clamped inside the image.
int top_row(const LaneFind& lf) {
    return clampi(lf.rec.top_line, 0, LANE_H);
}
// The result can be 240, one past the last image row; the planes' padding and the 241 region
// entries allow for it.
int bottom_row(const LaneFind& lf) {
    return clampi(lf.rec.bottom_line, 0, LANE_H);
}

// Casts cut towards zero, so the half is added on the magnitude: -2.5 gives -3, as 2.5 gives 3.
long lround_away(double v) {
    return v < 0 ? -(long)(-v + 0.5) : (long)(v + 0.5);
}

}  // namespace

LaneFind::LaneFind() {
    memset(votes, 0, sizeof votes);
    memset(segments, 0, sizeof segments);
    // Until lanefind_region runs, each row spans the full width.
    for (int y = 0; y <= LANE_H; y++) region_first[y] = 0, region_last[y] = LANE_W;
    px.reserve(LANE_MAX_POINTS);
    py.reserve(LANE_MAX_POINTS);
    lanefind_build_tables(*this, 2.0, 3.14159 / 180);
}

// Dividing by dist_step makes distances come out in steps of that many pixels. With a step of 2,
// entry 0 has cosd 0.5 and cosi 32768.
void lanefind_build_tables(LaneFind& lf, double dist_step, double angle_step) {
    for (int k = 0; k < LANE_ANGLES; k++) {
        double th = k * angle_step;
        lf.cosd[k] = std::cos(th) / dist_step;
        lf.sind[k] = std::sin(th) / dist_step;
        lf.cosi[k] = (int32_t)(lf.cosd[k] * 65536);
        lf.sini[k] = (int32_t)(lf.sind[k] * 65536);
    }
}

// Builds a triangle from the bottom corners of the image to the vanishing point (middle_x,
// top_line) and cuts it with each row. With boundaries 160 and 320, top 100 and bottom 240,
// middle_x is 240 and row 170 spans 120 to 320. If top and bottom coincide the lines are parallel
// and the row keeps its previous limits.
void lanefind_region(LaneFind& lf) {
    lanefind_shm& r = lf.rec;
    r.middle_x = r.left_boundary + (r.right_boundary - r.left_boundary) / 2;
    double top = r.top_line, bottom = r.bottom_line, mid = r.middle_x;
    for (int y = top_row(lf); y <= bottom_row(lf); y++) {
        int x;
        if (intersect_x(0, bottom, mid, top, 0, y, LANE_W, y, &x))
            lf.region_first[y] = clampi(x, 0, LANE_W);
        if (intersect_x(LANE_W, bottom, mid, top, 0, y, LANE_W, y, &x))
            lf.region_last[y] = clampi(x, 0, LANE_W);
    }
}

// The frame holds the luma plane, then U, then V, without padding. Luma is copied by rows because
// the working plane's rows are 408 wide, not 400.
void lanefind_load_frame(LaneFind& lf, const uint8_t* frame) {
    for (int y = 0; y < LANE_H; y++) memcpy(&lf.y.at(0, y), frame + (size_t)y * LANE_W, LANE_W);
    memcpy(lf.u.data(), frame + LANE_Y_SIZE, LANE_C_SIZE);
    memcpy(lf.v.data(), frame + LANE_Y_SIZE + LANE_C_SIZE, LANE_C_SIZE);
}

// One chroma sample covers 2x2 luma pixels. V counts only where U is not above 128: with U at 150
// a luma of 100 becomes 144, whatever V is.
void lanefind_color_boost(LaneFind& lf) {
    for (int y = top_row(lf); y < bottom_row(lf); y++) {
        const uint8_t* u = &lf.u[(size_t)(y / 2) * (LANE_W / 2)];
        const uint8_t* v = &lf.v[(size_t)(y / 2) * (LANE_W / 2)];
        for (int x = lf.region_first[y]; x < lf.region_last[y]; x++) {
            int du = u[x / 2] - 128, dv = v[x / 2] - 128;
            uint8_t& p = lf.y.at(x, y);
            if (du > 0)
                p = (uint8_t)(p + 2 * du);  // wraps modulo 256 like the board does
            else if (dv > 0)
                p = (uint8_t)(p + 2 * dv);
        }
    }
}

void lanefind_smooth(LaneFind& lf) {
    int top = top_row(lf), bottom = bottom_row(lf);
    // Row bottom + 1 is cleared too, since the gradient's window reads down to it.
    lf.smooth.clear_rows(top, bottom + 1);
    for (int y = top; y < bottom; y++) {
        // Four extra pixels on each side give the gradient windows at the region's edge smoothed
        // input.
        int x0 = std::max(lf.region_first[y] - 4, 0),
            x1 = std::min<int>(lf.region_last[y] + 4, LANE_W);
        for (int x = x0; x < x1; x++) {
            const LanePlane<uint8_t>& s = lf.y;
            int sum = s.at(x, y) + 2 * s.at(x + 1, y) + s.at(x + 2, y) + 2 * s.at(x, y + 1) +
                      4 * s.at(x + 1, y + 1) + 2 * s.at(x + 2, y + 1) + s.at(x, y + 2) +
                      2 * s.at(x + 1, y + 2) + s.at(x + 2, y + 2);
            // The weights add up to 16 but the divisor is 24, so the result is also darkened to
            // two thirds: a flat 240 becomes 160. The threshold in lanefind_edge works on these
            // reduced values. The window starts at (x, y), so its centre is one further on.
            lf.smooth.at(x + 1, y + 1) = (uint8_t)(sum / 24);
        }
    }
}

void lanefind_gradient(LaneFind& lf) {
    int top = top_row(lf), bottom = bottom_row(lf);
    // Outside the freshly computed area the gradients read as zero.
    lf.gx.clear_rows(top - 1, bottom + 1);
    lf.gy.clear_rows(top - 1, bottom + 1);
    lf.mag.clear_rows(top - 1, bottom + 1);
    const LanePlane<uint8_t>& s = lf.smooth;
    for (int y = top; y < bottom; y++) {
        for (int x = lf.region_first[y]; x < lf.region_last[y]; x++) {
            int t0 = s.at(x, y), t1 = s.at(x + 1, y), t2 = s.at(x + 2, y);
            int m0 = s.at(x, y + 1), m1 = s.at(x + 1, y + 1), m2 = s.at(x + 2, y + 1);
            int b0 = s.at(x, y + 2), b1 = s.at(x + 1, y + 2), b2 = s.at(x + 2, y + 2);
            // The weights of each sum cancel out, so a flat area gives 0 in both directions. A
            // window with 90 in its right column and 0 elsewhere gives gx 360, gy 0 and magnitude
            // 360.
            int gx = t2 + 2 * m2 + b2 - 2 * t0 - 2 * m0 - b0 + m1;
            int gy = b0 + 2 * b1 + b2 - t0 - 3 * t1 - t2 + m0;
            lf.gx.at(x + 1, y + 1) = gx;
            lf.gy.at(x + 1, y + 1) = gy;
            lf.mag.at(x + 1, y + 1) = std::abs(gx) + std::abs(gy);
        }
    }
}

// Keeps a pixel whose magnitude exceeds 50 and stands out against its two neighbours along the
// gradient, which thins a marking's border. Diagonal edges count only on the side of middle_x
// where a lane line leans that way.
void lanefind_edge(LaneFind& lf) {
    int top = top_row(lf), bottom = bottom_row(lf);
    int mid = lf.rec.middle_x;
    lf.edge.clear_rows(top, bottom);
    const LanePlane<int32_t>& m = lf.mag;
    for (int y = top; y < bottom; y++) {
        int first = lf.region_first[y], last = lf.region_last[y];
        // Stays 4 pixels inside the region, as gradients beyond it are zero and would lose each
        // comparison. Where a row is narrower than 8 the limits swap instead of leaving nothing:
        // 198 to 202 is scanned as 198 to 202.
        int x0 = std::max(std::min(first + 4, last - 4), 0);
        int x1 = std::min<int>(std::max(last - 4, first + 4), LANE_W);
        for (int x = x0; x < x1; x++) {
            int mv = m.at(x, y);
            if (mv <= 50) continue;
            int gx = lf.gx.at(x, y), gy = lf.gy.at(x, y);
            bool mark;
            // The gradient's slope times 1024, in integers: 423 and 2472 are about the tangents of
            // 22.5 and 67.5 degrees. With gx 100 and gy 50, t is 512, a diagonal.
            long t = gx == 0 ? 0 : (long)gy * 1024 / gx;
            if (gx == 0 || t > 2472 || t < -2472)
                mark = mv > m.at(x, y - 1) && mv > m.at(x, y + 1);  // vertical
            else if (t >= -423 && t <= 423)
                mark = mv > m.at(x - 1, y) && mv > m.at(x + 1, y);  // horizontal
            else if (t > 423)
                mark = x <= mid && mv >= m.at(x + 1, y + 1) && mv >= m.at(x - 1, y - 1);
            else
                mark = x >= mid && mv >= m.at(x - 1, y + 1) && mv >= m.at(x + 1, y - 1);
            if (mark) lf.edge.at(x, y) = 250;
        }
    }
}

// Can work in place: a pixel that is removed had no neighbours, so its removal can't leave another
// one alone.
void lanefind_remove_isolated(LaneFind& lf) {
    LanePlane<uint8_t>& e = lf.edge;
    for (int y = top_row(lf); y < bottom_row(lf); y++) {
        for (int x = 0; x < LANE_W; x++) {
            if (!e.at(x, y)) continue;
            bool alone = true;
            for (int dy = -1; dy <= 1 && alone; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if ((dx || dy) && e.at(x + dx, y + dy)) {
                        alone = false;
                        break;
                    }
            if (alone) e.at(x, y) = 0;
        }
    }
}

// Extends a segment to top_line and bottom_line and decides whether it may be a lane line. The
// caller passes the right-hand end as x2, y2 and ensures that the ends differ by at least 5 rows,
// so the division is defined. Ends (260,120) and (300,160) give k = 1; with lines at 100 and 240,
// xt is 240 and xb 380.
bool lanefind_check_line(LaneFind& lf, int index, int x1, int y1, int x2, int y2) {
    lanefind_shm& r = lf.rec;
    const LaneWarningState& w = lf.warn;
    bool locked = r.lock != 0;
    // A vertical segment is judged as a right-lane candidate with an inverse slope of 0.
    double k = x2 == x1 ? 0.0 : (double)(x2 - x1) / (double)(y2 - y1);
    bool right = x2 == x1 || (double)(y2 - y1) / (double)(x2 - x1) >= 0;
    if (index < 0 || index >= LANE_MAX_SEGMENTS) return false;
    if (right) {
        int xt = x2 - (int)(k * (y2 - r.top_line));
        int xb = x1 - (int)(k * (y1 - r.bottom_line));
        int x240 = x2 - (int)(k * (y2 - 240));
        if (xt < r.left_boundary || xt > r.right_boundary || xt > xb) return false;
        // While the warning is active the segment must keep to its own half and meet row 240
        // inside the image; otherwise it may meet it up to 100 pixels outside. Only failures of
        // this reach add to the rejected counters.
        if (w.active) {
            if (x2 < r.middle_x) return false;
            if (x240 > 400) return r.right_rejected++, false;
        } else if (x240 > 500) {
            return r.right_rejected++, false;
        }
        // With a locked lane the segment must also fit what is being tracked, and status selects
        // the reference. For status 1 the right line must have shifted about as far as the left
        // one did: a left shift of 40 accepts a right shift of 55 but not one of 80.
        if (locked) {
            switch (r.status) {
                case 4:
                    if (std::abs(xt - r.right.top_x) > 30 || std::abs(r.right.bottom_x - xb) > 30)
                        return false;
                    break;
                case 2:
                    if (std::abs(xt - r.right.top_x) > 15) return false;
                    break;
                case 1:
                    if (std::abs(std::abs(r.left.bottom_x - r.locked_left_bottom_x) -
                                 std::abs(xb - r.locked_right_bottom_x)) > 30)
                        return false;
                    break;
                case 0:
                    if (std::abs(xb - r.locked_right_bottom_x) > 30 &&
                        std::abs(xb - r.right_boundary) > 30)
                        return false;
                    break;
            }
        }
        if (w.calibrating && x240 > 400) return false;
        // The extended ends are stored, not the detected ones, so that all segments can be
        // compared at the same two rows.
        lf.segments[index] = {2, xt, r.top_line, xb, r.bottom_line};
        r.right_accepted++;
        return true;
    }
    int xt = x1 - (int)(k * (y1 - r.top_line));
    int xb = x2 - (int)(k * (y2 - r.bottom_line));
    int x240 = x2 - (int)(k * (y2 - 240));
    if (xt < r.left_boundary || xt > r.right_boundary || xt < xb) return false;
    if (w.active) {
        if (x2 > r.middle_x) return false;
        if (x240 < 0) return r.left_rejected++, false;
    } else if (x240 < -100) {
        return r.left_rejected++, false;
    }
    // Mirrors the right side with statuses 1 and 2 exchanged, but the top tolerance for status 4
    // is 15 here, not 30.
    if (locked) {
        switch (r.status) {
            case 4:
                if (std::abs(xt - r.left.top_x) > 15 || std::abs(xb - r.left.bottom_x) > 30)
                    return false;
                break;
            case 1:
                if (std::abs(xt - r.left.top_x) > 15) return false;
                break;
            case 2:
                if (std::abs(std::abs(r.right.bottom_x - r.locked_right_bottom_x) -
                             std::abs(xb - r.locked_left_bottom_x)) > 30)
                    return false;
                break;
            case 0:
                if (std::abs(xb - r.locked_left_bottom_x) > 30 &&
                    std::abs(xb - r.left_boundary) > 30)
                    return false;
                break;
        }
    }
    if (w.calibrating && x240 < 0) return false;
    lf.segments[index] = {1, xt, r.top_line, xb, r.bottom_line};
    r.left_accepted++;
    return true;
}

// Takes points from the end of the list, lets each vote for 18 angles 5 degrees apart, and once a
// line has 10 votes follows it through the mask. At most 1000 points serve as starts; the others
// can still be walked over. count is both the next free slot and the result.
int lanefind_hough_pass(LaneFind& lf, int first_angle, int count, int limit) {
    int npts = (int)lf.px.size();
    int stop = std::max(npts - LANE_PASS_POINTS, 0);
    std::vector<int> walked;
    walked.reserve(1024);
    for (int i = npts - 1; i >= stop && count < limit; i--) {
        int x = lf.px[i], y = lf.py[i];
        // An earlier line has already used up this point.
        if (!lf.mask.at(x, y)) continue;

        int best = 0, best_r = 0;
        for (int r = 0; r < LANE_VOTE_ROWS; r++) {
            int k = first_angle + 5 * r;
            int32_t rho = x * lf.cosi[k] + y * lf.sini[k];
            // Distances can be negative, so 320 moves them into the table. For x 100, y 60 and
            // angle 0, rho >> 16 is 50 and the bin 370.
            int bin = (rho >> 16) + 320;
            if (bin < 0 || bin >= LANE_VOTE_BINS) continue;
            int votes = ++lf.votes[r][bin];
            if (votes > best) best = votes, best_r = r;
        }
        if (best < 10) continue;

        int k = first_angle + 5 * best_r;
        // The angle is that of the line's normal, so the line itself runs at right angles to it.
        // The tables' common scale cancels out in the step ratios.
        double dx = -lf.sind[k], dy = lf.cosd[k];
        bool xmajor = std::fabs(dx) > std::fabs(dy);
        int32_t sx, sy, x0, y0;
        // The longer axis advances by whole pixels and the other in 1/65536 pixel; adding 32768
        // makes the shift round to the nearest pixel. At 30 degrees each row down moves about 0.58
        // pixel left.
        if (xmajor) {
            sx = dx > 0 ? 1 : -1;
            sy = (int32_t)lround_away(dy * 65536 / std::fabs(dx));
            x0 = x;
            y0 = y * 65536 + 32768;
        } else {
            sy = dy > 0 ? 1 : -1;
            sx = (int32_t)lround_away(dx * 65536 / std::fabs(dy));
            x0 = x * 65536 + 32768;
            y0 = y;
        }

        int end_x[2] = {x, x}, end_y[2] = {y, y};
        walked.clear();
        for (int side = 0; side < 2; side++) {
            int32_t cx = x0, cy = y0, stx = side ? -sx : sx, sty = side ? -sy : sy;
            int gap = 0;
            for (;;) {
                int pxl = xmajor ? cx : cx >> 16;
                int pyl = xmajor ? cy >> 16 : cy;
                if (pxl < 0 || pxl >= LANE_W || pyl < 0 || pyl >= LANE_H) break;
                walked.push_back(pyl * LANE_W + pxl);
                if (lf.mask.at(pxl, pyl)) {
                    gap = 0;
                    // The end moves only on set pixels, so a gap at the tip doesn't lengthen the
                    // segment.
                    end_x[side] = pxl, end_y[side] = pyl;
                } else if (++gap > 1) {
                    break;
                }
                cx += stx;
                cy += sty;
            }
        }
        // Too flat to be a lane line. Its points stay in the mask for later starts, and
        // lanefind_check_line is spared a division by zero.
        if (std::abs(end_y[1] - end_y[0]) < 5) continue;
        if (lanefind_check_line(lf, count, end_x[0], end_y[0], end_x[1], end_y[1])) count++;
        // Erased even if the line was refused, so that its points don't start the same search
        // again.
        for (int p : walked) lf.mask.at(p % LANE_W, p / LANE_W) = 0;
    }
    return count;
}

// Searches left lines at 0 to 85 degrees, then right lines at 90 to 175. The left pass fills at
// most 25 slots and the right one continues after the last used, so the segments lie together
// without holes.
int lanefind_hough(LaneFind& lf) {
    lanefind_shm& r = lf.rec;
    r.left_accepted = r.left_rejected = r.right_accepted = r.right_rejected = 0;
    if (r.top_line >= r.bottom_line) {
        r.left_points = r.right_points = 0;
        return 0;
    }
    int top = top_row(lf), bottom = bottom_row(lf);

    lf.px.clear(), lf.py.clear();
    // Rows go in from the bottom up and the pass reads from the end, so the search starts near the
    // vanishing point.
    for (int y = bottom; y > top; y--) {
        int x1 = std::min<int>(r.right_boundary, LANE_W);
        for (int x = std::max(lf.region_first[y], 0); x < x1; x++) {
            if (lf.edge.at(x, y) && lf.px.size() < LANE_MAX_POINTS) {
                lf.mask.at(x, y) = 1;
                lf.px.push_back(x), lf.py.push_back(y);
            }
        }
    }
    r.left_points = (int)lf.px.size();
    int n_left = r.left_points ? lanefind_hough_pass(lf, 0, 0, LANE_LEFT_SEGMENTS) : 0;

    lf.px.clear(), lf.py.clear();
    for (int y = bottom; y > top; y--) {
        int x0 = std::max(r.left_boundary, -1);
        // Runs right to left, the reverse of the left pass, so that each row's leftmost point is
        // tried first.
        for (int x = std::min<int>(lf.region_last[y], LANE_W - 1); x > x0; x--) {
            if (lf.edge.at(x, y) && lf.px.size() < LANE_MAX_POINTS) {
                lf.mask.at(x, y) = 1;
                lf.px.push_back(x), lf.py.push_back(y);
            }
        }
    }
    r.right_points = (int)lf.px.size();
    return r.right_points ? lanefind_hough_pass(lf, 90, n_left, LANE_MAX_SEGMENTS) : n_left;
}

// Votes and mask marks accumulate during a search; left in place they would count towards lines in
// the next frame. The rows cleared depend on the current top and bottom lines.
void lanefind_clear_frame(LaneFind& lf) {
    lf.mask.clear_rows(top_row(lf), bottom_row(lf));
    memset(lf.votes, 0, sizeof lf.votes);
    lf.px.clear(), lf.py.clear();
    memset(lf.segments, 0, sizeof lf.segments);
}
