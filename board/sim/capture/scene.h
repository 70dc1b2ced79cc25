// What a simulated camera sees: a road with lane markings that drift left and right and
// passing objects, or the frames of a raw YUV file, with the frame counter and the capture
// time burned in so a viewer can tell frames are live and in order.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

namespace zr::sim {

class Scene {
  public:
    // `file`: raw I420 (yuv420p) frames of width x height, played in a loop; empty or
    // unreadable: the synthetic road.
    Scene(int dev, int width, int height, const std::string& file = "");
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    bool from_file() const { return fd_ >= 0; }

    // Draws picture `frame` into a YV12 buffer (Y, then V, then U; width x height).
    void render(uint32_t frame, const timespec& time, uint8_t* yv12);

  private:
    void road(uint32_t frame, uint8_t* y, uint8_t* u, uint8_t* v);
    bool file_frame(uint32_t frame, uint8_t* y, uint8_t* u, uint8_t* v);

    int dev_, w_, h_;
    int fd_ = -1;
    uint64_t file_frames_ = 0;
};

// Burns `text` (digits, space, '-', ':', '.', 'A'-'Z') into a luma plane at (x, y), white
// on black, `scale` pixels per font dot; clipped to the plane.
void burn_text(uint8_t* y_plane, int width, int height, int x, int y, int scale, const char* text);

}  // namespace zr::sim
