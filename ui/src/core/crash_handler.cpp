/*
 * Turns a fatal or terminating signal into a printed backtrace and a reboot of the board.
 * setSignalHandlers prepares in advance what the handler needs: the serial port's path, a
 * warmed-up unwinder, a pipe with a thread waiting on it, and a separate stack. In a crash
 * sigHandler prints the stack and writes one byte to the pipe, and rebootThread then runs the
 * configured reboot outside signal context. If that hangs, for example on a lock the crashed
 * thread holds, the handler sends the reset frame itself after backstopSeconds. setCrashConfig has
 * to come first, since the port's path is resolved in setSignalHandlers.
 */
#include "core/crash_handler.h"

#define UNW_LOCAL_ONLY
#include <fcntl.h>
#include <libunwind.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "audio_play.h"
#include "board_contract.h"
#include "core/device_utils.h"
#include "core/power_ctrl.h"
#include "core/rcam_link.h"
#include "core/sys_ctrl.h"
#include "core/sys_pending.h"
#include "ui_env.h"
#include "ui_log.h"

const unsigned char kMicomResetFrame[4] = {0x32, 0x02, 0x00, 0x34};

namespace {

void defaultReboot() {
    // The direct request needs the system controller, so a crash before it exists relies on the
    // command alone, repeated each second.
    if (sysCtrl) requestDirectReboot();
    for (;;) {
        uiEnv().run_shell(uiPath("/sbin/reboot"));
        uiEnv().sleep_ms(1000);
    }
}

CrashConfig g_config{defaultReboot, zr::board_contract::kMicomPort, 30};
// Made before any crash: the handler may not allocate.
char g_uartPath[512];
// -1 marks the pipe as not made yet; setSignalHandlers tests it, so a second call starts no second
// thread.
int g_pipe[2] = {-1, -1};
std::atomic<int> g_crashing{0};

void put(const char* s) {
    // write may be called in a signal handler, while stdio could wait for a lock the interrupted
    // code holds.
    ssize_t r = write(STDERR_FILENO, s, strlen(s));
    (void)r;
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT \n";
        case SIGQUIT:
            return "SIGQUIT\n";
        case SIGABRT:
            return "SIGABRT\n";
        case SIGBUS:
            return "SIGBUS \n";
        case SIGSEGV:
            return "SIGSEGV\n";
        case SIGTERM:
            return "SIGTERM\n";
        default:
            return nullptr;
    }
}

// Text built by hand: the printf family is not safe inside a signal handler.
struct Line {
    char text[640];
    size_t len = 0;
    void add(const char* s, size_t max = ~size_t(0)) {
        // Text that does not fit is cut off: len stops at 639, so no append can run past the
        // buffer.
        for (; *s && max > 0 && len < sizeof text - 1; s++, max--) text[len++] = *s;
    }
    void pad(size_t to) {
        while (len < to && len < sizeof text - 1) text[len++] = ' ';
    }
    // At least `width` hexadecimal digits, as "%0*lx".
    void hex(unsigned long v, int width = 1) {
        // Digits come out lowest first and are copied backwards: 0x1a with width 4 is stored as a,
        // 1, 0, 0 and printed as 001a. The do loop gives a value of 0 its one digit.
        char d[2 * sizeof v];
        int n = 0;
        do d[n++] = "0123456789abcdef"[v & 15];
        while ((v >>= 4) != 0);
        while (n < width && n < int(sizeof d)) d[n++] = '0';
        while (n > 0 && len < sizeof text - 1) text[len++] = d[--n];
    }
    void dec(long v) {
        if (v < 0) {
            add("-");
            v = -v;
        }
        char d[24];
        int n = 0;
        do d[n++] = char('0' + v % 10);
        while ((v /= 10) != 0);
        while (n > 0 && len < sizeof text - 1) text[len++] = d[--n];
    }
    void out(int fd) {
        ssize_t r = write(fd, text, len);
        (void)r;
        // Emptied here so that the next frame can use the same buffer.
        len = 0;
    }
};

// The crashed thread's stack, one "%08lx %-32s (sp=%08lx)" line a frame on standard output.
void doBacktrace() {
    put("\33[22;35m[do_backtrace] \tZentrova explicit backtrace:\n\r\n\33[0m");
    unw_context_t context;
    unw_cursor_t cursor;
    // The walk starts in this function, so the handler's own frames are printed before those of
    // the interrupted code.
    unw_getcontext(&context);
    if (unw_init_local(&cursor, &context) != 0) put("unw_init_local failed!\n");
    Line line;
    // The limit ends the walk on a damaged stack whose frames lead round in a circle.
    for (int frames = 0; frames < 128; frames++) {
        unw_word_t ip = 0, sp = 0, offset = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &ip);
        unw_get_reg(&cursor, UNW_REG_SP, &sp);
        char name[256];
        line.hex(ip, 8);
        line.add(" ");
        size_t field = line.len;
        if (unw_get_proc_name(&cursor, name, sizeof name, &offset) == 0) {
            line.add("<");
            line.add(name, 510 - 3 - 18);
            if (offset) {
                line.add("+0x");
                line.hex(offset);
            }
            line.add(">");
        }
        // Pads the name column to 32 characters: "<main+0x1c>" has 11 and gets 21 spaces. A longer
        // name gets none and moves the rest to the right.
        line.pad(field + 32);
        line.add(" (sp=");
        line.hex(sp, 8);
        line.add(")\n");
        line.out(STDOUT_FILENO);
        unw_proc_info_t info;
        unw_get_proc_info(&cursor, &info);
        int step = unw_step(&cursor);
        // unw_step returns a positive value for a further frame, 0 at the outermost one and a
        // negative one for an error; the last two end the walk.
        if (step < 0) {
            line.add("FAILURE: unw_step() returned ");
            line.dec(step);
            line.add(" for ip=");
            line.hex(ip);
            line.add("\n");
            line.out(STDOUT_FILENO);
        }
        if (step <= 0) break;
    }
}

void sleepSeconds(int s) {
    struct timespec ts {
        s, 0
    };
    // nanosleep writes the time left back into ts, so an interrupted wait goes on instead of
    // starting over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void sigHandler(int sig) {
    // A second fault (another thread, or the reboot path itself) only waits for the first.
    if (g_crashing.exchange(1)) {
        for (;;) pause();
    }
    if (const char* n = signalName(sig)) {
        put("\33[22;32m");
        put(n);
        put("\33[0m");
    }
    doBacktrace();
    put("\33[22;35m[sig_handler] Reboot\r\n\33[0m");
    // rebootThread does not look at the value; the arrival of a byte is the message.
    char b = static_cast<char>(sig);
    ssize_t r = write(g_pipe[1], &b, 1);
    (void)r;
    sleepSeconds(g_config.backstopSeconds);
    // The reboot did not happen: reset the board through the microcontroller directly.
    put("\33[22;35m[sig_handler] RESET TX\r\n\33[0m");
    int fd = open(g_uartPath, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        r = write(fd, kMicomResetFrame, sizeof kMicomResetFrame);
        close(fd);
    }
    // The handler must not return: after a SIGSEGV the faulting instruction would run again.
    for (;;) pause();
}

void* rebootThread(void*) {
    char b;
    while (read(g_pipe[0], &b, 1) != 1) {
        // An interrupted read is tried again. Another error ends the thread, and the reset through
        // the serial port remains.
        if (errno != EINTR) return nullptr;
    }
    g_config.reboot();
    return nullptr;
}

}  // namespace

void setCrashConfig(const CrashConfig& config) {
    g_config = config;
}

void setSignalHandlers() {
    std::string uart = uiPath(g_config.resetUart);
    // The buffer is static and so starts zeroed; copying at most 511 bytes leaves its last byte as
    // the terminator.
    strncpy(g_uartPath, uart.c_str(), sizeof g_uartPath - 1);
    // The first walk sets up the unwinder's caches, which allocates: never inside a crash.
    {
        unw_context_t context;
        unw_cursor_t cursor;
        unw_getcontext(&context);
        if (unw_init_local(&cursor, &context) == 0) {
            char name[64];
            unw_word_t offset;
            unw_get_proc_name(&cursor, name, sizeof name, &offset);
            // Goes through the whole stack, so that the unwinder also sees the callers' frames
            // now.
            while (unw_step(&cursor) > 0) {
            }
        }
    }
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC) == 0) {
        pthread_t t;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nobody joins this thread, so it is detached.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_create(&t, &attr, rebootThread, nullptr);
        pthread_attr_destroy(&attr);
    }
    // The stack overflows of the main thread still reach the handler.
    static char altStack[64 * 1024];
    // sigaltstack holds for the calling thread, so this function has to run on the main thread for
    // the line above to be true. The buffer is static because it must outlive the call.
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = sigHandler;
    sa.sa_flags = SA_ONSTACK;
    // Blocks the other signals on this thread while the handler runs, so a SIGTERM cannot cut into
    // the backtrace.
    sigfillset(&sa.sa_mask);
    for (int sig : {SIGBUS, SIGINT, SIGSEGV, SIGQUIT, SIGABRT, SIGTERM})
        sigaction(sig, &sa, nullptr);
}
