// The card check at boot, as decisions over the board's services: SysCtrl supplies the popups,
// prompts, the microcontroller's reset and power-off, the reboot and the format.
#pragma once

#include <functional>

struct CardBootOps {
    std::function<bool()> isMounted;  // isMmcMounted
    std::function<int()> typeCheck;   // mmc_alalysis_format: 0 none, 1 ours, 2 other
    std::function<int()> analyse;     // mmc_alalysis: 0 foreign, 1 ours, 2 damaged
    std::function<void(const char* popup, int seconds)> showPopup;
    // Waits until the shown popup has closed; true when the user chose yes.
    std::function<bool()> waitPopupClosed;
    std::function<void()> closeLayer;
    std::function<void(const char* sound)> playSound;
    std::function<void(int ms)> sleepMs;
    std::function<void()> m3reset;     // serial_m3reset
    std::function<void()> m3powerOff;  // serial_m3poweroff
    std::function<void()> reboot;      // "/sbin/reboot"; may return in tests
    std::function<void()> formatBoot;  // runDiskFormatBootSys; may return in tests
};

enum class CardBootOutcome {
    Usable,      // the start-up goes on
    Formatting,  // the user asked for a format (the format reboots)
    PowerOff,    // the power-off command went out
    Reset,       // a card turned up: reset and reboot
};

// checkMemoryCardBootSys's decisions. Without a card it asks round after round (each ending
// in the power-off, or the reset when a card came meanwhile) for `rounds` rounds, for ever
// when negative; the outcome is that of the last round.
CardBootOutcome checkMemoryCardBoot(const CardBootOps& ops, int rounds = -1);
// checkMemoryCardFormat's decisions: the reaction to the analysis.
CardBootOutcome checkMemoryCardFormat(const CardBootOps& ops);
