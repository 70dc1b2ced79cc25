/*
 * Turns samples and settings into verdicts for the power policy. The table functions map a
 * settings index to a threshold, limit or count, in the form the two check methods and
 * temperatureStep() take as arguments. AccDebounce and VoltCut keep state between calls, so one
 * object must see its samples in order; temperatureStep() works from its arguments alone.
 */
#include "core/power_rules.h"

#include "mms.h"

namespace {
constexpr unsigned int kAccSampleGapMs = 950;
constexpr float kCut12[] = {11.6f, 11.8f, 12.0f, 12.2f, 13.5f};
constexpr float kCut24[] = {23.2f, 23.6f, 24.0f, 24.4f, 28.0f};
constexpr int kParkingHours[] = {6, 12, 48, 60};
constexpr int kLcdOff[] = {70, 75, 80};
constexpr int kPowerOff[] = {90, 95, 1000};

// Whole-number division: 1000 gives 5 and 1500 gives 3; zero or a negative setting gives 0 instead
// of a division by zero.
int debugCount(int tempCheckTimeSet) {
    return tempCheckTimeSet > 0 ? 5000 / tempCheckTimeSet : 0;
}
}  // namespace

int accSamplesNeeded(bool debugTemperature, int tempCheckTimeSet) {
    return debugTemperature ? debugCount(tempCheckTimeSet) : 3;
}

int voltChecksNeeded(bool debugTemperature, int tempCheckTimeSet) {
    return debugTemperature ? debugCount(tempCheckTimeSet) : 60;
}

float voltCutThreshold(bool system24Volt, int level) {
    if (level < 0 || level > 4) level = 4;
    return system24Volt ? kCut24[level] : kCut12[level];
}

bool is24VoltSystem(double shownVoltage) {
    return shownVoltage > 19.0;
}

int64_t parkingLimitMs(int timeSetting) {
    if (timeSetting < 0 || timeSetting > 3) return 0;
    return int64_t(kParkingHours[timeSetting]) * 3600000;
}

int lcdOffTemperature(int lcdTemperature) {
    return kLcdOff[lcdTemperature >= 0 && lcdTemperature <= 2 ? lcdTemperature : 0];
}

int powerOffTemperature(int sysTemperature) {
    return kPowerOff[sysTemperature >= 0 && sysTemperature <= 2 ? sysTemperature : 0];
}

bool AccDebounce::sample(bool acc, bool confirmed, unsigned int nowMs, int needed) {
    if (getMDiff(lastSampleMs, nowMs) > kAccSampleGapMs) {
        // One matching sample clears the count, so the differing ones must be consecutive.
        count = acc == confirmed ? 0 : count + 1;
        lastSampleMs = nowMs;
    }
    if (count < needed) return false;
    count = 0;
    return true;
}

bool VoltCut::check(double shown, float threshold, int needed) {
    const double t = threshold;  // compared in double precision
    if (shown < t)
        count++;
    else if (above[0] && above[1])
        count = 0;
    else
        count++;
    const bool trip = count > needed;
    // Stored after the decision, so the test above sees the two previous readings; one equal to
    // the threshold is stored as not above.
    above[pos] = shown > t;
    pos ^= 1;
    return trip;
}

TempStep temperatureStep(double celsius, int lcdLimit, int powerLimit, bool lcdHeatOff,
                         bool recording) {
    // With a limit of 70 the display comes back below 65; from 65 up to 70 nothing changes, which
    // stops it toggling around the limit.
    if (celsius < lcdLimit)
        return lcdHeatOff && celsius < lcdLimit - 5 ? TempStep::LcdOn : TempStep::None;
    if (celsius < powerLimit) return !lcdHeatOff && recording ? TempStep::LcdOff : TempStep::None;
    return TempStep::PowerOff;
}
