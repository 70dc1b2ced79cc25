// The touch calibration's arithmetic, apart from its widgets: the targets, the affine map from
// raw panel points to screen points solved from three touches, and the check of three more.
#pragma once

#include <cstdint>

struct TouchPoint {
    int32_t x = 0, y = 0;
};

// Calibration targets 1-3 ("point10", "point01", "point21") and check targets 1-3 ("point00",
// "point11", "point20") of a w x h window: rows at h/8, h/2, 7h/8, columns at w/8 and 7w/8.
void touchCalTargets(int w, int h, TouchPoint cal[3], TouchPoint check[3]);

// The coefficients a..f with screen x = a*x + b*y + c and screen y = d*x + e*y + f that send
// each raw point to its target, solved in single precision with partial pivoting. False, after
// "Error D==0" on standard output and with `coef` unchanged, when the raw points lie on one
// line (|determinant| below 0.001).
bool touchCalSolve(const TouchPoint raw[3], const TouchPoint target[3], double coef[6]);

// A raw point mapped with the coefficients, truncated toward zero. False when a result is not
// a finite number within the int range (coefficients that cannot be applied).
bool touchCalApply(const double coef[6], TouchPoint raw, TouchPoint* screen);

// True when every mapped check press lies within 20 px of its target in x and in y (20 passes).
bool touchCalCheck(const double coef[6], const TouchPoint raw[3], const TouchPoint target[3]);
