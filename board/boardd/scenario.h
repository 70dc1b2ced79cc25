// Scenario files: one timed action per line ("at 90s impact 2.5g"), played by boardd (the
// peripherals) and by the scripted UI peer (the actions a user makes on the UI).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zr::board {

enum class ActionKind {
    Impact,       // value: peak in g (signed), axis: 0 x, 1 y, 2 z
    Ignition,     // on
    Supply,       // on: supply jack present
    PowerKey,     // a press of the power key
    MicomFrame,   // bytes: raw bytes the microcontroller sends as they are
    MicomNoise,   // value: a count of line-noise bytes the microcontroller sends
    MicomSilent,  // on: the microcontroller stops answering, off: answers again
    Voltage,      // value: volts
    Temperature,  // value: degrees Celsius
    Speed,        // value: km/h
    Route,        // points: waypoints the car drives along
    GpsFix,       // on: fix, off: nofix
    GpsLink,      // on: receiver connected, off: disconnected (silent)
    GpsSentence,  // word: one raw NMEA line the receiver sends as it is
    Motion,       // on
    Scene,        // word: road, parked, lane-drift-left, lane-drift-right
    RearCamera,   // on: in, off: out
    CardRemove,
    ClockStep,    // value: seconds the board's wall clock steps (signed)
    Trigger,      // value: the front sensor's black-level node; !on: the node is gone
    Probing,      // value: the G-sensor driver's probing node; !on: the node is gone
    TouchPanel,   // numbers: a..f of the panel's raw = (a x + b y + c, d x + e y + f)
    Navi,         // on: in, off: out
    Report,       // bits: raw report bits
    Touch,        // x, y: screen coordinates
    Tap,          // word: a widget's dialog name; a touch at its centre
    Press,        // word: a widget's dialog name; the finger stays down until a release
    Release,      // the finger comes up where it was
    Wait,         // word: a widget's or window's dialog name; on: until shown, off: until gone
    ManualEvent,  // UI peer
    Ldws,         // UI peer; on
};

struct Action {
    int64_t at_ms = 0;
    int line = 0;
    ActionKind kind = ActionKind::Impact;
    bool on = false;
    double value = 0;
    int axis = 0;
    int x = 0, y = 0;
    uint32_t bits = 0;
    std::string word;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<double, double>> points;  // latitude, longitude
    std::vector<double> numbers;
};

// True for the actions the UI peer plays rather than the board.
bool is_ui_action(ActionKind kind);

// Scenario time a step that waits for the UI's screen (a tap, a press, a wait) waits at most;
// the later lines move by the time waited.
inline constexpr int64_t kUiWaitMs = 20000;

struct Scenario {
    std::vector<Action> actions;  // in time order (stable for equal times)
};

// Parses scenario text. On an error returns false with "LINE: message" in `error`.
bool parse_scenario(const std::string& text, Scenario* out, std::string* error);
// Reads and parses a file; the error names the file.
bool load_scenario(const std::string& path, Scenario* out, std::string* error);

// Parses a time such as "90s", "1.5s", "250ms", "3m" into milliseconds.
bool parse_duration_ms(const std::string& text, int64_t* ms);

}  // namespace zr::board
