// The simulated camera-capture drivers /dev/video0..3 (front main, rear main, front
// display-size substream, rear substream). They take the standard V4L2 calls the recorder
// makes and the drivers' private requests; while streaming, each fills its buffers with YV12
// pictures at about 30 fps and hands every picture to the VPU encoder and the display
// multiplexer inside the "kernel"; user space never dequeues a buffer.
#pragma once

#include <linux/videodev2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_abi.h"
#include "scene.h"
#include "sim_frame.h"

namespace zr::sim {

class CaptureDevice {
  public:
    explicit CaptureDevice(int dev);
    ~CaptureDevice();
    CaptureDevice(const CaptureDevice&) = delete;
    CaptureDevice& operator=(const CaptureDevice&) = delete;

    // A request from open file `owner`; the file that requested the buffers owns the stream.
    int ioctl(const void* owner, unsigned long request, void* arg);
    // The last descriptor of `owner` was closed.
    void release(const void* owner);

    // Where pictures go while streaming; the board's encoder and the multiplexer by default.
    void set_sink(std::function<void(const SimFrame&)> sink);
    // Makes the next picture now and waits for it, instead of the 30 fps clock (tests).
    void set_manual_clock(bool manual);
    bool step();

    bool streaming() const;
    uint32_t frames() const;

  private:
    struct Osd {
        bool shown = false;
        uint32_t x = 0, y = 0, w = 0, h = 0;
        std::vector<uint8_t> image;  // I420
    };

    int set_format(v4l2_format* f, bool apply);
    int request_buffers(const void* owner, v4l2_requestbuffers* r);
    int query_buffer(v4l2_buffer* b);
    int queue_buffer(v4l2_buffer* b);
    int stream_on(const void* owner, const int* type);
    int stream_off(const void* owner, const int* type);
    int write_osd(int kind, const cap_osd_block* b);
    int set_info(unsigned long request, const cap_info_wrapper* w);
    void stop_locked(std::unique_lock<std::mutex>& lk);
    void run();
    void capture_one(uint32_t n);
    void burn_osd(uint8_t* yv12);

    const int dev_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    v4l2_pix_format fmt_{};
    cap_frame_block crop_{};
    std::vector<std::vector<uint8_t>> buf_;
    std::vector<bool> queued_;
    const void* owner_ = nullptr;
    bool streaming_ = false;
    bool stop_ = false;
    bool manual_ = false;
    bool step_wanted_ = false;
    uint32_t steps_done_ = 0;
    std::thread thread_;
    std::unique_ptr<Scene> scene_;
    Osd osd_[CAP_OSD_KINDS];
    int debug_ = 0;
    std::atomic<uint32_t> frames_{0};
    std::function<void(const SimFrame&)> sink_;
};

// Hands one captured picture to the display multiplexer's live hook of its device (the
// front picture is the multiplexer's channel 2, the rear picture channel 1).
void capture_hand_to_mux(const SimFrame& frame);

// The board's four capture devices.
CaptureDevice& board_capture_device(int dev);

// Registers /dev/video0 .. /dev/video3.
void register_capture_drivers();

}  // namespace zr::sim
