/*
 * Gives the state words shared by SysCtrl and the screens their storage and start values. Each
 * word is atomic by itself, so a reader that loads two of them can see one before and the other
 * after a related change.
 */
#include "core/ui_state.h"

std::atomic<int32_t> silverTheme{0};

std::atomic<double> shownVoltage{0};
std::atomic<double> boardTemperature{0};
std::atomic<int32_t> lcdHeatOff{0};
std::atomic<int32_t> accState{1};
std::atomic<int32_t> is24Volt{0};
std::atomic<int32_t> manualEventToggle{0};
std::atomic<int32_t> recordingActive{0};
std::atomic<int32_t> recorderStopFlag{0};
std::atomic<int32_t> rearLedActive{1};
std::atomic<int32_t> recordMode{1};
std::atomic<int32_t> gpsConnected{0};
std::atomic<int32_t> naviDetected{0};
std::atomic<int32_t> voltageOutOfRange{0};
std::atomic<int32_t> accHigh{1};
// No value sent yet: the first alpha always goes out.
std::atomic<uint8_t> alphaCache{0xFF};
std::atomic<int32_t> debugAcc{0};
std::atomic<int32_t> recorderSpeed{0};
std::atomic<int32_t> liveStartPending{1};
std::atomic<int32_t> jackTimerRunning{0};
std::atomic<int32_t> keepRegionSize{0};
std::atomic<int32_t> accChangePending{0};
std::atomic<int32_t> modeChangeBusy{0};
std::atomic<int32_t> recorderPid{0};
// Stays null until the segment is attached, so a reader has to allow for null.
std::atomic<lanefind_shm*> laneRecordShm{nullptr};
DebugSwitches debugSwitches;
std::atomic<int32_t> debugIntegrate{0};
