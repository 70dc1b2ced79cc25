// The decisions of the power and ignition policy, apart from what they set off: the ignition
// debounce, the low-voltage count, the temperature steps and the settings' tables. Plain state
// and numbers in, a verdict out, so each rule can be driven sample by sample.
#pragma once

#include <cstdint>

// Samples that confirm an ignition change, and checks that trip the low-voltage cut-off; with
// the debug switch `temperature` both become 5000 / tempCheckTimeSet.
int accSamplesNeeded(bool debugTemperature, int tempCheckTimeSet);
int voltChecksNeeded(bool debugTemperature, int tempCheckTimeSet);

// The cut-off threshold of a `voltage` level, a single-precision value as the board has it
// (11.6 is 11.600000381..., 12.2 is 12.199999809...). Levels outside 0..4 count as 4.
float voltCutThreshold(bool system24Volt, int level);
// True when the shown voltage says a 24-V system.
bool is24VoltSystem(double shownVoltage);

// The parking limit of the `time` setting in milliseconds; 0 for no limit (4, or a damaged
// value).
int64_t parkingLimitMs(int timeSetting);

// Display-off and power-off temperatures of the settings; a damaged index takes the default
// (the first entry), never a limit of 0.
int lcdOffTemperature(int lcdTemperature);
int powerOffTemperature(int sysTemperature);

// The ignition debounce: a change counts once `needed` samples more than 950 ms apart all
// differ from the confirmed state.
struct AccDebounce {
    unsigned int lastSampleMs = 0;  // on the wrapping millisecond clock
    int count = 0;
    // One check: true when `acc` is now confirmed as the new ignition state.
    bool sample(bool acc, bool confirmed, unsigned int nowMs, int needed);
};

// The low-voltage count: a reading below the threshold counts, one above resets the count
// only when the two before it were above as well.
struct VoltCut {
    int count = 0;
    uint8_t above[2] = {0, 0};
    int pos = 0;
    // One check against `threshold`: true when the cut-off trips (more than `needed`).
    bool check(double shown, float threshold, int needed);
};

enum class TempStep { None, LcdOn, LcdOff, PowerOff };
// What one temperature check does, given the display's heat state and whether it records.
TempStep temperatureStep(double celsius, int lcdLimit, int powerLimit, bool lcdHeatOff,
                         bool recording);
