/*
 * Moves a point back and forth along a list of waypoints. advance updates the leg, direction and
 * distance into the leg, and position and track_deg derive their results from that state.
 */
#include "route.h"

#include <cmath>

namespace zr::board {

namespace {
constexpr double kEarthRadius = 6371000.0;
constexpr double kPi = 3.14159265358979323846;
double rad(double d) {
    return d * kPi / 180.0;
}
}  // namespace

double distance_m(GeoPoint a, GeoPoint b) {
    double dy = rad(b.lat - a.lat) * kEarthRadius;
    // A degree of longitude shrinks with the cosine of the latitude, taken midway between the
    // points.
    double dx = rad(b.lon - a.lon) * kEarthRadius * std::cos(rad((a.lat + b.lat) / 2));
    return std::hypot(dx, dy);
}

Route::Route()
    : Route({{37.56650, 126.97800},
             {37.56650, 126.99500},
             {37.57800, 127.00200},
             {37.58200, 127.02500}}) {}

Route::Route(const std::vector<std::pair<double, double>>& points) {
    for (const auto& p : points) points_.push_back({p.first, p.second});
    if (points_.empty()) points_.push_back({});
    // Two points at least, so that next() has a valid index from the start.
    if (points_.size() == 1) points_.push_back(points_[0]);
}

void Route::advance(double meters) {
    if (!(meters > 0)) return;
    for (int guard = 0; guard < 10000 && meters > 0; ++guard) {
        double len = distance_m(points_[leg_], points_[next()]);
        if (along_ + meters < len) {
            along_ += meters;
            return;
        }
        // For example, 120 m from 30 m into a 100 m leg uses up 70 and carries 50 over.
        meters -= len - along_;
        along_ = 0;
        leg_ = next();
        // Turning round at either end keeps next() inside the list.
        if (leg_ == points_.size() - 1 && dir_ > 0)
            dir_ = -1;
        else if (leg_ == 0 && dir_ < 0)
            dir_ = 1;
        if (len <= 0 && distance_m(points_.front(), points_.back()) <= 0) return;  // all one point
    }
}

GeoPoint Route::position() const {
    GeoPoint a = points_[leg_], b = points_[next()];
    double len = distance_m(a, b);
    double f = len > 0 ? along_ / len : 0;
    return {a.lat + (b.lat - a.lat) * f, a.lon + (b.lon - a.lon) * f};
}

double Route::track_deg() const {
    GeoPoint a = points_[leg_], b = points_[next()];
    double dy = b.lat - a.lat;
    double dx = (b.lon - a.lon) * std::cos(rad((a.lat + b.lat) / 2));
    if (dx == 0 && dy == 0) return 0;
    // East before north makes the angle clockwise from north; due west gives -90, returned as 270.
    double t = std::atan2(dx, dy) * 180.0 / kPi;
    return t < 0 ? t + 360.0 : t;
}

}  // namespace zr::board
