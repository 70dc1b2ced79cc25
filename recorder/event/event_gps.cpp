/*
 * Runs a receiver thread that turns lines from a serial port into a position fix and passes the
 * result on to settings, capture, a report node and the system clock. A cycle waits in select,
 * reads at most one line, resends the block after a time-out and then steps a counter that
 * declares the fix gained or lost. The state sits in one global context: `fix` is shared with
 * readers under a mutex, requests arrive through atomics and a pipe, and the rest belongs to the
 * thread while it runs. Stopping has to join the thread before the port is closed.
 */
#include "event/event_gps.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board_path.h"
#include "clock.h"
#include "command.h"
#include "event/event_env.h"
#include "nmea_check.h"
#include "system/system_config.h"
#include "system/system_log.h"
#include "utc_offset.h"

namespace {

#define SRC "event_gps"

struct gps_context {
    int fd = -1;
    // `saved` holds valid settings only while this is true; gps_close leaves the terminal settings
    // alone otherwise.
    bool is_tty = false;
    struct termios saved {};
    gps_fix fix{};
    std::mutex fix_mu;  // the thread's changes of `fix` against readers' copies
    hal_gps_block block{};
    gps_fix_counter counter{};
    bool clock_set = false;
    // Keeps the start of a line between cycles when a read ends before the line does.
    char line[GPS_LINE_SIZE] = {};
    int line_len = 0;
    int sim_count = 0;
    int sim_speed = 56;
    pthread_t thread{};
    bool started = false;
    std::atomic<bool> run{false};
    std::atomic<bool> reopen{false};
    std::atomic<int> cycle_ms{GPS_CYCLE_MS};
    std::atomic<long> cycles{0};
    int wake[2] = {-1, -1};  // a stop request ends the wait at once
};

gps_context g_gps;

// `block` needs no lock: the GPS thread alone touches it, whereas `fix` is copied by readers on
// other threads.
void clear_fix(gps_context* g) {
    {
        std::lock_guard<std::mutex> lock(g->fix_mu);
        gps_fix_clear(&g->fix);
    }
    g->block = hal_gps_block{};
}

// While recording is suspended the block is not handed over but stays in the context, so a later
// time-out can send it.
void send_block(const gps_context* g) {
    const event_env& env = evt_env();
    if (!env.record_suspended()) env.gps_to_capture(&g->block);
}

// A short write counts as a failure too. Failures are printed and not returned, so the fix state
// moves on even if the report did not arrive.
void write_report(const char* text) {
    std::string node = board_path(GPS_REPORT_NODE);
    int fd = ::open(node.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text, strlen(text)) != (ssize_t)strlen(text))
        printf("[event_gps:%d] report %s to %s failed: %s\n", __LINE__, text, node.c_str(),
               strerror(errno));
    if (fd >= 0) ::close(fd);
}

// The fixed flag is set by fix_check at the end of a cycle, so the line that completes the fix
// does not set the clock; a later line does, once its time is plausible.
void try_set_clock(gps_context* g) {
    if (g->clock_set || cfg_get_gps_fixed() != 1 || !gps_time_plausible(g->fix)) return;
    int zone = cfg_get_time_zone();
    if (!utc_offset_index_valid(zone))
        printf("[event_gps:%d] time zone %d out of range: clock set to UTC\n", __LINE__, zone);
    time_t t = gps_local_time(g->fix, zone);
    g->clock_set = true;  // once per fix period, also when the clock refuses
    if (t < 0) return;
    if (platform_set_clock(t) != 0) {
        printf("[event_gps:%d] setting the clock failed: %s\n", __LINE__, strerror(errno));
        return;
    }
    // The system clock has to be set before this, because hwclock copies it to the hardware clock.
    platform_exec({"hwclock", "-wu"});
    printf(GREEN "[event_gps:%d] Time Changing" NORMAL "\n", __LINE__);
}

// A CR LF pair ends a line twice; the second end arrives with length 0 and returns here, as does
// text that does not start with '$'.
void handle_line(gps_context* g) {
    if (g->line_len == 0 || g->line[0] != '$') return;
    {
        std::lock_guard<std::mutex> lock(g->fix_mu);
        // The result is not needed: a rejected sentence leaves `fix` as it was, and the steps
        // below then repeat the last good values.
        nmea_parse_sentence(&g->fix, g->line, (size_t)g->line_len);
    }
    cfg_set_gps_speed(g->fix.speed);
    try_set_clock(g);
    // Reading `fix` without the lock is fine here, since this thread is the one that changes it.
    gps_build_block(g->fix, &g->block);
    send_block(g);
}

// The thread treats a whole and a partial line alike, as a sign of life from the receiver; a
// hang-up counts as a time-out.
enum read_result { READ_LINE, READ_PARTIAL, READ_HANGUP };

// Reads what is there of one line, a byte at a time; handles it when it ends.
read_result gps_read_nmea(gps_context* g) {
    bool got = false;
    for (;;) {
        char c;
        // The port is opened non-blocking, so the loop ends with EAGAIN once the waiting bytes are
        // used up, and the partial line stays for the next cycle.
        ssize_t n = ::read(g->fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Readable but nothing to read: the other end of the line has gone.
            if (!got && (n == 0 || errno != EAGAIN)) return READ_HANGUP;
            return READ_PARTIAL;
        }
        // After at least one byte, an end or error is reported as a partial line; if the line is
        // really gone, the next cycle finds it with nothing read.
        got = true;
        if (c == '\r' || c == '\n') {
            g->line[g->line_len] = '\0';
            handle_line(g);
            g->line_len = 0;
            return READ_LINE;
        }
        // One place is kept for the terminating zero. The rest of an overlong line is gathered as
        // a new one, which handle_line ignores unless it happens to start with '$'.
        if (g->line_len >= GPS_LINE_SIZE - 1) {  // no NMEA line is this long: drop it
            g->line_len = 0;
            return READ_PARTIAL;
        }
        g->line[g->line_len++] = c;
    }
}

// Debug drive (bDebugGps): a fix whose speed climbs by 2 km/h every 12 time-outs from 58 to
// 86, then a loss, over and over.
void simulate(gps_context* g) {
    // Counting from 0, the twelfth call finds 11 and steps the speed, first from 56 to 58.
    if (g->sim_count == 11) {
        g->sim_count = 0;
        g->sim_speed += 2;
        printf("speed: %d\n", g->sim_speed);
    } else {
        ++g->sim_count;
    }
    std::lock_guard<std::mutex> lock(g->fix_mu);
    if (g->sim_speed < 87) {
        g->fix.status = 2;
    } else if (g->sim_speed >= 88) {
        g->fix.status = 0;
        g->sim_speed = 56;
        // Filling the counter makes fix_check report the loss in this same cycle instead of after
        // eleven more.
        g->counter.no_fix = GPS_LOST_CYCLES;
    }
    cfg_set_gps_speed(g->sim_speed);
}

// Acts on a change of state once; cycles without a change fall through to GPS_KEEP. The report
// node gets "0" for a gained fix and "1" for a lost one.
void fix_check(gps_context* g, gps_cycle_kind kind) {
    switch (gps_fix_step(&g->counter, kind, g->fix.status)) {
        case GPS_GAINED:
            write_report("0");
            cfg_set_gps_fixed(1);
            printf(GREEN "[event_gps:%d] GPS : FIXED" NORMAL "\n", __LINE__);
            break;
        case GPS_LOST:
            write_report("1");
            cfg_set_gps_fixed(0);
            // Lets the next fix period set the clock again.
            g->clock_set = false;
            printf(GREEN "[event_gps:%d] GPS : NO-FIXED" NORMAL "\n", __LINE__);
            // Status must go back to 0 here: with a silent receiver the old positive status would
            // count as a fix again and be declared gained after six more time-outs. The clearing
            // also has to precede send_block, which sends what `block` holds.
            clear_fix(g);
            cfg_set_gps_speed(0);
            // A receiver that fell silent sends no line that would carry the cleared block:
            // without this the headers would keep the last speed and position.
            send_block(g);
            break;
        case GPS_KEEP:
            break;
    }
}

// A stop request ends the wait (its byte stays in the pipe for the cycle's own wait).
void wait_ms(const gps_context* g, int ms) {
    fd_set rfds;
    FD_ZERO(&rfds);
    FD_SET(g->wake[0], &rfds);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    select(g->wake[0] + 1, &rfds, nullptr, nullptr, &tv);
}

// A failed open does not end the thread: it goes on with time-outs, and the port is tried again
// when a reopen is requested.
void* gps_thread(void*) {
    gps_context* g = &g_gps;
    log_thread_start(SRC, "gps_thread");
    gps_open(GPS_DEVICE_PATH);
    clear_fix(g);
    cfg_set_gps_fixed(0);
    // The context outlives the thread, so a restart must drop the counts of the previous run.
    g->counter = gps_fix_counter{};
    g->clock_set = false;

    while (g->run.load()) {
        // Taking and clearing the request in one step means that one made during the reopening is
        // kept for the next cycle. The fix counter is not reset, so a declared fix survives a
        // reopen if the receiver delivers again before the loss count is full.
        if (g->reopen.exchange(false)) {
            gps_close();
            gps_open(GPS_DEVICE_PATH);
            clear_fix(g);
            g->line_len = 0;
        }
        int ms = g->cycle_ms.load();
        gps_cycle_kind kind = GPS_CYCLE_TIMEOUT;
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(g->wake[0], &rfds);
        // A closed port has descriptor -1, which must not go into the set; the wait then covers
        // the wake pipe alone.
        if (g->fd >= 0) FD_SET(g->fd, &rfds);
        struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
        int r = select((g->fd > g->wake[0] ? g->fd : g->wake[0]) + 1, &rfds, nullptr, nullptr, &tv);
        // The byte is left unread; gps_stop_check_thread empties the pipe after the join.
        if (r > 0 && FD_ISSET(g->wake[0], &rfds)) break;
        if (g->fd >= 0) {
            if (r < 0) {
                printf("select: %s\n", strerror(errno));
                // An interrupted wait is neither checked nor counted as a cycle.
                if (errno == EINTR) continue;
                kind = GPS_CYCLE_OTHER;
            } else if (r > 0 && !FD_ISSET(g->fd, &rfds)) {
                printf("%s:%d\n", "gps_thread", __LINE__);
                kind = GPS_CYCLE_OTHER;
            } else if (r > 0) {
                if (gps_read_nmea(g) == READ_HANGUP)
                    wait_ms(g, ms);  // as a time-out, without spinning on the dead line
                else
                    kind = GPS_CYCLE_LINE;
            }
        }
        // Each time-out hands the block on again: a send dropped under the capture lock
        // (the cleared block of a lost fix above all) is made good a cycle later.
        if (kind == GPS_CYCLE_TIMEOUT) send_block(g);
        // Reclassifying the cycle keeps simulated time-outs from counting towards a loss while the
        // simulated status is 2.
        if (kind == GPS_CYCLE_TIMEOUT && cfg_get_debug_gps()) {
            simulate(g);
            kind = GPS_CYCLE_OTHER;
        }
        fix_check(g, kind);
        g->cycles.fetch_add(1);
    }
    printf("[%s:%d] gps_thread() close\n", SRC, __LINE__);
    return nullptr;
}

}  // namespace

// Time-outs count as missing the fix whatever the status says, since a silent receiver leaves its
// last status behind. With a declared fix, ten time-outs return GPS_KEEP and the eleventh
// GPS_LOST; a line with a positive status in between starts the count again at 0. GPS_CYCLE_OTHER
// leaves `no_fix` alone at this first step.
gps_transition gps_fix_step(gps_fix_counter* c, gps_cycle_kind kind, int status) {
    if (kind == GPS_CYCLE_TIMEOUT || (kind == GPS_CYCLE_LINE && status <= 0)) {
        if (c->no_fix < GPS_LOST_CYCLES) ++c->no_fix;
    } else if (kind == GPS_CYCLE_LINE) {
        c->no_fix = 0;
    }
    gps_transition t = GPS_KEEP;
    // Until the fix is declared, a positive status counts in a cycle of whatever kind: five such
    // calls keep the state, the sixth returns GPS_GAINED.
    if (status > 0 && !c->fixed) {
        if (++c->fix >= GPS_FIX_CYCLES) {
            c->fixed = true;
            t = GPS_GAINED;
        }
        c->no_fix = 0;
        return t;
    }
    if (c->no_fix >= GPS_LOST_CYCLES && c->fixed) {
        c->fixed = false;
        t = GPS_LOST;
    }
    // Reached with a declared fix or without a positive status, so five good cycles followed by a
    // bad one start again from 0.
    c->fix = 0;
    return t;
}

// Coordinates keep their sign and the flags repeat it: 1 for zero or above, 0 for south or west.
// The month stays 0-11 as in `struct tm`.
void gps_build_block(const gps_fix& fix, hal_gps_block* b) {
    b->hour = (unsigned char)fix.utc.tm_hour;
    b->minute = (unsigned char)fix.utc.tm_min;
    b->second = (unsigned char)fix.utc.tm_sec;
    b->reserved = 0;
    b->latitude = (float)fix.latitude;
    b->lat_flag = fix.latitude >= 0 ? 1 : 0;
    b->longitude = (float)fix.longitude;
    b->lon_flag = fix.longitude >= 0 ? 1 : 0;
    b->speed = (float)fix.speed;
    b->day = (unsigned char)fix.utc.tm_mday;
    b->month = (unsigned char)fix.utc.tm_mon;
    // Years since 2000: tm_year 125 gives 25, and the 0 of a cleared fix stays 0 instead of
    // wrapping round.
    b->year = fix.utc.tm_year >= 100 ? (unsigned char)(fix.utc.tm_year - 100) : 0;
}

int gps_build_year(void) {
    return nmea_build_year();
}

bool gps_time_plausible(const gps_fix& fix) {
    // The check below uses the parser's limit while callers read this module's constant, so the
    // two must not drift apart.
    static_assert((int)GPS_YEARS_AFTER_BUILD == (int)NMEA_YEARS_AFTER_BUILD, "one span of years");
    return fix.time_valid && nmea_year_plausible(fix.utc.tm_year + 1900);
}

// timegm may normalise its argument, hence the copy. A negative result is passed on without an
// offset so that try_set_clock can recognise it. With an offset of 3600, 12:00 UTC gives the value
// that reads as 13:00.
time_t gps_local_time(const gps_fix& fix, int tz_index) {
    struct tm tm = fix.utc;
    time_t t = timegm(&tm);
    if (t < 0) return t;
    return t + utc_offset_seconds(tz_index);
}

int gps_open(const char* path) {
    gps_context* g = &g_gps;
    printf("%s: opening GPS data source at %s\n", "gps_open", path);
    std::string p = board_path(path);
    // Non-blocking mode is what lets gps_read_nmea stop at the end of the waiting bytes; O_NOCTTY
    // keeps the port from becoming the process's controlling terminal.
    int fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        printf("%s: cannot open %s: %s\n", "gps_open", p.c_str(), strerror(errno));
        g->fd = -1;
        return -1;
    }
    // A source that is not a terminal is accepted and read without any line setup.
    g->is_tty = isatty(fd) && tcgetattr(fd, &g->saved) == 0;
    if (g->is_tty) {
        printf("setting speed B9600, 8 bits, no parity\n");
        struct termios t = g->saved;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CREAD | CLOCAL;
        t.c_iflag = IGNPAR | ICRNL;
        t.c_oflag = 0;
        t.c_lflag = ICANON;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        // No byte on the line edits it: a 0x04 would end a read with 0 (taken for a hang-up),
        // an erase or kill byte would change the text the checksum vouches for.
        t.c_cc[VEOF] = _POSIX_VDISABLE;
        t.c_cc[VERASE] = _POSIX_VDISABLE;
        t.c_cc[VKILL] = _POSIX_VDISABLE;
        // Drops input that was received under the earlier settings.
        tcflush(fd, TCIFLUSH);
        if (tcsetattr(fd, TCSANOW, &t) != 0)
            printf("%s: setting up %s failed: %s\n", "gps_open", p.c_str(), strerror(errno));
    }
    g->fd = fd;
    return fd;
}

// Speed B0 drops the modem control lines; the saved settings then go back with HUPCL added, so
// that the last close hangs up as well. A second call finds -1 and does nothing.
void gps_close(void) {
    gps_context* g = &g_gps;
    if (g->fd < 0) return;
    if (g->is_tty) {
        struct termios t;
        if (tcgetattr(g->fd, &t) == 0) {
            cfsetispeed(&t, B0);
            cfsetospeed(&t, B0);
            tcsetattr(g->fd, TCSANOW, &t);
        }
        struct termios s = g->saved;
        s.c_cflag |= HUPCL;
        tcsetattr(g->fd, TCSANOW, &s);
    }
    ::close(g->fd);
    g->fd = -1;
}

// Sets a flag without waking the thread, so a wait in progress runs to its end first.
int gps_request_reopen(int value) {
    g_gps.reopen.store(true);
    return value;
}

// Copying under the lock keeps a reader from seeing a sentence half applied; one copy per thread
// keeps callers from overwriting each other's.
const gps_fix* gps_get_fix(void) {
    thread_local gps_fix copy;
    std::lock_guard<std::mutex> lock(g_gps.fix_mu);
    copy = g_gps.fix;
    return &copy;
}

// Zero or a negative value restores the default. A wait already begun keeps its old length.
void gps_set_cycle_ms(int ms) {
    g_gps.cycle_ms.store(ms > 0 ? ms : GPS_CYCLE_MS);
}

long gps_cycle_count(void) {
    return g_gps.cycles.load();
}

int create_gps_check_thread(void) {
    gps_context* g = &g_gps;
    // The pipe is made once and reused by later starts. It must be non-blocking, or emptying it in
    // gps_stop_check_thread would hang.
    if (g->wake[0] < 0 && pipe2(g->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        printf("Error. Create GPS Check Thread~!!\n");
        return -1;
    }
    // Has to be set before the thread exists, because the loop tests it on entry.
    g->run.store(true);
    g->cycles.store(0);
    if (pthread_create(&g->thread, nullptr, gps_thread, nullptr) != 0) {
        g->run.store(false);
        printf("Error. Create GPS Check Thread~!!\n");
        return -1;
    }
    g->started = true;
    printf("=========================================\n");
    printf("|        Create GPS Check Thread.       |\n");
    printf("=========================================\n");
    return 0;
}

void gps_stop_check_thread(void) {
    gps_context* g = &g_gps;
    if (!g->started) return;
    g->run.store(false);
    char c = 1;
    if (write(g->wake[1], &c, 1) != 1)
        printf("[event_gps:%d] stop: %s\n", __LINE__, strerror(errno));
    // The port may be closed only after the join, as the thread could still be reading from it.
    pthread_join(g->thread, nullptr);
    // A byte left in the pipe would end the next thread in its first wait.
    while (read(g->wake[0], &c, 1) == 1) {
    }
    g->started = false;
    gps_close();
}
