// uipeer: a scripted stand-in for the UI's side of the recorder's message link. It answers
// the recorder's start-up handshake with the settings the UI sends at a recorder start,
// plays the scenario's UI actions, and closes the recorder with 202 at the end.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

#include "scenario.h"

namespace zr::board {

// The UI's shared memory: the stamp's speed and text, the lane record.
inline constexpr int kOverlayShmKey = 1577, kLaneShmKey = 1588;
inline constexpr size_t kOverlayShmSize = 20, kLaneShmSize = 364;

// The UI's settings that go into the handshake (the UI's compiled-in defaults).
struct PeerSettings {
    int utc_offset = 83;
    bool debug_gsensor = false, debug_gps = false;
    int park_r_rec = 1, f_frame = 1, r_frame = 1;
    bool rear_present = true;
    int acc_state = 1;
    int voltage = 3;  // low-voltage cut-off level; 4 forces ignition on
    int motion = 3, park_sensitive = 2, drive_sensitive = 2;
    int top_line = 136, bottom_line = 206, left_tire = 100, right_tire = 300;
    int left_offset = 5, right_offset = 5;
    int ldws_on_off = 0, ldws_speed = 1;
};

struct PeerMessage {
    int code;
    int value;
};

// The type-200 settings sequence in the UI's order, without the closing 2000.
std::vector<PeerMessage> startup_settings(const PeerSettings& s);

struct PeerOptions {
    std::string root;
    PeerSettings settings;
    std::vector<PeerMessage> overrides;  // replace (or add, before 2000) a setting's value
    Scenario scenario;
    double seconds = -1;  // close the recorder after this many seconds; -1 waits for a signal
};

// Runs the peer: drain, settings, 2000, scenario, 202. Logs to run/uipeer.log. Returns 0
// when 202 was sent.
int run_ui_peer(const PeerOptions& opt, const std::atomic<int>* stop_flag);

// Reads the board's state file (run/board.state) for the start-up settings that depend on
// the board: ignition and whether the rear camera answers.
void settings_from_board(const std::string& root, PeerSettings* s);

}  // namespace zr::board
