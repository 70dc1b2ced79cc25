// A system_ops table whose entries record their calls (in a list and as "CALL ..." lines on
// stdout, for children) and whose queries answer from plain knobs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "system/system_ops.h"

namespace rcore_test {

// One value-initialised Knobs is the baseline, and a test goes back to it by assigning Knobs().
// With it, status 0 means nothing has to close, and play_state -1 is the state in which the close
// test expects no playback_stop call.
struct Knobs {
    unsigned int status = 0;  // record_get_status
    unsigned int mode = 0x10000000;
    int suspend = 0;
    int play_state = -1;
    int position = -1;
    int rear = 1;
    int status_clears_after = -1;  // status drops to 0 after this many sleeps (-1: never)
    int sleeps = 0;
    long slept_ms = 0;
};

// The static inside an inline function gives one object for the whole program, however many test
// files include this header. The table entries take no context argument, so this is how a test
// reaches them.
inline Knobs& knobs() {
    static Knobs k;
    return k;
}
// The list grows with each recorded call and nothing here empties it, so a test that compares the
// whole of it has to clear it first.
inline std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
}
inline void note(const std::string& s) {
    calls().push_back(s);
    printf("CALL %s\n", s.c_str());
}
// Puts one space between calls and none at the ends, so two calls give "hal_encoder_stop()
// hal_encoder_reset()" and an empty list gives an empty string.
inline std::string joined() {
    std::string out;
    for (const auto& c : calls()) out += (out.empty() ? "" : " ") + c;
    return out;
}

// The lambda captures nothing, so it converts to the plain function pointer the table holds. The
// name is used only as text and need not match the table entry.
#define RC_FAKE0(name)    \
    [](void) -> int {     \
        note(#name "()"); \
        return 0;         \
    }
// As RC_FAKE0, with the argument in the text: RC_FAKE1(hal_capture_start) called with 2 records
// "hal_capture_start(2)".
#define RC_FAKE1(name)                             \
    [](int a) -> int {                             \
        note(#name "(" + std::to_string(a) + ")"); \
        return 0;                                  \
    }

// Starts from the default table, so an entry not replaced below keeps its default behaviour. Tests
// may still change single entries of the returned copy before handing it to system_set_ops.
inline system_ops fake_ops() {
    system_ops o = system_default_ops();
    // The knob is read at the time of the call, so a test can change the status after the table
    // was built.
    o.record_get_status = [] { return knobs().status; };
    o.record_get_system_mode = [] { return knobs().mode; };
    // Keeps the flag as well as recording it, so record_get_suspend gives back what was last set.
    o.record_set_suspend = [](int f) {
        knobs().suspend = f;
        note("record_set_suspend(" + std::to_string(f) + ")");
    };
    o.record_get_suspend = [] { return knobs().suspend; };
    o.reset_system_mode = [] { note("reset_system_mode()"); };
    o.event_send_manual = RC_FAKE0(event_send_manual);
    // Answers 1, not the 0 of the macros. The mode is written in hex, so mode 0x10000000 with stop
    // 1 records "event_change_system_mode(0x10000000,1)".
    o.event_change_system_mode = [](unsigned int from, int stop) -> int {
        char b[64];
        snprintf(b, sizeof b, "event_change_system_mode(%#x,%d)", from, stop);
        note(b);
        return 1;
    };
    o.event_manager_reset = RC_FAKE0(event_manager_reset);
    o.motion_set_sensitivity = RC_FAKE1(motion_set_sensitivity);
    o.motion_set_enable = RC_FAKE1(motion_set_enable);
    o.gsensor_set_sensitivity = RC_FAKE1(gsensor_set_sensitivity);
    o.gsensor_set_park_sensitivity = RC_FAKE1(gsensor_set_park_sensitivity);
    o.gps_request_reopen = RC_FAKE1(gps_request_reopen);
    o.disk_set_memory_ratio = RC_FAKE1(disk_set_memory_ratio);
    o.EncoderVideoChangeMode = RC_FAKE1(EncoderVideoChangeMode);
    o.EncoderVideoLoadParams = [](encoder_param_t*) { note("EncoderVideoLoadParams()"); };
    o.EncoderVideoStopAll = RC_FAKE0(EncoderVideoStopAll);
    // Answers 1 as well, so RC_FAKE1 with its fixed 0 would not do here.
    o.hal_encoder_take_rates = [](int n, const encoder_param_t*) -> int {
        note("hal_encoder_take_rates(" + std::to_string(n) + ")");
        return 1;
    };
    o.hal_encoder_start = [] { note("hal_encoder_start()"); };
    o.hal_encoder_stop = RC_FAKE0(hal_encoder_stop);
    o.hal_encoder_reset = RC_FAKE0(hal_encoder_reset);
    o.hal_capture_init = [](int n, const encoder_param_t*) -> int {
        note("hal_capture_init(" + std::to_string(n) + ")");
        return 0;
    };
    o.hal_capture_start = RC_FAKE1(hal_capture_start);
    o.hal_capture_stop_all = RC_FAKE0(hal_capture_stop_all);
    o.hal_display_set_decoder_source = RC_FAKE1(hal_display_set_decoder_source);
    o.hal_display_set_layout = RC_FAKE1(hal_display_set_layout);
    o.hal_display_set_zoom = RC_FAKE0(hal_display_set_zoom);
    o.hal_display_reset_zoom = RC_FAKE0(hal_display_reset_zoom);
    o.hal_display_set_onoff = RC_FAKE1(hal_display_set_onoff);
    o.hal_display_set_mode = RC_FAKE1(hal_display_set_mode);
    o.hal_display_alphablend_set_colorkey = [](int r, int g, int b) -> int {
        note("colorkey(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
             ")");
        return 0;
    };
    // Recorded under a shorter name than the entry's. The shutdown tests search for "CALL
    // alpha_onoff(0)", so the text must change in both places.
    o.hal_display_alphablend_set_onoff = RC_FAKE1(alpha_onoff);
    o.hal_display_alphablend_set_level = RC_FAKE1(alpha_level);
    o.playback_play_file = [](const char* p) -> int {
        note(std::string("playback_play_file(") + p + ")");
        return 0;
    };
    o.playback_switch_channel = RC_FAKE0(playback_switch_channel);
    o.playback_stop = RC_FAKE0(playback_stop);
    o.playback_get_state = [] { return knobs().play_state; };
    o.playback_set_state = RC_FAKE1(playback_set_state);
    o.playback_get_position = [] { return knobs().position; };
    o.playback_seek_percent = RC_FAKE1(playback_seek_percent);
    o.snapshot_request = [](int s, int a) -> int {
        note("snapshot_request(" + std::to_string(s) + "," + std::to_string(a) + ")");
        return 0;
    };
    o.stop_device_threads = [] { note("stop_device_threads()"); };
    o.rear_camera_is_connected = [] { return knobs().rear; };
    o.hal_audio_output_set_enable = [](int f) {
        note("speaker_enable(" + std::to_string(f) + ")");
    };
    // Does not wait, so long time-outs run at once, and adds up what would have been slept. With
    // status_clears_after at 3, the first two sleeps leave the status alone and the third sets it
    // to 0. With 0, the first sleep already clears it.
    o.sleep_ms = [](int ms) {
        Knobs& k = knobs();
        k.sleeps++;
        k.slept_ms += ms;
        if (k.status_clears_after >= 0 && k.sleeps >= k.status_clears_after) k.status = 0;
    };
    return o;
}

}  // namespace rcore_test
