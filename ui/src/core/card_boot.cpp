/*
 * Decides at start-up whether the card can be used and otherwise leads to a format, a reset or a
 * power-off. checkMemoryCardBoot sends a mounted or foreign card straight to checkMemoryCardFormat
 * and otherwise keeps asking for one. Every effect goes through the CardBootOps callbacks, so
 * those on the path taken must be set, and nothing is remembered between calls.
 */
#include "card_boot.h"

#include "card_check.h"
#include "ui_log.h"

namespace {

const char* const kObj = "CardBoot";

CardBootOutcome resetBoard(const CardBootOps& ops) {
    ops.m3reset();
    ops.reboot();
    return CardBootOutcome::Reset;
}

}  // namespace

CardBootOutcome checkMemoryCardFormat(const CardBootOps& ops) {
    int r = ops.analyse();
    if (r == CARD_OURS) return CardBootOutcome::Usable;
    UI_LOG(kObj, "card analysis %d", r);
    ops.showPopup(r == CARD_DAMAGED ? "popup_damage_ffat" : "show_format_Window", 30);
    ops.playSound("sound/024.pcm");
    bool yes = ops.waitPopupClosed();
    ops.closeLayer();
    if (yes) {
        ops.formatBoot();
        return CardBootOutcome::Formatting;
    }
    // Reached when the format was declined: three prompts of 5000 ms each, about 15 seconds, come
    // before the power-off.
    ops.showPopup("popup_check_mmc", 15);
    for (int i = 0; i < 3; i++) {
        ops.playSound("sound/010.pcm");
        ops.sleepMs(5000);
    }
    ops.closeLayer();
    ops.showPopup("popup_shutdown", 3);
    ops.waitPopupClosed();
    ops.m3powerOff();
    return CardBootOutcome::PowerOff;
}

CardBootOutcome checkMemoryCardBoot(const CardBootOps& ops, int rounds) {
    if (ops.isMounted() || ops.typeCheck() == 2) return checkMemoryCardFormat(ops);
    // No card, or an unmounted one of ours: ask for the card until it comes or the power goes.
    // A power-off or reset that leaves the board running asks again: the start-up never goes
    // on without a checked card.
    for (int round = 0;; round++) {
        ops.showPopup("popup_check_mmc", 15);
        for (int i = 0; i < 3; i++) {
            if (ops.isMounted()) {
                ops.showPopup("popup_in_mmc", 3);
                ops.waitPopupClosed();
                ops.closeLayer();
                return resetBoard(ops);
            }
            if (ops.typeCheck() == 2) return resetBoard(ops);
            ops.playSound("sound/009.pcm");
            ops.sleepMs(5000);
        }
        ops.waitPopupClosed();
        ops.closeLayer();
        ops.showPopup("popup_shutdown", 3);
        ops.waitPopupClosed();
        // Asked again because a card may have been mounted during the popups; this one answer
        // picks both the command and the outcome.
        const bool mounted = ops.isMounted();
        if (mounted)
            ops.m3reset();
        else
            ops.m3powerOff();
        // A count of 0 still makes one round, as 1 does, and a negative count never ends here.
        if (rounds >= 0 && round + 1 >= rounds)
            return mounted ? CardBootOutcome::Reset : CardBootOutcome::PowerOff;
    }
}
