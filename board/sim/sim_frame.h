// A camera picture as the simulated capture drivers hand it to the VPU encoder and the
// display multiplexer inside the "kernel".
#pragma once

#include <time.h>

#include <cstdint>

#include "capture_abi.h"

namespace zr::sim {

enum { CAMERA_FPS = 30, CAPTURE_DEVICES = 4 };

// A planar 4:2:0 picture.
struct Picture {
    int width = 0, height = 0;
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int y_stride = 0, c_stride = 0;
};

struct SimFrame {
    int dev = 0;            // capture device 0..3, which is also the stream's channel
    uint32_t sequence = 0;  // frame number since the stream started
    int buffer = 0;         // capture buffer index holding the picture
    timespec time{};        // capture time, the board's wall clock
    Picture pic;
    cap_gsensor_info gsensor{};  // last values the recorder passed to the camera
    cap_gps_info gps{};
};

}  // namespace zr::sim
