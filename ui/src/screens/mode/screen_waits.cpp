#include "screens/mode/screen_waits.h"

#include "core/popup_ctrl.h"
#include "ui_env.h"
#include "ui_log.h"

bool boundedWait(const char* who, const char* what, unsigned stepMs,
                 const std::function<bool()>& done, unsigned limitMs) {
    // Steps are counted, not the clock, so a clock step neither ends nor stretches the wait.
    for (unsigned waited = 0; !done(); waited += stepMs) {
        if (waited >= limitMs) {
            UI_LOG(who, "%s: no end in %u s", what, limitMs / 1000);
            return false;
        }
        uiEnv().sleep_ms(stepMs);
    }
    return true;
}

bool waitPopupGone(const char* who) {
    if (!popupCtrl) return true;
    // isOpened sleeps its own 10 ms before it answers.
    for (unsigned waited = 0; popupCtrl->isOpened(); waited += 10) {
        if (waited >= kScreenWaitLimitMs) {
            UI_LOG(who, "popup: no end in %u s", kScreenWaitLimitMs / 1000);
            popupCtrl->show(false);
            return false;
        }
    }
    return true;
}

void closePopupAndWait(const char* who) {
    if (!popupCtrl || !popupCtrl->isOpened()) return;
    popupCtrl->show(false);
    waitPopupGone(who);
}
