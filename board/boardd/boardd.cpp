#include "boardd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "frames.h"
#include "gsensor.h"
#include "input_events.h"
#include "micom.h"
#include "nmea.h"
#include "nodes.h"
#include "pty.h"
#include "rcam.h"
#include "route.h"
#include "ui_tree.h"

namespace zr::board {

constexpr time_t kDefaultZoneOffsetS = 9 * 3600;  // zone 83, the UI's default

namespace {
constexpr int64_t kGsensorPeriodMs = 20;
constexpr int64_t kTouchHoldMs = 80;
constexpr int64_t kPowerKeyHoldMs = 1500;
constexpr int64_t kNever = INT64_MAX;
// Real time between two looks at the UI's tree while a line waits for the screen.
constexpr int kUiPollMs = 20;
}  // namespace

struct Boardd::Impl {
    BoarddOptions opt;
    ScenarioClock clock;
    FILE* log = nullptr;

    std::unique_ptr<BoardPty> gps, micom, rcam;
    FrameScanner micom_rx{MICOM_CMD_ID, 4};
    FrameScanner rcam_rx{RCAM_FRAME_ID, 6};
    RcamModule rcam_module;
    std::unique_ptr<EventFifo> touch_fifo, report_fifo;
    int front_watch = -1;  // inotify on the front sensor's nodes: answered as they are written
    int rear_reg = -1;     // the rear sensor's register node (read end, kept open)
    std::string rear_reg_partial;
    std::map<unsigned, unsigned> rear_regs;

    MicomState power;
    GSensorModel gsensor;
    Route route;
    bool gps_fix = true, gps_link = true;
    double speed_kmh = 0;
    int64_t route_ms = 0;  // route position is valid at this scenario time
    bool motion = false, rear_camera = true, card = true, navi = false, gps_powered = true;
    bool rear_powered = true;
    std::string scene = "road";
    bool micom_silent = false;  // the microcontroller has stopped answering
    bool power_off_for_heat = false;
    uint32_t noise_seed = 0x2545F491;
    long long clock_offset_s = 0;
    double panel_skew[6] = {1, 0, 0, 0, 1, 0};  // raw = (a x + b y + c, d x + e y + f)

    size_t next_action = 0;
    // The later lines play this much after their times: what the steps that wait for the UI's
    // screen have waited.
    int64_t shift_ms = 0;
    int64_t ui_wait_from_ms = -1;      // the due time of the line waiting for the screen; -1: none
    size_t checked_action = SIZE_MAX;  // the line whose screen this step has read
    std::string ui_wait_for;           // what it found missing ("" nothing)
    std::string ui_waited_for;         // what the wait has logged
    int64_t next_gps_ms = 0, next_gsensor_ms = 0, last_gsensor_ms = -1;
    int64_t touch_release_ms = -1, key_release_ms = -1;
    std::string ended;

    explicit Impl(BoarddOptions o)
        : opt(std::move(o)), clock(opt.clock_factor), gsensor(opt.seed) {}

    std::string at(const char* p) const { return opt.root + p; }

    void logf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!log) return;
        int64_t t = clock.now_ms();
        fprintf(log, "[%5lld.%03lld] ", (long long)(t / 1000), (long long)(t % 1000));
        va_list ap;
        va_start(ap, fmt);
        vfprintf(log, fmt, ap);
        va_end(ap);
        fputc('\n', log);
        fflush(log);
    }

    void write_state() {
        char b[512];
        snprintf(b, sizeof b,
                 "ignition=%d\nsupply=%d\nvoltage=%.2f\ntemperature=%.2f\nspeed=%.1f\n"
                 "gps=%s\ngps_link=%d\nscene=%s\nmotion=%d\nrear_camera=%d\ncard=%d\n",
                 power.ignition, power.supply, power.volts, power.temperature_c, speed_kmh,
                 gps_fix ? "fix" : "nofix", gps_link, scene.c_str(), motion, rear_camera, card);
        replace_file(at(paths::kState), b);
    }

    // The state goes out first, so whoever acts on a report finds the board changed.
    void report(uint32_t bits, const char* what) {
        write_state();
        std::string ev = report_bits_events(wall_usec(), bits);
        bool delivered = report_fifo->write(ev.data(), ev.size());
        logf("report: 0x%03X %s%s", bits, what, delivered ? "" : " (no reader)");
    }

    void set_rear_camera(bool in) {
        rear_camera = in;
        replace_file(at(paths::kRcamCheck), in && rear_powered ? "1\n" : "0\n");
    }

    bool node_is_one(const char* path) { return atoi(read_node(at(path)).c_str()) == 1; }

    // The report driver's presence nodes follow the board.
    void set_gps_link(bool on) {
        gps_link = on;
        replace_file(at(paths::kGpsDetect), on ? "1\n" : "0\n");
    }
    void set_navi(bool on) {
        navi = on;
        replace_file(at(paths::kNaviDetect), on ? "1\n" : "0\n");
    }

    // A driver node answers for itself, where a plain file keeps what a program wrote: the
    // rear sensor's check node reads the module's presence whatever the UI wrote to enable
    // the check.
    void keep_nodes() {
        // A camera switched off does not answer on the i2c bus, so the check reads 0 then.
        bool powered = read_node(at(paths::kRcamPower)).rfind('0', 0) != 0;
        if (powered != rear_powered) {
            rear_powered = powered;
            logf("rear camera: power %s", powered ? "on" : "off");
        }
        const char* want = rear_camera && rear_powered ? "1\n" : "0\n";
        if (read_node(at(paths::kRcamCheck)) != want) replace_file(at(paths::kRcamCheck), want);
        powered = node_is_one(paths::kGpsEnable);
        if (powered != gps_powered) {
            gps_powered = powered;
            logf("gps: receiver power %s", powered ? "on" : "off");
        }
    }

    void advance_route(int64_t now) {
        if (now <= route_ms) return;
        route.advance(speed_kmh / 3.6 * double(now - route_ms) / 1000.0);
        route_ms = now;
    }

    // A press at (x, y), released kTouchHoldMs later unless `hold`.
    void touch(int x, int y, int64_t now, bool hold = false) {
        // A panel switched off by its driver reports nothing.
        if (panel_off()) {
            logf("touch: %d %d dropped (panel off)", x, y);
            return;
        }
        // The panel's raw values: the screen point through its skew (identity at start).
        const double* k = panel_skew;
        int rx = int(std::lround(k[0] * x + k[1] * y + k[2]));
        int ry = int(std::lround(k[3] * x + k[4] * y + k[5]));
        auto ev = touch_press_events(wall_usec(), rx, ry);
        bool ok = touch_fifo->write(ev.data(), ev.size() * sizeof(input_event));
        if (rx == x && ry == y)
            logf("touch: press %d %d%s", x, y, ok ? "" : " (no reader)");
        else
            logf("touch: press %d %d (raw %d %d)%s", x, y, rx, ry, ok ? "" : " (no reader)");
        touch_release_ms = hold ? -1 : now + kTouchHoldMs;
    }

    void release_touch() {
        auto ev = touch_release_events(wall_usec());
        touch_fifo->write(ev.data(), ev.size() * sizeof(input_event));
        logf("touch: release");
        touch_release_ms = -1;
    }

    // The widget a step of the scenario names, for the steps that wait for the UI's screen:
    // "" for the others.
    std::string ui_name(const Action& a) const {
        if (a.kind == ActionKind::Tap || a.kind == ActionKind::Press || a.kind == ActionKind::Wait)
            return a.word;
        if (a.kind == ActionKind::ManualEvent && opt.dashui) return "rec";
        return "";
    }

    bool panel_off() { return read_node(at(paths::kTouchSwitch)).compare(0, 1, "d") == 0; }

    // What the step `a` still waits for on the UI's screen ("NAME to show"), "" when it can
    // happen now. A touch needs the panel on as well: the UI switches it off while it changes
    // screens.
    std::string ui_missing(const Action& a, const std::string& name) {
        int x, y;
        const std::string tree = read_ui_tree(at(kUiTree));
        if (a.kind == ActionKind::Wait)
            return ui_tree_centre(tree, name, &x, &y) == a.on
                       ? ""
                       : name + (a.on ? " to show" : " to go");
        if (!ui_tree_touchable(tree, name, &x, &y))
            return ui_tree_centre(tree, name, &x, &y) ? "the popup over " + name + " to close"
                                                      : name + " to show";
        return panel_off() ? "the touch panel to be on" : "";
    }

    // Touches the named widget where the UI shows it now (where a touch reaches it, else
    // where it lies under a popup); nothing when it is not shown.
    void touch_widget(const Action& a, const std::string& name, int64_t now) {
        int x = 0, y = 0;
        const std::string tree = read_ui_tree(at(kUiTree));
        if (!ui_tree_touchable(tree, name, &x, &y) && !ui_tree_centre(tree, name, &x, &y)) {
            logf("touch: %s is not on the screen (line %d)", name.c_str(), a.line);
            return;
        }
        logf("touch: %s at %d %d", name.c_str(), x, y);
        touch(x, y, now, a.kind == ActionKind::Press);
    }

    void apply(const Action& a, int64_t now) {
        switch (a.kind) {
            case ActionKind::Impact:
                gsensor.add_impact(now, a.value, a.axis);
                logf("gsensor: impact %.2fg on %c", a.value, "xyz"[a.axis]);
                return;
            case ActionKind::Ignition:
                power.ignition = a.on;
                logf("micom: ignition %s", a.on ? "on" : "off");
                break;
            case ActionKind::Supply:
                power.supply = a.on;
                logf("micom: supply %s", a.on ? "on" : "off");
                break;
            case ActionKind::PowerKey:
                power.key = true;
                key_release_ms = now + kPowerKeyHoldMs;
                logf("micom: power key pressed");
                return;
            case ActionKind::MicomFrame:
                micom->send(a.bytes.data(), a.bytes.size());
                logf("micom: sent raw bytes %s", hex_bytes(a.bytes.data(), a.bytes.size()).c_str());
                return;
            case ActionKind::MicomNoise: {
                std::vector<uint8_t> noise(size_t(a.value));
                for (uint8_t& b : noise) {  // xorshift: the same noise on every run
                    noise_seed ^= noise_seed << 13;
                    noise_seed ^= noise_seed >> 17;
                    noise_seed ^= noise_seed << 5;
                    b = uint8_t(noise_seed >> 24);
                }
                micom->send(noise.data(), noise.size());
                logf("micom: sent %zu bytes of line noise", noise.size());
                return;
            }
            case ActionKind::MicomSilent:
                micom_silent = a.on;
                logf("micom: %s",
                     a.on ? "silent (status requests go unanswered)" : "answers again");
                return;
            case ActionKind::Voltage:
                power.volts = a.value;
                logf("micom: voltage %.2f", a.value);
                break;
            case ActionKind::Temperature:
                power.temperature_c = a.value;
                logf("micom: temperature %.2f", a.value);
                break;
            case ActionKind::Speed:
                advance_route(now);
                speed_kmh = a.value;
                gsensor.set_speed(a.value);
                logf("gps: speed %.1f km/h", a.value);
                break;
            case ActionKind::Route:
                route = Route(a.points);
                route_ms = now;
                logf("gps: route of %zu points", a.points.size());
                return;
            case ActionKind::GpsFix:
                gps_fix = a.on;
                logf("gps: %s", a.on ? "fix" : "nofix");
                break;
            case ActionKind::GpsSentence: {
                std::string line = a.word + "\r\n";
                gps->send(line.data(), line.size());
                logf("gps: sent line %s", a.word.c_str());
                break;
            }
            case ActionKind::GpsLink:
                set_gps_link(a.on);
                report(a.on ? REPORT_GPSCONN : REPORT_GPSDISCONN,
                       a.on ? "gps connected" : "gps disconnected");
                break;
            case ActionKind::Motion:
                motion = a.on;
                logf("camera: motion %s", a.on ? "on" : "off");
                break;
            case ActionKind::Scene:
                scene = a.word;
                logf("camera: scene %s", a.word.c_str());
                break;
            case ActionKind::RearCamera:
                set_rear_camera(a.on);
                // The driver reports a plug or an unplug only while its report is enabled.
                if (node_is_one(a.on ? paths::kRcamInReport : paths::kRcamOutReport))
                    report(a.on ? REPORT_RCAMINSERT : REPORT_RCAMREMOVE,
                           a.on ? "rear camera in" : "rear camera out");
                else
                    logf("report: rear camera %s (report not enabled)", a.on ? "in" : "out");
                break;
            case ActionKind::CardRemove:
                card = false;
                report(REPORT_MMCREMOVE, "card removed");
                break;
            case ActionKind::ClockStep:
                // From the board's clock as it is now: a program may have set it meanwhile.
                clock_offset_s =
                    atoll(read_node(at(paths::kClockOffset)).c_str()) + (long long)a.value;
                replace_file(at(paths::kClockOffset), std::to_string(clock_offset_s) + "\n");
                logf("clock: stepped %+lld s (board clock %+lld s from the PC's)",
                     (long long)a.value, clock_offset_s);
                return;
            case ActionKind::Trigger:
            case ActionKind::Probing: {
                const bool trigger = a.kind == ActionKind::Trigger;
                std::string node = trigger ? at(paths::kFrontTrigger)
                                           : at(paths::kGsensorDir) + std::string("/probing");
                char text[16];
                // The camera driver prints its reading in hex, the G-sensor driver in decimal.
                snprintf(text, sizeof text, trigger ? "%x\n" : "%d\n", int(a.value));
                if (a.on)
                    replace_file(node, text);
                else
                    unlink(node.c_str());
                if (a.on)
                    logf("%s: %s %d", trigger ? "camera" : "gsensor",
                         trigger ? "trigger" : "probing", int(a.value));
                else
                    logf("%s: %s unreadable", trigger ? "camera" : "gsensor",
                         trigger ? "trigger" : "probing");
                return;
            }
            case ActionKind::TouchPanel:
                for (int i = 0; i < 6; i++) panel_skew[i] = a.numbers[size_t(i)];
                logf("touch: panel raw = (%g x %+g y %+g, %g x %+g y %+g)", panel_skew[0],
                     panel_skew[1], panel_skew[2], panel_skew[3], panel_skew[4], panel_skew[5]);
                return;
            case ActionKind::Navi:
                set_navi(a.on);
                report(a.on ? REPORT_NAVIINDET : REPORT_NAVIOUTDET, a.on ? "navi in" : "navi out");
                return;
            case ActionKind::Report:
                report(a.bits, "scripted");
                return;
            case ActionKind::Touch:
                touch(a.x, a.y, now);
                return;
            case ActionKind::Tap:
            case ActionKind::Press:
                touch_widget(a, a.word, now);
                return;
            case ActionKind::Wait:
                if (ui_missing(a, a.word).empty())
                    logf("wait: %s %s (line %d)", a.word.c_str(), a.on ? "shown" : "gone", a.line);
                else
                    logf("wait: %s still %s after %lld s (line %d)", a.word.c_str(),
                         a.on ? "not shown" : "shown", (long long)(kUiWaitMs / 1000), a.line);
                return;
            case ActionKind::Release:
                release_touch();
                return;
            case ActionKind::ManualEvent:
                // With dashui the key is its live screen's event button; else the UI peer's.
                if (opt.dashui) {
                    logf("manual event key: a tap on rec (line %d)", a.line);
                    touch_widget(a, "rec", now);
                }
                return;
            case ActionKind::Ldws:
                if (opt.dashui)
                    logf(
                        "ldws %s (line %d): refused: dashui runs this board; switch the warning "
                        "on its lane-departure page with taps",
                        a.on ? "on" : "off", a.line);
                return;  // else the UI peer plays it
        }
        write_state();
    }

    void on_micom_frame(const uint8_t* f) {
        switch (f[1]) {
            case MICOM_CMD_STATUS: {
                if (micom_silent) {
                    logf("micom: status request (not answered)");
                    break;
                }
                auto s = micom_status_frame(power);
                logf("micom: status request");
                if (opt.micom_paced) {
                    for (uint8_t b : s) {
                        micom->send(&b, 1);
                        usleep(521);  // 10 bits at 19200 baud
                    }
                } else {
                    micom->send(s.data(), s.size());
                }
                break;
            }
            case MICOM_CMD_RESET:  // the board restarts: this run of it is over
                logf("micom: reset (%s)", hex_bytes(f, 4).c_str());
                ended = "reset";
                break;
            case MICOM_CMD_TEMP_POWEROFF:
                // The over-temperature notice: the UI still closes the recorder and the card,
                // then sends the power-off itself.
                logf("micom: temperature power-off notice (%s)", hex_bytes(f, 4).c_str());
                power_off_for_heat = true;
                break;
            case MICOM_CMD_POWEROFF:
                logf("micom: power-off%s (%s)", power_off_for_heat ? " (temperature)" : "",
                     hex_bytes(f, 4).c_str());
                ended = "power-off";
                break;
            default:
                logf("micom: unknown command (%s)", hex_bytes(f, 4).c_str());
                break;
        }
    }

    void on_rcam_frame(const uint8_t* f) {
        logf("rcam: %s", RcamModule::describe(f).c_str());
        if (auto reply = rcam_module.handle(f)) rcam->send(reply->data(), reply->size());
    }

    void read_port(BoardPty& port, FrameScanner* scanner, void (Impl::*on_frame)(const uint8_t*)) {
        uint8_t buf[256];
        while (true) {
            ssize_t n = read(port.master(), buf, sizeof buf);
            if (n <= 0) return;  // EAGAIN: drained; EIO cannot happen while we hold the slave
            if (scanner)
                scanner->feed(buf, size_t(n), [&](const uint8_t* f) { (this->*on_frame)(f); });
        }
    }

    void gsensor_tick(int64_t now) {
        std::string enable = read_node(at(paths::kGsensorDir) + "/enable");
        if (atoi(enable.c_str()) == 0) return;  // a disabled sensor keeps its last value
        int64_t peak = gsensor.peak_between(last_gsensor_ms, now);
        last_gsensor_ms = now;
        auto raw = gsensor.sample_raw(peak >= 0 ? peak : now);
        replace_file(at(paths::kGsensorDir) + "/value", gsensor_value_bytes(raw));
    }

    // The front sensor's driver: a start request ("2" written to its node) reads back as 1
    // once the sensor has started.
    void front_sensor_tick() {
        std::string w = read_node(at(paths::kFrontWrite));
        if (!w.empty() && w[0] == '2') {
            replace_file(at(paths::kFrontWrite), "1\n");
            logf("front sensor: started");
        }
        std::string p = read_node(at(paths::kFrontPowerdown));
        if (!p.empty() && p[0] == '2') {
            replace_file(at(paths::kFrontPowerdown), "0\n");
            logf("front sensor: powered down");
        }
    }

    // The start loop reads the node right after writing it: the answer must be there before
    // the writer's shell has even exited, so it comes on the write, not on a tick.
    void read_front_watch() {
        alignas(inotify_event) char buf[4096];
        bool due = false;
        for (ssize_t n; (n = read(front_watch, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && (!strcmp(e->name, "write") || !strcmp(e->name, "powerdown")))
                    due = true;
                p += sizeof(inotify_event) + e->len;
            }
        }
        if (due) front_sensor_tick();
    }

    // Each write to the rear sensor's node is one "REG VALUE" line (hexadecimal).
    void read_rear_reg() {
        char buf[512];
        for (ssize_t n; (n = read(rear_reg, buf, sizeof buf)) > 0;)
            rear_reg_partial.append(buf, size_t(n));
        bool changed = false;
        for (size_t nl; (nl = rear_reg_partial.find('\n')) != std::string::npos;) {
            std::string line = rear_reg_partial.substr(0, nl);
            rear_reg_partial.erase(0, nl + 1);
            unsigned reg, value;
            char extra;
            if (sscanf(line.c_str(), "%x %x %c", &reg, &value, &extra) != 2 || reg > 0xFF ||
                value > 0xFF) {
                logf("rear sensor: refused \"%s\"", line.c_str());
                continue;
            }
            rear_regs[reg] = value;
            changed = true;
            logf("rear sensor: 0x%02X = 0x%02X", reg, value);
        }
        if (rear_reg_partial.size() > 256) rear_reg_partial.clear();  // no line end: noise
        if (!changed) return;
        std::string text;
        for (const auto& [reg, value] : rear_regs) {
            char line[32];
            snprintf(line, sizeof line, "0x%04X 0x%02X\n", reg, value);
            text += line;
        }
        replace_file(at(paths::kRearSensorRegs), text);
    }

    void gps_tick(int64_t now) {
        advance_route(now);
        if (!gps_link || !gps_powered) return;  // no receiver, or switched off
        GpsFixState s;
        s.utc = opt.gps_epoch + time_t(now / 1000);
        s.fix = gps_fix;
        s.pos = route.position();
        s.speed_kmh = speed_kmh;
        s.track_deg = route.track_deg();
        std::string out = nmea_report(s);
        // Logged first: no reader has a report before the time of its line, however late a
        // busy machine lets this thread go on after the send.
        if (s.fix)
            logf("gps: sent %lld A %.6f,%.6f %.1f km/h", (long long)s.utc, s.pos.lat, s.pos.lon,
                 s.speed_kmh);
        else
            logf("gps: sent %lld V", (long long)s.utc);
        gps->send(out.data(), out.size());
    }

    // When the next line happens: at its time (moved by the waits before it), or, for a step
    // that needs the UI's screen, once the screen shows what it needs, at most kUiWaitMs
    // later (it then happens as it would have, a tap "not on the screen"); kNever while it
    // waits.
    int64_t action_time(int64_t now) {
        const auto& actions = opt.scenario.actions;
        if (next_action >= actions.size()) return kNever;
        const Action& a = actions[next_action];
        const int64_t due = a.at_ms + shift_ms;
        const std::string name = ui_name(a);
        if (due > now || name.empty()) return due;
        if (checked_action != next_action) {  // the tree is read once a step
            checked_action = next_action;
            ui_wait_for = ui_missing(a, name);
        }
        if (ui_wait_for.empty()) return ui_wait_from_ms < 0 ? due : now;
        if (now - due >= kUiWaitMs) return due + kUiWaitMs;
        if (ui_wait_from_ms < 0 || ui_wait_for != ui_waited_for)
            logf("wait: line %d waits for %s", a.line, ui_wait_for.c_str());
        ui_waited_for = ui_wait_for;
        ui_wait_from_ms = due;
        return kNever;
    }

    int64_t next_deadline() const {
        int64_t d = std::min(next_gps_ms, next_gsensor_ms);
        if (next_action < opt.scenario.actions.size() && ui_wait_from_ms < 0)
            d = std::min(d, opt.scenario.actions[next_action].at_ms + shift_ms);
        if (touch_release_ms >= 0) d = std::min(d, touch_release_ms);
        if (key_release_ms >= 0) d = std::min(d, key_release_ms);
        if (opt.end_ms >= 0) d = std::min(d, opt.end_ms);
        return d;
    }

    // Everything that falls due happens at its own scenario time and in time order, so a
    // late wake-up does not change what the peripherals report.
    void step(int64_t now) {
        // After a stall of the machine (2 s of real time behind): no burst of old fixes. A
        // shorter delay is made up in order, whatever the clock's speed.
        const int64_t stall_ms = int64_t(2000 * std::max(1.0, clock.factor()));
        if (now - next_gps_ms > stall_ms) next_gps_ms = now - now % 1000;
        const auto& actions = opt.scenario.actions;
        checked_action = SIZE_MAX;
        while (true) {
            int64_t t_action = action_time(now);
            int64_t t_touch = touch_release_ms >= 0 ? touch_release_ms : kNever;
            int64_t t_key = key_release_ms >= 0 ? key_release_ms : kNever;
            int64_t t = std::min({t_action, t_touch, t_key, next_gps_ms});
            if (t > now) break;
            if (t == t_action) {
                const Action& a = actions[next_action++];
                // The time a step waited for the screen moves the rest of the scenario.
                if (t > a.at_ms + shift_ms) {
                    shift_ms = t - a.at_ms;
                    char waited[32];
                    snprintf(waited, sizeof waited, "%.3f\n",
                             double(shift_ms) / 1000 / clock.factor());
                    replace_file(at(paths::kWaited), waited);
                }
                ui_wait_from_ms = -1;
                apply(a, t);
            } else if (t == t_touch) {
                release_touch();
            } else if (t == t_key) {
                power.key = false;
                key_release_ms = -1;
            } else {
                gps_tick(t);
                next_gps_ms += 1000;
            }
        }
        if (now >= next_gsensor_ms) {
            keep_nodes();
            gsensor_tick(now);
            front_sensor_tick();
            next_gsensor_ms = std::max(next_gsensor_ms + kGsensorPeriodMs, now + 1);
        }
    }
};

Boardd::Boardd(BoarddOptions opts) : impl_(new Impl(std::move(opts))) {}
Boardd::~Boardd() {
    if (impl_->front_watch >= 0) close(impl_->front_watch);
    if (impl_->rear_reg >= 0) close(impl_->rear_reg);
    if (impl_->log) fclose(impl_->log);
}

void Boardd::step_to(int64_t now_ms) {
    impl_->step(now_ms);
}

const ScenarioClock& Boardd::clock() const {
    return impl_->clock;
}

bool Boardd::start(std::string* error) {
    Impl& m = *impl_;
    // The board's clock holds local time, and the PC's clock stands for it: in the default
    // zone (UTC+9) the receiver's UTC is 9 h behind, so a fix sets the clock to what it shows.
    if (m.opt.gps_epoch == 0) m.opt.gps_epoch = time(nullptr) - kDefaultZoneOffsetS;
    make_dirs(m.at("/run"));
    m.log = fopen(m.at(paths::kLog).c_str(), "a");
    if (!m.log) {
        if (error) *error = m.at(paths::kLog) + ": " + strerror(errno);
        return false;
    }
    m.gps.reset(new BoardPty);
    m.micom.reset(new BoardPty);
    m.rcam.reset(new BoardPty);
    if (!m.gps->open(m.at(paths::kGps), nmea_line(), error) ||
        !m.micom->open(m.at(paths::kMicom), raw_line(B19200), error) ||
        !m.rcam->open(m.at(paths::kRcam), raw_line(B19200), error))
        return false;
    for (const char* p : {paths::kTouch, paths::kReport}) {
        if (!ensure_fifo(m.at(p))) {
            if (error) *error = m.at(p) + ": cannot make the FIFO: " + strerror(errno);
            return false;
        }
    }
    m.touch_fifo.reset(new EventFifo(m.at(paths::kTouch)));
    m.report_fifo.reset(new EventFifo(m.at(paths::kReport)));

    std::string gs = m.at(paths::kGsensorDir);
    ensure_file(gs + "/name", "gsensor\n");
    replace_file(gs + "/probing", "1\n");  // the driver found its chip
    for (const char* n : {"enable", "bandwidth", "delay", "range", "gather"})
        ensure_file(gs + "/" + n, "0\n");
    replace_file(gs + "/value", gsensor_value_bytes(m.gsensor.sample_raw(0)));
    replace_file(m.at(paths::kRcamPower), "1\n");  // the rear camera is powered at power-up
    m.set_rear_camera(true);
    m.set_gps_link(m.gps_link);
    m.set_navi(false);
    ensure_file(m.at(paths::kGpsEnable), "1\n");
    m.keep_nodes();
    replace_file(m.at(paths::kFrontTrigger), "1\n");  // the front sensor's black level is right
    ensure_file(m.at(paths::kFrontPowerdown), "0\n");
    m.front_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m.front_watch < 0 || inotify_add_watch(m.front_watch, m.at(paths::kFrontDir).c_str(),
                                               IN_MODIFY | IN_CLOSE_WRITE) < 0) {
        if (error) *error = m.at(paths::kFrontDir) + ": cannot watch: " + strerror(errno);
        return false;
    }

    // Read and write: the node never reads end-of-file between the UI's writes, and a writer's
    // non-blocking open finds a reader while boardd runs.
    if (!ensure_fifo(m.at(paths::kRcamReg)) ||
        (m.rear_reg = open(m.at(paths::kRcamReg).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (error) *error = m.at(paths::kRcamReg) + ": cannot make the node: " + strerror(errno);
        return false;
    }

    m.clock = ScenarioClock(m.opt.clock_factor);
    unlink(m.at(paths::kWaited).c_str());  // a run before in this root waited, not this one
    if (!m.clock.save(m.at(paths::kClock))) {
        if (error) *error = m.at(paths::kClock) + ": cannot write";
        return false;
    }
    m.write_state();
    m.logf("boardd: started at %lld (clock x%.3g, gps %s, micom %s, rcam %s)",
           (long long)time(nullptr), m.opt.clock_factor, m.gps->slave_name().c_str(),
           m.micom->slave_name().c_str(), m.rcam->slave_name().c_str());
    return true;
}

std::string Boardd::run(const std::atomic<int>* stop_flag) {
    Impl& m = *impl_;
    while (true) {
        int64_t now = m.clock.now_ms();
        if (m.opt.end_ms >= 0 && now >= m.opt.end_ms) m.ended = "end";
        if (stop_flag && *stop_flag) m.ended = "stopped";
        if (!m.ended.empty()) break;
        m.step(now);
        pollfd fds[5] = {{m.micom->master(), POLLIN, 0},
                         {m.rcam->master(), POLLIN, 0},
                         {m.gps->master(), POLLIN, 0},
                         {m.front_watch, POLLIN, 0},
                         {m.rear_reg, POLLIN, 0}};
        int timeout = int(std::min<int64_t>(m.clock.real_ms_until(m.next_deadline()),
                                            m.ui_wait_from_ms >= 0 ? kUiPollMs : 100));
        if (poll(fds, 5, timeout) > 0) {
            if (fds[3].revents & POLLIN) m.read_front_watch();
            if (fds[4].revents & POLLIN) m.read_rear_reg();
            // A request is answered with the state of the moment it came, even when this
            // thread wakes up late: what fell due before it happens first.
            const int64_t t = m.clock.now_ms();
            if (m.opt.end_ms < 0 || t < m.opt.end_ms) m.step(t);
            if (fds[0].revents & POLLIN) m.read_port(*m.micom, &m.micom_rx, &Impl::on_micom_frame);
            if (fds[1].revents & POLLIN) m.read_port(*m.rcam, &m.rcam_rx, &Impl::on_rcam_frame);
            if (fds[2].revents & POLLIN) m.read_port(*m.gps, nullptr, nullptr);
        }
    }
    // Like a board that is switched off: the ports and their links go.
    m.gps.reset();
    m.micom.reset();
    m.rcam.reset();
    m.logf("boardd: ended (%s)", m.ended.c_str());
    return m.ended;
}

}  // namespace zr::board
