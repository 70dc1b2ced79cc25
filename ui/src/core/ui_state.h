// The UI's process-wide state words: plain words shared by SysCtrl and the screens, each with
// one writer. One name per word (the other name the documents use is in its comment).
#pragma once

#include <atomic>
#include <cstdint>

// 1: dialogs from share/silver_script/, images from share/silver_images/. Set once by
// SysCtrl's constructor when the tiny-storage copy of lcd_boot is 4.
extern std::atomic<int32_t> silverTheme;
