// Start-up and shutdown of the recorder.
#pragma once

#include <cstddef>

// The recorder-running flag (system_is_running: 1 from the start, 0 once a shutdown path runs).
#include "system/system_util.h"

void SystemPrintBanner(void);
// Writes the recorder's version text ("2.3.3/140313", 16 bytes with its NUL) into `buffer` and
// prints it. 0, or -1 for a null buffer.
int firmware_version_string(char* buffer);
// Kernel writeback tunables, then a 10 ms pause. 1.
int SystemSetVmTunables(void);
// Recorder-wide initialisation, settings handshake, drivers, camera choice. 1.
int SystemInit(int argc, char** argv);
// Links the calls of lower modules into the ones above them (the record manager's state into the
// frame queue, the event sources and the disk manager; the motion detector's start into the
// encoder). SystemEarlyInit and SystemInit call it; a program that runs modules without them
// (the power-cut rig) links what it uses itself.
void SystemLinkModules(void);
// The start of main before SystemInit: VM settings of the first moment and the handlers.
void SystemEarlyInit(void);
// main's steps after SystemInit, up to the command loop (which does not return).
[[noreturn]] void SystemRun(void);

// Close command (202 passes mode 2). Ends the process with status 0.
[[noreturn]] void SystemClose(int mode);
// Power-off command (201 passes mode 2): also rear camera off and code 2012 to the UI.
[[noreturn]] void SystemPowerOff(int mode);
// Close after SIGINT, SIGTERM or SIGQUIT (runs on the signal thread).
[[noreturn]] void SystemSignalExit(void);
// Close after a fault, from the signal handler: async-signal-safe work only.
[[noreturn]] void SystemSignalFatal(int sig);
