// The UI's ignition and mode rules, as far as the peer plays them: it follows the board's
// ignition with the UI's debounce and switches the recorder between driving and parking
// with the commands the UI's mode controller sends.
#pragma once

#include <cstdint>
#include <vector>

#include "uipeer.h"

namespace zr::board {

// A change of the ignition counts once three samples, taken at least 950 ms apart, have
// differed from the confirmed state; a sample that agrees starts the count again.
class IgnitionDebounce {
  public:
    explicit IgnitionDebounce(int state) : state_(state ? 1 : 0) {}
    // Whether a sample taken now would count.
    bool due(int64_t now_ms) const { return now_ms - last_ms_ > 950; }
    // True when this sample confirms a change; state() is then the new state. An unknown
    // ignition (below 0) is not counted.
    bool sample(int ignition, int64_t now_ms);
    // While a mode change runs, samples are not counted.
    void hold() { count_ = 0; }
    int state() const { return state_; }

  private:
    int state_;
    int count_ = 0;
    int64_t last_ms_ = INT64_MIN / 2;
};

struct ModeView {
    bool recorder_ready = false;  // the recorder's "ready" (2056) has come
    int drive_mode = 0;           // 1 driving, 2 parking, from its "drive"/"parking" notices
};

// The commands that take the recorder to driving (ignition on) or parking (off); empty when
// it is already ready in that mode. A two-step driving restart (2034) is finished by the
// peer with 2036 when the recorder answers 2035.
std::vector<PeerMessage> mode_switch(bool ignition_on, const ModeView& v, const PeerSettings& s);

// The capture's restart after the rear camera was plugged in or out: the recording stops
// (when the recorder is ready), then the capture restarts with the cameras there are now.
std::vector<PeerMessage> rear_camera_change(const ModeView& v);

// The answer to the recorder's notice that its mode does not match an ignition that is off.
std::vector<PeerMessage> mismatch_to_parking(const PeerSettings& s);

}  // namespace zr::board
