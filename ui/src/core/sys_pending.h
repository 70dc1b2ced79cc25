// What the system controller calls before it exists in this tree. Two groups, one file:
//  - the power and ignition rules, the SD-card checks at boot and
//    the debug-switch reader, which come later: log-only stubs;
//  - adapters from the controller's calls onto the core's services (popups, prompt player,
//    log files, the screen base's device functions, the rear-camera link).
#pragma once

#include <string>

#include "core/micom_link.h"

// --- what the microcontroller link hands to the power rules --------------------------------
// Supply present or not (every status frame).
void m3JackCallback(bool present);
// The power key, pressed with the supply present.
void m3PowerKeyCallback();
// One ignition sample for the debounce.
void powerCheckSample(bool accOn);

// --- power and ignition rules --------------------------------------------------------------
// Reboots the board at once; never returns. The stub clears SysCtrl's shutdown word, runs
// the board's reboot and waits for it.
[[noreturn]] void requestDirectReboot();
// The ordered power-down (the recorder closes, the board powers off).
void requestShutDown();
// The final power-off sequence after the recorder closed.
void powerOffAfterRecorderClose();
// Starts the parking battery time limit.
void chkBatteryTimerStart();
void stopBatteryTimer();

// --- SD-card checks at boot ----------------------------------------------------------------
void checkMemoryCardBootSys();

// --- debug switches ------------------------------------------------------------------------
void loadDebugConfig();

// --- adapters onto the core's services ----------------------------------------------------
// The event log and the prompt player, built once (core_services.h).
void loggerStart();
void loggerWrite(const char* tag, const char* text);
void audioPlayerStart();
void audioPlayerSetVolume(int index);
// Shows a message popup for `seconds`, by its dialog file.
void popupShowMessage(const std::string& file, int seconds);
void popupSetSilverTheme(bool on);
void setGpsPower(bool on);
void setBacklight(bool on);
void setMicMute(int mute);
void rcamPowerStamp();
