// The UI's process-wide state words: plain words shared by SysCtrl and the screens, each with
// one writer. One name per word (the other name the documents use is in its comment).
#pragma once

#include <atomic>
#include <cstdint>

// 1: dialogs from share/silver_script/, images from share/silver_images/. Set once by
// SysCtrl's constructor when the tiny-storage copy of lcd_boot is 4.
extern std::atomic<int32_t> silverTheme;

// --- words of the settings hub and the live screen's return --------------------------------
// 1 from a hub action until the screen it opened (or the hub itself) is shown: the hub passes
// touches on meanwhile.
extern std::atomic<int32_t> hubActionPending;
// hubReturnPending and timeoutStage: with the live screen's words below.

// --- words of the system controller (all start at 0 unless given) --------------------------
extern std::atomic<double> shownVoltage;      // also called batteryVoltage
extern std::atomic<double> boardTemperature;  // also called micomTemperature
extern std::atomic<int32_t> lcdHeatOff;       // also called lcdOffForHeat
extern std::atomic<int32_t> accState;         // also called ignitionOn; 1 at start
extern std::atomic<int32_t> is24Volt;         // also called battery24V
extern std::atomic<int32_t> manualEventToggle;
extern std::atomic<int32_t> recordingActive;   // also called recorderReady
extern std::atomic<int32_t> recorderStopFlag;  // the UI stopped the recorder itself
extern std::atomic<int32_t> rearLedActive;     // also called rearCameraActive; 1 at start
extern std::atomic<int32_t> recordMode;        // also called driveMode; 1 driving, 2 parking
extern std::atomic<int32_t> gpsConnected;
extern std::atomic<int32_t> naviDetected;
extern std::atomic<int32_t> voltageOutOfRange;
extern std::atomic<int32_t> accHigh;     // also called parkingEnded; 1 at start
extern std::atomic<uint8_t> alphaCache;  // last value sent with the display alpha code
extern std::atomic<int32_t> debugAcc;
extern std::atomic<int32_t> recorderSpeed;     // also called gpsSpeed
extern std::atomic<int32_t> liveStartPending;  // also called modeChanging; 1 at start
extern std::atomic<int32_t> jackTimerRunning;  // the supply-loss timer runs
extern std::atomic<int32_t> keepRegionSize;    // also called keepRegionClusters
extern std::atomic<int32_t> accChangePending;  // also called ignitionChangePending
extern std::atomic<int32_t> modeChangeBusy;    // also called ignitionHold
// --- words of the live screen and the mode controller ---------------------------------------
extern std::atomic<int32_t> timeoutStage;  // 0, 1, 2: the live screen's time-out stage; 1 at start
extern std::atomic<int32_t> liveVisible;   // the live window is shown
extern std::atomic<int32_t> recButtonState;   // rec button: 0 ready, 1 event requested; 1 at start
extern std::atomic<int32_t> gpsFixAnnounced;  // the first-GPS popup was shown
extern std::atomic<int32_t> tvOutActive;      // the picture goes to the CVBS output
extern std::atomic<int32_t> cameraSettingChanged;  // a camera screen changed a frame rate
// 1 from the hub's `live` button until the mode controller ends its next event.
extern std::atomic<int32_t> hubReturnPending;

// The lane record's segment (key 1588, the lanefind_shm attachment), attached by SysCtrl's
// start-up before the recorder starts; null until then. Read it with lane_record_read.
struct lanefind_shm;
extern std::atomic<lanefind_shm*> laneRecordShm;
// The running recorder's pid; 0 when none.
extern std::atomic<int32_t> recorderPid;

// Debug switches of debug.xml (read by a later reader; defaults until then).
struct DebugSwitches {
    std::atomic<int32_t> debugGensor{0}, debugGps{0}, debugFocus{0}, resetTouch{0},
        debugWatchDog{0}, tempCheckTimeSet{250}, debugChangeModeTime{120}, debugChangeRecTime{120};
};
extern DebugSwitches debugSwitches;
// The debug switch: a 5 s display time-out.
extern std::atomic<int32_t> debugIntegrate;
