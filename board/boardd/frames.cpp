/*
 * Frame checksums and frame recovery from a byte stream: the same sum builds a frame's last byte
 * and tests a candidate, and bytes left over from one call wait for the next, so reads may cut a
 * frame anywhere.
 */
#include "frames.h"

#include <algorithm>
#include <cstdio>

namespace zr::board {

uint8_t sum8(const uint8_t* p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return uint8_t(s);
}

// on_frame gets a pointer into buf_, good only during the callback, which must not feed this
// scanner.
void FrameScanner::feed(const uint8_t* data, size_t n,
                        const std::function<void(const uint8_t*)>& on_frame) {
    buf_.insert(buf_.end(), data, data + n);
    size_t pos = 0;
    while (true) {
        auto it = std::find(buf_.begin() + long(pos), buf_.end(), start_);
        skipped_ += size_t(it - (buf_.begin() + long(pos)));
        pos = size_t(it - buf_.begin());
        if (buf_.size() - pos < length_) break;
        const uint8_t* f = buf_.data() + pos;
        if (sum8(f, length_ - 1) == f[length_ - 1]) {
            on_frame(f);
            pos += length_;
        } else {
            // Only one byte is given up, since a real frame may begin inside the false candidate.
            ++skipped_;
            ++pos;
        }
    }
    buf_.erase(buf_.begin(), buf_.begin() + long(pos));
}

std::string hex_bytes(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

}  // namespace zr::board
