// The simulated VPU decoder behind /dev/vpu_dec: stream chunks written into its 5 MiB
// mapping are decoded with OpenH264 and the pictures handed to the display multiplexer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>

#include "h264_codec.h"
#include "shared_region.h"
#include "vpu_abi.h"

namespace zr::sim {

class VpuDecoder {
  public:
    VpuDecoder();
    ~VpuDecoder();
    VpuDecoder(const VpuDecoder&) = delete;
    VpuDecoder& operator=(const VpuDecoder&) = delete;

    int ioctl(unsigned long request, void* arg);
    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset);

    // Sees every decoded picture (tests); the multiplexer gets them as well.
    void set_picture_observer(std::function<void(const Picture&)> f);
    uint64_t pictures() const;

  private:
    int push(int size);

    SharedRegion mem_;
    uint8_t* base_ = nullptr;
    mutable std::mutex mu_;
    H264Decoder dec_;
    bool started_ = false;
    bool debug_ = false;
    dec_channel_block channel_{};
    dec_start_block start_{};
    uint64_t pictures_ = 0;
    std::function<void(const Picture&)> observer_;
};

// Hands one decoded playback picture to the display multiplexer (its channel 0).
void decoder_hand_to_mux(const Picture& pic);

VpuDecoder& board_vpu_decoder();

}  // namespace zr::sim
