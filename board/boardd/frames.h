// Fixed-length serial frames that start with an id byte and end with the 8-bit sum of the
// bytes before it: the microcontroller's command and status frames, the rear-camera frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zr::board {

uint8_t sum8(const uint8_t* p, size_t n);

// Collects frames from a byte stream: bytes before a start byte are skipped; a candidate
// whose checksum is wrong gives up its start byte and the search goes on after it.
class FrameScanner {
  public:
    FrameScanner(uint8_t start, size_t length) : start_(start), length_(length) {}
    void feed(const uint8_t* data, size_t n, const std::function<void(const uint8_t*)>& on_frame);
    // Bytes skipped so far (noise, dummy bytes, frames with a bad checksum).
    size_t skipped() const { return skipped_; }

  private:
    uint8_t start_;
    size_t length_;
    std::vector<uint8_t> buf_;
    size_t skipped_ = 0;
};

// Hex dump "43 C0 03 20" of a frame, for the logs.
std::string hex_bytes(const uint8_t* p, size_t n);

}  // namespace zr::board
