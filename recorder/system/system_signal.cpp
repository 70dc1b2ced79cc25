/*
 * Catches seven signals and turns the first one into a single shutdown. A termination signal
 * travels as one byte through a pipe to a detached thread, which runs the exit callback in normal
 * context; a fatal signal runs its callback inside the handler. Both routes and the shutdown
 * commands share the flag g_closing, and whoever sets it first owns the shutdown. Callbacks should
 * be stored before signal_init installs the handler.
 */
#include "system/system_signal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const int kSignals[] = {SIGBUS, SIGINT, SIGSEGV, SIGQUIT, SIGABRT, SIGTERM, SIGFPE};

// Atomic because the handler and the signal thread read the callbacks while another thread may
// store them.
std::atomic<signal_exit_fn> g_exit_cb{nullptr};
std::atomic<signal_fatal_fn> g_fatal_cb{nullptr};
std::atomic<int> g_closing{0};
int g_pipe[2] = {-1, -1};
pthread_once_t g_thread_once = PTHREAD_ONCE_INIT;

const char* signal_line(int sig) {
    switch (sig) {
        case SIGINT:
            return "sig_handler : SIGINT \n";
        case SIGQUIT:
            return "sig_handler : SIGQUIT\n";
        case SIGABRT:
            return "sig_handler : SIGABRT\n";
        case SIGBUS:
            return "sig_handler : SIGBUS \n";
        case SIGFPE:
            return "sig_handler : SIGFPE\n";
        case SIGSEGV:
            return "sig_handler : SIGSEGV\n";
        case SIGTERM:
            return "sig_handler : SIGTERM\n";
    }
    return "sig_handler : ?\n";
}

bool is_fatal(int sig) {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGABRT;
}

void write_banner(int sig) {
    signal_safe_write(
        "\033[1;31m\n\n START : sig_handler =============================================\n");
    signal_safe_write(signal_line(sig));
    signal_safe_write(" END : sig_handler =============================================\n\n\33[0m");
}

void sig_handler(int sig) {
    // The interrupted code may be about to read errno, so it is put back before returning.
    int saved = errno;
    bool first = signal_claim_shutdown() == 1;
    if (is_fatal(sig)) {
        write_banner(sig);
        if (!first) {
            // A fault while a shutdown already runs: that shutdown cannot be trusted to end.
            signal_safe_write("[SYSTEM] fault during shutdown\n");
            _exit(0);
        }
        signal_fatal_fn fn = g_fatal_cb.load();
        if (fn) fn(sig);
        _exit(0);
    }
    if (first) {
        // Signal numbers fit in a byte; SIGTERM, for example, travels as 15.
        unsigned char b = (unsigned char)sig;
        // With no pipe or a failed write nobody would run the exit callback, so the process ends
        // here.
        if (g_pipe[1] < 0 || write(g_pipe[1], &b, 1) != 1) {
            write_banner(sig);
            _exit(0);
        }
    }
    errno = saved;
}

void* signal_thread(void*) {
    for (;;) {
        unsigned char b = 0;
        ssize_t n = read(g_pipe[0], &b, 1);
        if (n == 1) {
            // The banner bypasses stdio, so buffered text is flushed first to keep the output in
            // order.
            fflush(stdout);
            write_banner(b);
            signal_exit_fn fn = g_exit_cb.load();
            if (fn) fn();
            _exit(0);
        }
        if (n < 0 && errno == EINTR) continue;
        return nullptr;
    }
}

void start_thread() {
    // Close-on-exec keeps the pipe out of the programs that shell commands start.
    if (pipe2(g_pipe, O_CLOEXEC) != 0) {
        perror("signal pipe");
        return;
    }
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&t, &attr, signal_thread, nullptr) != 0) {
        perror("signal thread");
        close(g_pipe[0]);
        close(g_pipe[1]);
        // The value -1 sends a later termination signal to the handler's direct exit.
        g_pipe[0] = g_pipe[1] = -1;
    }
    pthread_attr_destroy(&attr);
}

}  // namespace

void signal_safe_write(const char* text) {
    size_t len = strlen(text);
    // write may take part of the text, so the loop goes on from where it stopped.
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, text, len);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        text += n;
        len -= (size_t)n;
    }
}

int signal_claim_shutdown(void) {
    // The exchange reads and sets in one step, so two simultaneous callers cannot both get 1.
    return g_closing.exchange(1) == 0 ? 1 : 0;
}

int signal_set_exit_callback(signal_exit_fn fn) {
    g_exit_cb = fn;
    signal_init();
    return 1;
}

void signal_set_fatal_callback(signal_fatal_fn fn) {
    g_fatal_cb = fn;
}

void signal_init(void) {
    pthread_once(&g_thread_once, start_thread);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sig_handler;
    sigemptyset(&sa.sa_mask);
    // Blocking all seven keeps one handler from interrupting another on the same thread.
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = 0;
    for (int s : kSignals) sigaction(s, &sa, nullptr);
}

void signal_reset(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, nullptr);
}
