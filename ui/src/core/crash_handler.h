// The UI's crash handler: a fatal signal prints its name and the stack, then reboots the
// board. Inside the signal only async-signal-safe work runs (the crash may have happened in
// malloc or under a UI lock): the reboot itself is handed to a thread that waits for it, and
// when that reboot has not happened after a bounded time the handler writes the
// microcontroller's reset frame to its UART itself.
#pragma once

// Installs the handlers for SIGBUS, SIGINT, SIGSEGV, SIGQUIT, SIGABRT and SIGTERM and starts
// the reboot thread.
void setSignalHandlers();

// What the reboot thread runs (default: SysCtrl's direct reboot, or the board's reboot every
// second before SysCtrl exists), the UART that takes the reset frame and how long the
// handler waits before it sends it. Tests replace them before setSignalHandlers.
struct CrashConfig {
    void (*reboot)();
    const char* resetUart;  // board path; default the microcontroller's UART
    int backstopSeconds;    // default 30
};
void setCrashConfig(const CrashConfig& config);

// The microcontroller's reset frame (id, command, argument, checksum).
extern const unsigned char kMicomResetFrame[4];
