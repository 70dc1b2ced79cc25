// Helpers for tests that play or capture sound on the simulated board's card.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "board_path.h"
#include "wait_until.h"

namespace zr::testing {

// A board root with the sound card; `speed` > 1 runs the card's clock faster than real time.
// Call before the code under test opens any sound device.
inline std::string make_sound_board(const std::string& tag, double speed = 1.0) {
    std::string root = make_board_root(tag);
    setenv("ZR_SIM_AUDIO_SPEED", std::to_string(speed).c_str(), 1);
    (void)board_root();  // platform init: the board's ALSA configuration
    return root;
}

// What the speaker has played so far (the samples of run/speaker.wav).
inline std::vector<int16_t> speaker_samples(const std::string& root) {
    std::string wav = read_file(root + "/run/speaker.wav");
    if (wav.size() <= 44) return {};
    std::vector<int16_t> s((wav.size() - 44) / 2);
    memcpy(s.data(), wav.data() + 44, s.size() * 2);
    return s;
}

inline std::vector<int16_t> as_samples(const void* data, size_t bytes) {
    std::vector<int16_t> s(bytes / 2);
    memcpy(s.data(), data, s.size() * 2);
    return s;
}

}  // namespace zr::testing
