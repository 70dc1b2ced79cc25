/*
 * Plays the UI's part towards the recorder over the message queue, from the first settings to the
 * closing message. run_ui_peer makes the shared memory, drops old messages for the UI, sends the
 * list from startup_settings with the overrides applied, and then loops with a 20 ms pause. A pass
 * sends the scenario actions that are due, looks for a camera or ignition change in the board's
 * state file, and answers what the recorder sent. waiting_since ties these together: while a mode
 * change is unconfirmed, no other is begun. Actions follow the scenario clock, but the run limit
 * and the confirmation limit count monotonic time.
 */
#include "uipeer.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boardd.h"
#include "mode.h"
#include "msg_codes.h"
#include "msgq.h"
#include "nodes.h"
#include "scenario_clock.h"

namespace zr::board {

// The list names each code once, which lets run_ui_peer replace a value by looking up its code.
// The two debug messages are present only when switched on.
std::vector<PeerMessage> startup_settings(const PeerSettings& s) {
    std::vector<PeerMessage> m;
    // An offset outside 0 to 97 falls back to 83, so -1 and 98 both send 83.
    m.push_back({MSG_UI_SET_TIMEZONE, s.utc_offset >= 0 && s.utc_offset <= 97 ? s.utc_offset : 83});
    if (s.debug_gsensor) m.push_back({MSG_UI_SET_DEBUG_GSENSOR, 0});
    if (s.debug_gps) m.push_back({MSG_UI_SET_DEBUG_GPS, 1});
    m.push_back({MSG_UI_SET_REAR_PARK_REC, s.park_r_rec});
    m.push_back({MSG_UI_SET_FRONT_FPS, s.f_frame ? 30 : 15});
    m.push_back({MSG_UI_SET_REAR_FPS, s.r_frame ? 30 : 15});
    m.push_back({MSG_UI_SET_CHANNEL_COUNT, s.rear_present ? 2 : 1});
    // Level 4 reports the ignition as on whatever acc_state holds; run_ui_peer applies the same
    // rule to its later samples.
    m.push_back({MSG_UI_SET_ACC, s.voltage == 4 ? 1 : s.acc_state});
    m.push_back({MSG_UI_SET_MOTION_SENSITIVITY, s.motion});
    m.push_back({MSG_UI_PARK_GSENSOR_SENSITIVITY, s.park_sensitive});
    m.push_back({MSG_UI_GSENSOR_SENSORTIVITY, s.drive_sensitive});
    m.push_back({MSG_LDWS_SET_TOP_LINE, s.top_line});
    m.push_back({MSG_LDWS_SET_BOTTOM_LINE, s.bottom_line});
    m.push_back({MSG_LDWS_SET_LEFT_TIRE, s.left_tire});
    m.push_back({MSG_LDWS_SET_RIGHT_TIRE, s.right_tire});
    m.push_back({MSG_LDWS_SET_LEFT_OFFSET, s.left_offset});
    m.push_back({MSG_LDWS_SET_RIGHT_OFFSET, s.right_offset});
    m.push_back({MSG_LDWS_CALIB_START, 0});
    // 0 means off, so the speed is shifted up by one: ldws_speed 1 goes out as 2.
    m.push_back({MSG_LDWS_SET_ENABLE, s.ldws_on_off ? s.ldws_speed + 1 : 0});
    return m;
}

// A 0/1 word of the board's state file; -1 when it is not there.
int board_state_word(const std::string& root, const std::string& key) {
    std::string state = read_node(root + paths::kState);
    // The leading newline keeps a key from matching the tail of a longer one. The first line has
    // no newline before it, so it is compared separately.
    size_t p = state.find("\n" + key + "=");
    if (state.compare(0, key.size() + 1, key + "=") == 0)
        p = 0;
    else if (p != std::string::npos)
        p++;
    // With a first line a=1 and a second line ignition=0, p is 4 and the number starts at 4 + 8 +
    // 1 = 13. Any number but 0 becomes 1.
    return p == std::string::npos ? -1 : atoi(state.c_str() + p + key.size() + 1) ? 1 : 0;
}

int board_ignition(const std::string& root) {
    return board_state_word(root, "ignition");
}

// An empty node or an absent key leaves the caller's value in place, so the defaults hold for
// whatever the board does not report.
void settings_from_board(const std::string& root, PeerSettings* s) {
    std::string check = read_node(root + paths::kRcamCheck);
    if (!check.empty()) s->rear_present = atoi(check.c_str()) != 0;
    int ignition = board_ignition(root);
    if (ignition >= 0) s->acc_state = ignition;
}

namespace {

class PeerLog {
  public:
    // If the file cannot be opened, f_ is null and logging does nothing; the peer still runs.
    explicit PeerLog(const std::string& path) : f_(fopen(path.c_str(), "a")) {}
    ~PeerLog() {
        if (f_) fclose(f_);
    }
    void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!f_) return;
        va_list ap;
        va_start(ap, fmt);
        vfprintf(f_, fmt, ap);
        va_end(ap);
        fputc('\n', f_);
        // Flushed at each line so the log can be followed while the peer runs and keeps its last
        // lines if the process is killed.
        fflush(f_);
    }

  private:
    FILE* f_;
};

bool send(PeerLog& log, int code, int value, const char* what) {
    bool ok = msgq_send_code(MSG_TYPE_SYSTEM, code, value, 0, "uipeer", __LINE__) == 1;
    log("sent %d %d%s%s%s", code, value, what ? " (" : "", what ? what : "", what ? ")" : "");
    if (!ok) log("send of %d failed", code);
    return ok;
}

constexpr int kModeConfirmMs = 30000;

// The UI's shared memory, made before the recorder starts as the UI's start-up makes it: the
// stamp's speed and text (1577) and the lane record (1588), mode 0666, zero-filled.
void create_shared_memory(PeerLog& log) {
    const struct {
        int key;
        size_t size;
    } segs[] = {{kOverlayShmKey, kOverlayShmSize}, {kLaneShmKey, kLaneShmSize}};
    for (const auto& s : segs) {
        // IPC_CREAT also opens a segment that already exists, but the call fails if that one is
        // smaller than the size asked for.
        int id = shmget((key_t)s.key, s.size, IPC_CREAT | 0666);
        void* p = id < 0 ? (void*)-1 : shmat(id, nullptr, 0);
        if (p == (void*)-1) {
            log("shared memory %d (%zu bytes): %s", s.key, s.size, strerror(errno));
            continue;
        }
        // An existing segment keeps its contents between runs, so it is cleared here.
        memset(p, 0, s.size);
        // Detaching does not remove the segment; it stays for other processes to attach by key.
        shmdt(p);
        log("shared memory %d (%zu bytes) created", s.key, s.size);
    }
}

void sleep_ms(int ms) {
    // 1500 ms becomes 1 s and 500000000 ns, since nanosleep refuses a nanosecond part of a full
    // second. A signal ends the sleep early, so the loop sees its stop flag sooner.
    timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

int run_ui_peer(const PeerOptions& opt, const std::atomic<int>* stop_flag) {
    PeerLog log(opt.root + "/run/uipeer.log");
    msgq_init();
    if (msgq_id() < 0) {
        log("no message queue");
        return 1;
    }

    create_shared_memory(log);
    // Settings first, as the UI does right after starting the recorder; the recorder reads
    // them from the queue whenever it reaches its handshake.
    msgq_flush(MSG_TYPE_UI);
    std::vector<PeerMessage> msgs = startup_settings(opt.settings);
    for (const PeerMessage& o : opt.overrides) {
        bool found = false;
        for (PeerMessage& m : msgs)
            if (m.code == o.code) m.value = o.value, found = true;
        // A later override with the same code finds the one added here, so the last value wins.
        if (!found) msgs.push_back(o);
    }
    for (const PeerMessage& m : msgs) send(log, m.code, m.value, nullptr);
    send(log, MSG_UI_CFG_COMPLETE, 0, "settings complete");

    // The scenario's clock is boardd's when it runs, so both play the same timeline.
    ScenarioClock clock;
    if (!ScenarioClock::load(opt.root + paths::kClock, &clock)) clock = ScenarioClock(1.0);
    int64_t started_ns = ScenarioClock::monotonic_ns();
    auto elapsed_ms = [&] { return (ScenarioClock::monotonic_ns() - started_ns) / 1000000; };
    size_t next = 0;
    // The mode controller's part: one mode change at a time, each until the recorder confirms
    // it, and never waiting for good on a confirmation that does not come.
    const PeerSettings& set = opt.settings;
    IgnitionDebounce ignition(set.voltage == 4 ? 1 : set.acc_state);
    ModeView view;
    // Start of the wait for a confirmation, in elapsed_ms time; -1 when none is pending.
    int64_t waiting_since = -1;
    // The mode controller restarts the capture when the rear camera comes or goes.
    int rear = board_state_word(opt.root, "rear_camera");
    auto send_all = [&](const std::vector<PeerMessage>& msgs, const char* what) {
        for (const PeerMessage& m : msgs) send(log, m.code, m.value, what);
        // An empty list starts no wait, as nothing was sent that could be confirmed.
        if (!msgs.empty()) waiting_since = elapsed_ms();
    };
    const auto& actions = opt.scenario.actions;
    while (!(stop_flag && *stop_flag)) {
        // A negative limit runs until the stop flag is set; 0 goes straight to the close.
        if (opt.seconds >= 0 &&
            double(ScenarioClock::monotonic_ns() - started_ns) / 1e9 >= opt.seconds)
            break;
        int64_t now = clock.now_ms();
        // Actions are taken in list order, so one that is not due holds back those behind it.
        // Several can go out in one pass.
        for (; next < actions.size() && actions[next].at_ms <= now; ++next) {
            const Action& a = actions[next];
            if (a.kind == ActionKind::ManualEvent) send(log, MSG_UI_MANUAL_EVENT, 0, "manual key");
            // The lane-warning page's save: its sound first, then the switch.
            if (a.kind == ActionKind::Ldws && a.on) send(log, MSG_LDWS_SET_BEEP, 1, "ldws sound");
            if (a.kind == ActionKind::Ldws)
                send(log, MSG_LDWS_SET_ENABLE, a.on ? opt.settings.ldws_speed + 1 : 0, "ldws");
        }
        // rear keeps its old value during a wait, so a camera change in that time still shows as a
        // difference afterwards.
        if (waiting_since >= 0) {
            ignition.hold();
            if (elapsed_ms() - waiting_since > kModeConfirmMs) {
                log("no confirmation of the mode change in %d s", kModeConfirmMs / 1000);
                waiting_since = -1;
            }
        } else if (int r = board_state_word(opt.root, "rear_camera"); r >= 0 && r != rear) {
            // The first valid reading only sets the starting point and sends nothing.
            if (rear >= 0) {
                log("rear camera %s", r ? "in" : "out");
                send_all(rear_camera_change(view), r ? "rear camera in" : "rear camera out");
            }
            rear = r;
        } else if (ignition.due(now) &&
                   ignition.sample(set.voltage == 4 ? 1 : board_ignition(opt.root), now)) {
            log("ignition %s", ignition.state() ? "on" : "off");
            send_all(mode_switch(ignition.state() != 0, view, set),
                     ignition.state() ? "enter drive" : "enter park");
        }
        msgq_msg m;
        while (msgq_recv(&m, MSG_TYPE_UI, 1) > 0) {
            log("recv %d %d %s", m.code, m.value, m.text);
            switch (m.code) {
                case MSG_UI_REC_READY:
                    view.recorder_ready = true;
                    break;
                // The live screen takes the recorder's "drive" and "parking" notices with the
                // same code, which ends the recorder's mode change.
                case MSG_UI_SWITCH_NOR_CFM:
                case MSG_UI_SWITCH_PARK_CFM:
                    // Later calls of mode_switch and rear_camera_change work from the mode stored
                    // here.
                    view.drive_mode = m.code == MSG_UI_SWITCH_NOR_CFM ? 1 : 2;
                    waiting_since = -1;
                    send(log, m.code, 0, "acknowledged");
                    break;
                case MSG_UI_SWITCH_RECMODE_RRESTART_PRE_CFM:
                    send(log, MSG_UI_DRIVING_START, 0, "driving restart");
                    break;
                // Acted on only with the ignition off and no change pending; otherwise the notice
                // is just logged.
                case MSG_UI_ACC_NOTEQUAL:
                    // The recorder saw a mode that does not match the ignition.
                    if (!ignition.state() && waiting_since < 0)
                        send_all(mismatch_to_parking(set), "enter park");
                    break;
            }
        }
        sleep_ms(20);
    }
    // Only this send decides the result; a failed setting or mode message does not change it.
    bool ok = send(log, MSG_RECORDER_CLOSE, 0, "close");
    return ok ? 0 : 1;
}

}  // namespace zr::board
