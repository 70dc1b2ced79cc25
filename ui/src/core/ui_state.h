// The UI's process-wide state words: plain words shared by SysCtrl and the screens, each with
// one writer. One name per word (the other name the documents use is in its comment).
#pragma once

#include <atomic>
#include <cstdint>

// 1: dialogs from share/silver_script/, images from share/silver_images/. Set once by
// SysCtrl's constructor when the tiny-storage copy of lcd_boot is 4.
extern std::atomic<int32_t> silverTheme;
// Ignition on (also called ignitionOn).
extern std::atomic<int32_t> accState;
// The rear camera module's LED may be driven (also called rearCameraActive).
extern std::atomic<int32_t> rearLedActive;
// The display is off for heat (also called lcdOffForHeat): theme prompts play with the
// sound setting off.
extern std::atomic<int32_t> lcdHeatOff;
// The debug switch: a 5 s display time-out.
extern std::atomic<int32_t> debugIntegrate;
