#include "screens/clock/touch_cal.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr float kSingular = 0.001f;
constexpr int kCheckTolerance = 20;

}  // namespace

void touchCalTargets(int w, int h, TouchPoint cal[3], TouchPoint check[3]) {
    const int left = w / 8, right = 7 * w / 8, top = h / 8, middle = h / 2, bottom = 7 * h / 8;
    cal[0] = {left, middle};
    cal[1] = {right, top};
    cal[2] = {right, bottom};
    check[0] = {left, top};
    check[1] = {right, middle};
    check[2] = {left, bottom};
}

bool touchCalSolve(const TouchPoint raw[3], const TouchPoint target[3], double coef[6]) {
    // Rows (xk, yk, 1) beside the two right-hand sides: N * (a, b, c) = X, N * (d, e, f) = Y.
    float m[3][5];
    for (int k = 0; k < 3; k++) {
        m[k][0] = float(raw[k].x);
        m[k][1] = float(raw[k].y);
        m[k][2] = 1.0f;
        m[k][3] = float(target[k].x);
        m[k][4] = float(target[k].y);
    }
    const float det = m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) -
                      m[1][0] * (m[0][1] * m[2][2] - m[2][1] * m[0][2]) +
                      m[2][0] * (m[0][1] * m[1][2] - m[1][1] * m[0][2]);
    if (!(std::fabs(det) >= kSingular)) {
        printf("Error D==0\n");
        return false;
    }
    // Gauss-Jordan with the largest pivot of each column: a raw x of 0 in the first row made a
    // zero pivot (and infinite coefficients) in the plain elimination.
    for (int col = 0; col < 3; col++) {
        int best = col;
        for (int r = col + 1; r < 3; r++)
            if (std::fabs(m[r][col]) > std::fabs(m[best][col])) best = r;
        if (best != col) std::swap(m[best], m[col]);
        const float p = m[col][col];
        for (int j = 0; j < 5; j++) m[col][j] /= p;
        for (int r = 0; r < 3; r++) {
            if (r == col) continue;
            const float k = m[r][col];
            for (int j = 0; j < 5; j++) m[r][j] -= k * m[col][j];
        }
    }
    double out[6];
    for (int i = 0; i < 3; i++) {
        out[i] = double(m[i][3]);
        out[3 + i] = double(m[i][4]);
    }
    for (double v : out)
        if (!std::isfinite(v)) {
            printf("Error D==0\n");
            return false;
        }
    for (int i = 0; i < 6; i++) coef[i] = out[i];
    return true;
}

bool touchCalApply(const double coef[6], TouchPoint raw, TouchPoint* screen) {
    const double x = coef[0] * raw.x + coef[1] * raw.y + coef[2];
    const double y = coef[3] * raw.x + coef[4] * raw.y + coef[5];
    // Compared in double: converting a value outside the int range (or NaN) is undefined.
    auto fits = [](double v) { return std::isfinite(v) && v > INT_MIN && v < INT_MAX; };
    if (!fits(x) || !fits(y)) return false;
    screen->x = int32_t(std::trunc(x));
    screen->y = int32_t(std::trunc(y));
    return true;
}

bool touchCalCheck(const double coef[6], const TouchPoint raw[3], const TouchPoint target[3]) {
    for (int k = 0; k < 3; k++) {
        TouchPoint s;
        if (!touchCalApply(coef, raw[k], &s)) return false;
        if (std::llabs(int64_t(s.x) - target[k].x) > kCheckTolerance ||
            std::llabs(int64_t(s.y) - target[k].y) > kCheckTolerance)
            return false;
    }
    return true;
}
