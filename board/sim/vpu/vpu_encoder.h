// The simulated VPU encoder behind /dev/vpu_enc (and the clock node /dev/vpu_mgr): encodes
// the camera pictures of every enabled stream to H.264 and writes each unit, video and audio,
// with its frame stream header into the encoded-frame queue that the device maps.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frame_queue_writer.h"
#include "h264_codec.h"
#include "shared_region.h"
#include "sim_frame.h"
#include "vpu_abi.h"
#include "vpu_replay.h"

namespace zr::sim {

class VpuEncoder {
  public:
    // `end_offset` as for FrameQueueWriter (tests make the data area wrap sooner).
    explicit VpuEncoder(uint32_t end_offset = FQ_DEFAULT_END_OFFSET);
    ~VpuEncoder();
    VpuEncoder(const VpuEncoder&) = delete;
    VpuEncoder& operator=(const VpuEncoder&) = delete;

    // One request on an open file; `seen` is that file's count of units already waited for.
    int ioctl(unsigned long request, void* arg, uint64_t& seen);
    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset);

    // A camera picture from capture device f.dev; encoded when that channel's stream is
    // enabled and running and the stream's frame rate takes this picture.
    void feed(const SimFrame& f);

    const uint8_t* queue_memory() const { return base_; }
    uint64_t units_written() const { return queue_->pushed(); }

    // Every unit written from now on is also appended to `path` (vpu_replay.h).
    void record_to(const std::string& path);
    // From now on the queue gets `path`'s units instead of encoded pictures and audio.
    bool replay_from(const std::string& path);
    // The replay's pace (null when not replaying).
    UnitReplayer* replayer() { return replayer_.get(); }

  private:
    // Parameters change under cfg_mu_ and mu together; feed() reads them under mu alone.
    struct Stream {
        std::mutex mu;
        int ch = -1;  // channel fed by this entry, -1 when unused
        bool enabled = false;
        enc_channel_param param{};
        H264Config cfg;
        int gop = 0;
        H264Encoder enc;
        int fc = 0;
        bool restart = true;  // the next picture starts a GOP
        int rate_acc = 0;     // frame-rate decimation of the camera's pictures
        bool size_warned = false;
        std::vector<uint8_t> out;
    };

    void configure(const enc_param_block& ctx);
    void change(const enc_change_block& blk);
    void restart_all();
    int push_audio(const uint8_t* data);
    int wait_output(uint64_t& seen);
    uint8_t resolution_code(int w, int h) const;
    void write_unit(Stream& s, const SimFrame& f, bool idr);

    SharedRegion mem_;
    uint8_t* base_ = nullptr;
    std::unique_ptr<FrameQueueWriter> queue_;
    std::unique_ptr<UnitRecorder> recorder_;
    std::unique_ptr<UnitReplayer> replayer_;
    std::atomic<bool> replaying_{false};

    std::mutex cfg_mu_;  // stream table, running flag, parameters below
    Stream stream_[VPU_ENC_ENTRIES];
    int by_channel_[CAPTURE_DEVICES] = {-1, -1, -1, -1};
    bool running_ = false;
    int audio_size_ = 4096;
    bool pal_ = false;
    std::atomic<bool> debug_{false};
    std::atomic<uint8_t> seqnum_[CAPTURE_DEVICES] = {};
    std::mutex sensor_mu_;
    SimFrame last_front_;  // sensor values for audio units
    std::mutex audio_mu_;
    std::vector<uint8_t> audio_buf_;
};

// The board's encoder, shared by /dev/vpu_enc and the capture drivers.
VpuEncoder& board_vpu_encoder();

// Registers /dev/vpu_mgr, /dev/vpu_enc and /dev/vpu_dec.
void register_vpu_drivers();

}  // namespace zr::sim
