// What a simulated camera sees: a two-lane road seen through the windscreen (or the rear
// window), with traffic, or the frames of a raw YUV file, with the frame counter and the
// capture time burned in along the bottom edge so a viewer can tell frames are live and in
// order.
//
// The road is drawn through a pinhole camera 1.3 m above the ground with a 100 degree field
// of view and the horizon at 43 % of the picture's height: the car keeps to the right lane
// of a road with lanes 3.5 m wide, between a yellow centre line and a white edge line, and
// its bonnet hides the bottom 12 %. The lane lines meet where a windscreen camera sees them:
// on the 400 x 240 lane image of the front camera they cross the default bonnet line (row
// 206) at columns 70 and 330, outside the default tire marks (100 and 300).
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

namespace zr::sim {

// The camera's sensor: the picture the crop window (the capture driver's camera frame) is
// taken from, and scaled to the device's format size.
struct SensorWindow {
    int x = 0, y = 0, w = 0, h = 0;
};
SensorWindow sensor_of(int dev);  // front 1280 x 720, rear 720 x 480; the whole sensor

class Scene {
  public:
    // `file`: raw I420 (yuv420p) frames of width x height, played in a loop; empty or
    // unreadable: the synthetic road.
    Scene(int dev, int width, int height, const std::string& file = "");
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool from_file() const { return fd_ >= 0; }
    // The part of the sensor the picture shows (default: all of it); clipped to the sensor.
    void set_window(const SensorWindow& w);

    // Draws picture `frame` into a YV12 buffer (Y, then V, then U; width x height).
    void render(uint32_t frame, const timespec& time, uint8_t* yv12);

  private:
    struct View;
    void road(uint32_t frame, uint8_t* y, uint8_t* u, uint8_t* v);
    bool file_frame(uint32_t frame, uint8_t* y, uint8_t* u, uint8_t* v);

    int dev_, w_, h_;
    SensorWindow sensor_, window_;
    int fd_ = -1;
    uint64_t file_frames_ = 0;
    // The car's motion, integrated over the frames: scenario time, distance driven and how
    // far it has drifted out of the middle of its lane.
    bool have_time_ = false;
    double last_t_ = 0, distance_ = 0, drift_ = 0;
};

// Burns `text` (digits, space, '-', ':', '.', 'A'-'Z') into a luma plane at (x, y), white
// on black, `scale` pixels per font dot; clipped to the plane.
void burn_text(uint8_t* y_plane, int width, int height, int x, int y, int scale, const char* text);

}  // namespace zr::sim
