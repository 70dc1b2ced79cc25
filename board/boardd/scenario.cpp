/*
 * Turns scenario text into a time-ordered list of actions. load_scenario reads a file and hands
 * its text to parse_scenario, which strips comments, splits each line into words and lets a
 * LineParser fill one Action. The first bad line ends the parse; its message gains the line number
 * in parse_scenario and the path in load_scenario. The caller's Scenario is assigned only after
 * all lines have parsed, so a failure leaves it as it was.
 */
#include "scenario.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zr::board {

namespace {

constexpr size_t kMaxMicomBytes = 64;

// The whole string must be one finite number: "12x", "inf" and "nan" are refused, and *out is left
// alone on failure. errno is cleared first because strtod sets it on a range error but does not
// reset it on success.
bool parse_number(const std::string& s, double* out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool parse_int(const std::string& s, long min, long max, long* out) {
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x1F" is 31, "010" is octal 8 and "10" is ten.
    long v = strtol(s.c_str(), &end, 0);
    if (errno != 0 || end != s.c_str() + s.size() || v < min || v > max) return false;
    *out = v;
    return true;
}

// Number with an optional unit suffix ("2.5g", "11.2V", "80km/h").
bool parse_with_unit(std::string s, const char* unit, double* out) {
    size_t n = strlen(unit);
    // The unit is cut only when something stands before it, so a lone "g" stays and fails as a
    // number. "80" and "80km/h" both give 80, but "80 km/h" is two words and fails the argument
    // count.
    if (s.size() > n && s.compare(s.size() - n, n, unit) == 0) s.resize(s.size() - n);
    return parse_number(s, out);
}

// Holds the words of one line: "at", the time and the verb at 0 to 2, arguments from 3 on. The
// checking methods return false through fail(), which leaves the message in error, so parse can
// return their result directly.
struct LineParser {
    std::vector<std::string> words;
    std::string error;

    bool fail(const std::string& msg) {
        error = msg;
        return false;
    }
    // Accepts exactly one of two words at position i, setting *on for the first.
    bool on_off(size_t i, const char* yes, const char* no, bool* on) {
        // The chosen word must also be the last one, so trailing words are refused.
        if (words.size() != i + 1)
            return fail(std::string("expects '") + yes + "' or '" + no + "'");
        if (words[i] == yes)
            *on = true;
        else if (words[i] == no)
            *on = false;
        else
            return fail(std::string("expects '") + yes + "' or '" + no + "', not '" + words[i] +
                        "'");
        return true;
    }
    // n counts all the words of the line, so count(4) means one argument after the verb. The
    // message reads words[2], which parse has made sure exists.
    bool count(size_t n) {
        if (words.size() != n) return fail("wrong number of arguments to '" + words[2] + "'");
        return true;
    }

    // One number in [min, max], with an optional unit suffix.
    bool quantity(Action* a, ActionKind kind, const char* unit, double min, double max,
                  const char* what, const char* range) {
        a->kind = kind;
        if (!count(4)) return false;
        // The value is stored before its range is checked, so it may hold a refused number when
        // this returns false; parse_scenario then discards the Action. Both limits are themselves
        // allowed.
        if (!parse_with_unit(words[3], unit, &a->value) || a->value < min || a->value > max)
            return fail(std::string("bad ") + what + " '" + words[3] + "' (" + range + ")");
        return true;
    }

    bool parse(Action* a) {
        // The size test comes first because the code below reads words[0] to words[2] unchecked.
        if (words.size() < 3 || words[0] != "at") return fail("expects 'at TIME ACTION ...'");
        if (!parse_duration_ms(words[1], &a->at_ms)) return fail("bad time '" + words[1] + "'");
        const std::string& verb = words[2];
        if (verb == "impact") {
            a->kind = ActionKind::Impact;
            // The axis is optional, giving four or five words. count(4) is sure to fail at this
            // point and is called for its message.
            if (words.size() != 4 && words.size() != 5) return count(4);
            // The sign is kept, so -2.5g is a valid peak and the range runs from -16 to 16.
            if (!parse_with_unit(words[3], "g", &a->value) || std::fabs(a->value) > 16)
                return fail("bad impact '" + words[3] + "' (g, at most 16)");
            if (words.size() == 5) {
                static const char* axes[] = {"x", "y", "z"};
                auto it = std::find(std::begin(axes), std::end(axes), words[4]);
                if (it == std::end(axes)) return fail("impact axis is x, y or z");
                // The index in axes is the stored axis, so "z" gives 2; without the word the
                // default 0 stays, which is x.
                a->axis = int(it - std::begin(axes));
            }
            return true;
        }
        // The comma operator sets the kind first and then returns what on_off returns. The other
        // one-line verbs below work the same way.
        if (verb == "ignition")
            return a->kind = ActionKind::Ignition, on_off(3, "on", "off", &a->on);
        if (verb == "supply") return a->kind = ActionKind::Supply, on_off(3, "on", "off", &a->on);
        if (verb == "power-key") return a->kind = ActionKind::PowerKey, count(3);
        if (verb == "micom-frame") {
            a->kind = ActionKind::MicomFrame;
            // Three leading words plus 1 to 64 bytes make 4 to 67 words.
            if (words.size() < 4 || words.size() > 3 + kMaxMicomBytes)
                return fail("expects 'micom-frame HH HH ...' (1 to 64 hex bytes)");
            for (size_t i = 3; i < words.size(); ++i) {
                long b;
                // The added "0x" makes parse_int read hex, so "7F" becomes 127. The length test
                // demands leading zeros: "7" has to be written "07".
                if (words[i].size() != 2 || !parse_int("0x" + words[i], 0, 255, &b))
                    return fail("bad byte '" + words[i] + "' (two hex digits)");
                a->bytes.push_back(uint8_t(b));
            }
            return true;
        }
        if (verb == "micom-noise") {
            a->kind = ActionKind::MicomNoise;
            long n;
            if (!count(4)) return false;
            if (!parse_int(words[3], 1, 4096, &n))
                return fail("bad noise count '" + words[3] + "' (1 to 4096 bytes)");
            a->value = double(n);
            return true;
        }
        if (verb == "micom")
            return a->kind = ActionKind::MicomSilent, on_off(3, "silent", "answer", &a->on);
        if (verb == "voltage")
            return quantity(a, ActionKind::Voltage, "V", 0.94, 1900, "voltage", "0.94 to 1900 V");
        if (verb == "temperature")
            return quantity(a, ActionKind::Temperature, "C", -128, 127, "temperature",
                            "-128 to 127 C");
        if (verb == "speed")
            return quantity(a, ActionKind::Speed, "km/h", 0, 400, "speed", "0 to 400 km/h");
        if (verb == "route") {
            a->kind = ActionKind::Route;
            // Two points after the three leading words make five.
            if (words.size() < 5) return fail("a route needs at least two LAT,LON points");
            for (size_t i = 3; i < words.size(); ++i) {
                size_t comma = words[i].find(',');
                double lat, lon;
                // The missing comma is tested first, as the substr calls need a real position. In
                // "37.5,127.0" the halves become latitude and longitude; a second comma would land
                // in the longitude and fail there.
                if (comma == std::string::npos || !parse_number(words[i].substr(0, comma), &lat) ||
                    !parse_number(words[i].substr(comma + 1), &lon) || std::fabs(lat) > 89 ||
                    std::fabs(lon) > 180)
                    return fail("bad route point '" + words[i] + "' (LAT,LON in degrees)");
                a->points.emplace_back(lat, lon);
            }
            return true;
        }
        if (verb == "gps") {
            // The three forms are told apart by the fourth word: "sentence" first, then fix or
            // nofix, and whatever is left goes to on_off as connect or disconnect. An unknown word
            // therefore gets the connect/disconnect message.
            if (words.size() >= 4 && words[3] == "sentence") {
                a->kind = ActionKind::GpsSentence;
                if (words.size() != 5) return fail("expects 'gps sentence TEXT' (no spaces)");
                a->word = words[4];
                return true;
            }
            if (words.size() == 4 && (words[3] == "fix" || words[3] == "nofix")) {
                a->kind = ActionKind::GpsFix;
                a->on = words[3] == "fix";
                return true;
            }
            a->kind = ActionKind::GpsLink;
            return on_off(3, "connect", "disconnect", &a->on);
        }
        if (verb == "motion") return a->kind = ActionKind::Motion, on_off(3, "on", "off", &a->on);
        if (verb == "scene") {
            a->kind = ActionKind::Scene;
            if (!count(4)) return false;
            static const char* scenes[] = {"road", "parked", "lane-drift-left", "lane-drift-right"};
            if (std::find(std::begin(scenes), std::end(scenes), words[3]) == std::end(scenes))
                return fail("unknown scene '" + words[3] + "'");
            a->word = words[3];
            return true;
        }
        if (verb == "rear-camera")
            return a->kind = ActionKind::RearCamera, on_off(3, "in", "out", &a->on);
        if (verb == "card") {
            a->kind = ActionKind::CardRemove;
            if (words.size() != 4 || words[3] != "remove") return fail("expects 'card remove'");
            return true;
        }
        // strtod accepts a leading plus, so "+3600", "3600s" and "-60" are all valid.
        if (verb == "clock-step")
            return quantity(a, ActionKind::ClockStep, "s", -1e9, 1e9, "clock step",
                            "signed seconds, e.g. +3600");
        // Two verbs share this code, with the value one word later for gsensor: "front-trigger
        // 120" has it at index 3, "gsensor probing 120" at 4. A gsensor line without "probing"
        // falls through to the unknown-action message.
        if (verb == "front-trigger" ||
            (verb == "gsensor" && words.size() > 3 && words[3] == "probing")) {
            // The node reads VALUE, or cannot be read at all.
            const bool trigger = verb == "front-trigger";
            a->kind = trigger ? ActionKind::Trigger : ActionKind::Probing;
            const size_t arg = trigger ? 3 : 4;
            if (!count(arg + 1)) return false;
            // For "unreadable" the number is not parsed and value stays 0, so on has to be checked
            // before value is used.
            a->on = words[arg] != "unreadable";
            long v = 0;
            if (a->on && !parse_int(words[arg], 0, 0xFFFF, &v))
                return fail("bad node value '" + words[arg] + "' (0 to 65535 or unreadable)");
            a->value = double(v);
            return true;
        }
        if (verb == "touch-panel") {
            a->kind = ActionKind::TouchPanel;
            // Six coefficients at words 3 to 8, kept in the order written.
            if (!count(9)) return false;
            for (size_t i = 3; i < 9; ++i) {
                double v;
                if (!parse_number(words[i], &v) || !std::isfinite(v) || std::fabs(v) > 1e4)
                    return fail("bad touch-panel coefficient '" + words[i] + "'");
                a->numbers.push_back(v);
            }
            return true;
        }
        if (verb == "navi") return a->kind = ActionKind::Navi, on_off(3, "in", "out", &a->on);
        if (verb == "report") {
            a->kind = ActionKind::Report;
            long v;
            if (!count(4)) return false;
            // Zero is refused, so at least one of the twelve low bits is set.
            if (!parse_int(words[3], 1, 0xFFF, &v))
                return fail("bad report bits '" + words[3] + "'");
            a->bits = uint32_t(v);
            return true;
        }
        if (verb == "touch") {
            a->kind = ActionKind::Touch;
            long x, y;
            if (!count(5)) return false;
            if (!parse_int(words[3], 0, 799, &x) || !parse_int(words[4], 0, 479, &y))
                return fail("touch needs X 0-799 and Y 0-479");
            a->x = int(x);
            a->y = int(y);
            return true;
        }
        if (verb == "tap" || verb == "press") {
            a->kind = verb == "tap" ? ActionKind::Tap : ActionKind::Press;
            if (words.size() != 4) return fail(verb + " needs a widget's name");
            a->word = words[3];
            return true;
        }
        if (verb == "release") return a->kind = ActionKind::Release, count(3);
        // Both verbs give the kind Wait; on tells waiting for something to appear from waiting for
        // it to go.
        if (verb == "wait" || verb == "wait-gone") {
            a->kind = ActionKind::Wait;
            a->on = verb == "wait";
            if (words.size() != 4) return fail(verb + " needs a widget's or window's name");
            a->word = words[3];
            return true;
        }
        if (verb == "manual-event") return a->kind = ActionKind::ManualEvent, count(3);
        if (verb == "ldws") return a->kind = ActionKind::Ldws, on_off(3, "on", "off", &a->on);
        return fail("unknown action '" + verb + "'");
    }
};

}  // namespace

// Touch, Tap, Press, Release and Wait give false here, although they too concern the screen.
bool is_ui_action(ActionKind kind) {
    return kind == ActionKind::ManualEvent || kind == ActionKind::Ldws;
}

bool parse_duration_ms(const std::string& text, int64_t* ms) {
    static const struct {
        const char* suffix;
        double scale;
    } units[] = {{"ms", 1}, {"s", 1000}, {"m", 60000}};
    // "ms" has to be tried before "s": "250ms" also ends in "s", and the remaining "250m" would
    // fail as a number. Text without a unit, such as "90", matches no entry and is refused.
    for (const auto& u : units) {
        size_t n = strlen(u.suffix);
        if (text.size() > n && text.compare(text.size() - n, n, u.suffix) == 0) {
            double v;
            // The limit is the same length in every unit, 1e10 ms: up to 1e7 for "s" and about
            // 166,666 for "m". It keeps the rounded product well inside int64_t.
            if (!parse_number(text.substr(0, text.size() - n), &v) || v < 0 ||
                v > 1e7 * 1000 / u.scale)
                return false;
            *ms = int64_t(std::llround(v * u.scale));
            return true;
        }
    }
    return false;
}

bool parse_scenario(const std::string& text, Scenario* out, std::string* error) {
    Scenario sc;
    std::istringstream in(text);
    std::string raw;
    int lineno = 0;
    while (std::getline(in, raw)) {
        // Counted before blank and comment lines are skipped, so messages give the line's real
        // place in the text.
        ++lineno;
        size_t hash = raw.find('#');
        // The cut comes before the split into words, so no argument can contain a '#', not even a
        // raw GPS sentence.
        if (hash != std::string::npos) raw.resize(hash);
        LineParser p;
        std::istringstream words(raw);
        // Splitting on whitespace also drops the carriage return of CRLF files.
        for (std::string w; words >> w;) p.words.push_back(w);
        if (p.words.empty()) continue;
        Action a;
        a.line = lineno;
        if (!p.parse(&a)) {
            if (error) *error = std::to_string(lineno) + ": " + p.error;
            return false;
        }
        sc.actions.push_back(std::move(a));
    }
    // Lines may stand in any order in the file. A stable sort keeps those with equal times as
    // written, so a press and a release at the same time stay in sequence.
    std::stable_sort(sc.actions.begin(), sc.actions.end(),
                     [](const Action& a, const Action& b) { return a.at_ms < b.at_ms; });
    *out = std::move(sc);
    return true;
}

bool load_scenario(const std::string& path, Scenario* out, std::string* error) {
    std::ifstream f(path);
    if (!f) {
        if (error) *error = path + ": cannot read";
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string e;
    // The message already starts with the line number, so the result reads "path:12: bad time
    // ...".
    if (!parse_scenario(ss.str(), out, &e)) {
        if (error) *error = path + ":" + e;
        return false;
    }
    return true;
}

}  // namespace zr::board
