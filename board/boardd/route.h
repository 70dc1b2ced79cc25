// The car's path for the GPS receiver: waypoints driven in order at the current speed,
// then back again.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace zr::board {

struct GeoPoint {
    double lat = 0, lon = 0;
};

class Route {
  public:
    Route();  // a built-in city route
    explicit Route(const std::vector<std::pair<double, double>>& points);

    // Moves `meters` along the route.
    void advance(double meters);
    GeoPoint position() const;
    double track_deg() const;  // heading of the current leg, 0 = north, clockwise

  private:
    std::vector<GeoPoint> points_;
    size_t leg_ = 0;  // from points_[leg_] to points_[leg_ + dir]
    int dir_ = 1;
    double along_ = 0;  // meters into the leg
    size_t next() const { return size_t(long(leg_) + dir_); }
};

// Distance between two points in meters (local flat approximation, fine for a few km).
double distance_m(GeoPoint a, GeoPoint b);

}  // namespace zr::board
