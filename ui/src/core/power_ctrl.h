// The power and ignition policy of the system controller: what it does with the
// microcontroller's reports (ignition, supply, power key, voltage, temperature) and the
// ordered power-downs. The decisions themselves are in power_rules.h.
//
// Threads: the link's hooks run on SysCtrl's thread, the checks on powerCheckTimer's, the
// battery and supply-loss time-outs on their timers'. A path that starts a power-down never
// returns to its caller: it ends in the power-off or the reset loop.
#pragma once

#include <cstdint>

// --- what the microcontroller link hands over ----------------------------------------------
// Supply present or not (every status frame).
void m3JackCallback(bool present);
// The power key, pressed with the supply present.
void m3PowerKeyCallback();
// One ignition sample: the checks run on the power-check timer unless they run already.
void powerCheckSample(bool accOn);

// --- the checks ------------------------------------------------------------------------------
void onPowerCheckTimer();
void checkAccChange(int acc);
void checkVoltageCut(int acc);
void checkTemperature();

// --- the parking limit and the supply-loss timer --------------------------------------------
void chkBatteryTimerStart();
void stopBatteryTimer();
// The limit the battery timer runs with, in ms; 0 when it is stopped.
int64_t batteryTimerMs();
void batteryCutTimeTimeOut();
void jackTimeOut();

// --- power-downs ---------------------------------------------------------------------------
// Screens, recorder, file system, then the microcontroller's power-off.
[[noreturn]] void requestShutDown();
// The reset path: file system, then the microcontroller's reset and the reboot.
[[noreturn]] void requestDirectReboot();
// The final power-off after the recorder closed (SysCtrl's shutdown event).
[[noreturn]] void runShutDownSequence();

// The microcontroller's reset and power-off frames (the link may still be opening its UART at
// boot: up to 2 s are given to it).
void serial_m3reset();
void serial_m3poweroff();

// The recorder gives an open event file up to 15 s to take its last frames before it closes
// it (its flush time-out); the UI waits that long, with a margin for the rest of its close,
// before it syncs and unmounts the card under it.
constexpr unsigned int RECORDER_FLUSH_MS = 15000;
constexpr unsigned int RECORDER_CLOSE_WAIT_MS = RECORDER_FLUSH_MS + 5000;
// Waits until no recorder runs, at most `boundMs`; true when it has gone.
bool waitRecorderClosed(unsigned int boundMs);

// Forgets the policy's own state and stops its timers (tests).
void resetPowerPolicy();
