// H.264 encoding and decoding with Debian's OpenH264, in the shape the VPU drivers use:
// one I420 picture in, one Annex-B access unit (4-byte start codes) out, and back.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_frame.h"

class ISVCEncoder;
class ISVCDecoder;

namespace zr::sim {

struct H264Config {
    int width = 0, height = 0;
    int fps = 30;
    int bitrate_kbps = 1024;
    int min_qp = 0, max_qp = 0;  // 0: the codec's defaults
};

class H264Encoder {
  public:
    H264Encoder() = default;
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    bool open(const H264Config& cfg);
    void close();
    bool is_open() const { return enc_ != nullptr; }
    const H264Config& config() const { return cfg_; }

    // Encodes one picture of the configured size into `out` (replaced). An IDR carries SPS
    // and PPS in front; `idr` tells which kind came out. False on a codec failure.
    bool encode(const Picture& pic, bool force_idr, uint64_t time_ms, std::vector<uint8_t>& out,
                bool& idr);

  private:
    ISVCEncoder* enc_ = nullptr;
    H264Config cfg_;
};

// A decoded picture, valid until the next call of the decoder.
class H264Decoder {
  public:
    H264Decoder() = default;
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    bool open();
    void close();
    bool is_open() const { return dec_ != nullptr; }

    // Decodes an Annex-B chunk; `pic` gets a picture when one is complete (width 0 if not).
    // False when the chunk holds a stream error.
    bool decode(const uint8_t* data, size_t size, Picture& pic);

  private:
    ISVCDecoder* dec_ = nullptr;
};

}  // namespace zr::sim
