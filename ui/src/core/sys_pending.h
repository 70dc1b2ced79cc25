// What the system controller calls before it exists in this tree:
//  - adapters from the controller's calls onto the core's services (popups, prompt player,
//    log files, the screen base's device functions, the rear-camera link).
#pragma once

#include <string>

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
