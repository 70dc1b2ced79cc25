#include "core/led_ctrl.h"

#include "board_contract.h"
#include "core/device_utils.h"
#include "core/rcam_link.h"

namespace bc = zr::board_contract;

namespace {

// Codes of the status and run LEDs: 7 blinks at 500, 8 at 250, 9 is on, anything else off.
enum : int { kBlink500 = 7, kBlink250 = 8, kOn = 9, kOff = 0 };

void setCoded(int code, const char* node) {
    echoToNode(code == kBlink500 ? 500 : code == kBlink250 ? 250 : code == kOn ? 1 : 0, node);
}

// Mode first, then the segment; a segment the ring does not have switches the mode off again
// and leaves the ring as it was.
void setRing(int ring, int mode) {
    echoToNode(mode, bc::kLedMode);
    if (ring >= 0 && ring <= 6)
        echoToNode(ring, bc::kLedRing);
    else
        echoToNode(0, bc::kLedMode);
}

// The rear module's LED codes 1 to 3; anything else switches it off.
void setRearLed(int code) {
    rcamSerialWrite(1, 0, static_cast<uint8_t>(code >= 1 && code <= 3 ? code : 0));
}

}  // namespace

LedCtrl::LedCtrl(Kind kindOne, Kind otherKind) : one(kindOne), other(otherKind) {}

void LedCtrl::allOff() {
    setCoded(kOn, bc::kLedRun);
    setCoded(kOff, bc::kLedStatus);
    setRing(0, 0);
    setRearLed(0);
}

void LedCtrl::firstPattern(int kind) {
    const Kind& k = kindOf(kind);
    setRing(k.ring == 5 ? 0 : k.ring, 500);
    setRearLed(k.rearLed ? 2 : 0);
    setCoded(kind == 1 ? kOn : kBlink500, bc::kLedRun);
    setCoded(kBlink500, bc::kLedStatus);
}

void LedCtrl::secondPattern(int kind) {
    const Kind& k = kindOf(kind);
    setRing(kind == 1 && k.ring == 0 ? 0 : 2, 250);
    setRearLed(k.rearLed ? 1 : 0);
    setCoded(kind == 1 ? kOn : kBlink500, bc::kLedRun);
    setCoded(kBlink250, bc::kLedStatus);
}
