// What the system controller calls before it exists in this tree. Two groups, one file:
//  - the microcontroller link, the power and ignition rules, the SD-card checks at boot and
//    the debug-switch reader, which come later: log-only stubs;
//  - services of the core built beside this (popups, prompt player, log files, device
//    utilities, the rear-camera link, the screen base's device functions): log-only
//    stand-ins under the names those services declare, removed when they arrive.
#pragma once

#include <string>

// --- microcontroller link ------------------------------------------------------------------
// The link's poll loop (SysCtrl's thread); the stub returns at once.
void micomLinkMain();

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

// --- services of the core ------------------------------------------------------------------
void loggerStart();
void loggerWrite(const char* tag, const char* text);
void audioPlayerStart();
void audioPlayerSetVolume(int index);
bool setSpeakerVolume(int index);
// Shows a message popup for `seconds` (dialog file under the theme's script folder).
void popupShowMessage(const std::string& file, int seconds);
void popupSetSilverTheme(bool on);
void initFrontCamera();
int rearCameraApplyBrightness(int bright, int shade, int sharp);
int isRearCameraDetected();
int isGpsDetected();
int isNaviDetected();
int setupFatRegions();
int queryKeepRegionSize();
void connectDisplayTimer();
void connectLcdRefreshTimer();
void setDispatching(bool flag);
void setGpsPower(bool on);
void setBacklight(bool on);
void setMicMute(int mute);
// Rear-camera module link.
void rcamBootInit();
void rcamPowerStamp();
void rcam_UpdateWaiting();
void rcamWriteInitTable();
void rcamSerialWrite(int command, int address, int value);
