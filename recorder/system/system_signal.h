// Routing of the recorder's fatal and termination signals to its shutdown path.
//
// SIGINT, SIGTERM and SIGQUIT are handed to a normal thread, which prints the signal banner and
// runs the exit callback there (it may lock, print and send as usual). SIGSEGV, SIGBUS, SIGFPE
// and SIGABRT mean the faulting thread cannot go on: the handler does only async-signal-safe
// work, through the fatal callback. Each handler blocks all seven signals while it runs, and
// only the first signal starts a shutdown.
#pragma once

typedef void (*signal_exit_fn)(void);
typedef void (*signal_fatal_fn)(int sig);

// Stores the exit callback and installs the handler. 1.
int signal_set_exit_callback(signal_exit_fn fn);
// Async-signal-safe close for fatal signals; must end the process with _exit.
void signal_set_fatal_callback(signal_fatal_fn fn);
// Installs the handler for the seven signals (starts the signal thread once).
void signal_init(void);
// Restores the default action of the seven signals.
void signal_reset(void);
// Claims the one shutdown of the process: 1 for the first caller, 0 when a shutdown (from a
// command or a signal) already runs. A termination signal after the claim is ignored.
int signal_claim_shutdown(void);
// Writes text with write(2): for signal context.
void signal_safe_write(const char* text);
