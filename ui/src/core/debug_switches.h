// debug.xml on the card: service switches read once at boot into plain values, which SysCtrl
// copies into its state words.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

constexpr const char* DEBUG_XML_PATH = "/mnt/SD0/Configs/debug.xml";

struct DebugConfig {
    int32_t temperature = 0, nodelete = 0, highTempNoCheck = 0, tempCheckTimeSet = 250;
    int32_t versionDebug = 0, debugGensor = 0, debugChangeMode = 0, debugChangeModeTime = 120;
    int32_t debugChangeRec = 0, debugChangeRecTime = 120, debugGps = 0, debugParkingSet = 0;
    int32_t debugVoltage = 0, debugFFAT = 0, debugLDWS = 0, resetTouch = 0;
    int32_t debugTemperature = 0, debugIntegrate = 0, debugFocus = 0, debugDumpCount = 0;
    int32_t debugWatchDog = 0;
};

// The switches in force, read once at boot (loadDebugConfig); all off until then.
extern DebugConfig debugConfig;

// Bounds of the number keys: the divisor keeps the power rules at 1 to 20 samples, the timer
// periods stay between 1 s and a day (0 would make a 0 ms timer).
constexpr int32_t TEMP_CHECK_MIN = 250, TEMP_CHECK_MAX = 5000;
constexpr int32_t DEBUG_PERIOD_MIN = 1, DEBUG_PERIOD_MAX = 86400;

// Applies one key (unknown keys are ignored). `countKdump` counts the card's "kdump" entries.
void setDebugFunc(DebugConfig& cfg, const std::string& name, const std::string& value,
                  const std::function<int()>& countKdump);

// Reads the file at `path` (a host path) into `cfg`; false when it is missing or unparsable.
bool loadDebugConfigFile(const std::string& path, DebugConfig& cfg,
                         const std::function<int()>& countKdump);
