/*
 * Turns ignition samples into confirmed changes, and the recorder's state into lists of messages.
 * The debounce keeps state between calls; the message functions keep none and send nothing
 * themselves, they only choose from the view and settings passed in.
 */
#include "mode.h"

#include "msg_codes.h"

namespace zr::board {

bool IgnitionDebounce::sample(int ignition, int64_t now_ms) {
    // A rejected sample leaves both count_ and last_ms_ alone, so frequent polling does not put
    // off the next sample that counts.
    if (!due(now_ms) || ignition < 0) return false;
    last_ms_ = now_ms;
    // With state 1, the samples 0, 0, 1, 0 give the counts 1, 2, 0, 1.
    count_ = (ignition ? 1 : 0) == state_ ? 0 : count_ + 1;
    if (count_ < 3) return false;
    state_ = ignition ? 1 : 0;
    count_ = 0;
    return true;
}

namespace {
// Without rear recording in parking the rear camera is switched off and on with the mode.
bool rear_off_in_park(const PeerSettings& s) {
    return s.park_r_rec == 0 && s.rear_present;
}
}  // namespace

std::vector<PeerMessage> mismatch_to_parking(const PeerSettings& s) {
    if (rear_off_in_park(s)) return {{MSG_UI_SET_DISPLAY_MODE, 2}, {MSG_UI_REC_RESTART_NORMAL, 0}};
    return {{MSG_UI_SWITCH_RECMODE, 0}};
}

std::vector<PeerMessage> rear_camera_change(const ModeView& v) {
    if (v.recorder_ready) return {{MSG_UI_REC_STOP, 0}, {MSG_UI_REC_RESTART, 1}};
    return {{MSG_UI_REC_RESTART, 1}};
}

std::vector<PeerMessage> mode_switch(bool ignition_on, const ModeView& v, const PeerSettings& s) {
    const int wanted = ignition_on ? 1 : 2;
    // The drive mode counts only once the recorder is ready; before that a command is returned
    // whatever the mode says.
    if (v.recorder_ready && v.drive_mode == wanted) return {};
    const bool rear_off = rear_off_in_park(s);
    if (ignition_on) {
        if (!v.recorder_ready) return {{MSG_UI_REC_RESTART_ACC_ON, 1}};
        if (s.park_r_rec) return {{MSG_UI_SWITCH_RECMODE, 1}};
        return {{MSG_UI_DRIVING_STOP, 0}};
    }
    if (!v.recorder_ready)
        return {rear_off ? PeerMessage{MSG_UI_PARKING_START, 0}
                         : PeerMessage{MSG_UI_REC_RESTART_ACC_OFF, 1}};
    if (rear_off) return {{MSG_UI_SET_DISPLAY_MODE, 2}, {MSG_UI_PARKING_START, 1}};
    return {{MSG_UI_SWITCH_RECMODE, 0}};
}

}  // namespace zr::board
