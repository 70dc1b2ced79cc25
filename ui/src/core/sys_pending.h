// What the system controller calls before it exists in this tree. Two groups, one file:
//  - the SD-card checks at boot and the debug-switch reader, which come later: log-only
//    stubs;
//  - adapters from the controller's calls onto the core's services (popups, prompt player,
//    log files, the screen base's device functions, the rear-camera link).
#pragma once

#include <string>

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
