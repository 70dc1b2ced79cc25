/*
 * Starts up to two periodic timers and supplies their callbacks. debugSwitches has to be filled
 * before startDebugTimers runs, because the switches and periods are read in that one call and
 * later calls return at once. The callbacks pass their effect on through shared state words and a
 * message on systemMsgQ.
 */
#include "core/debug_timers.h"

#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "mms.h"
#include "msg_codes.h"
#include "ui_log.h"

namespace {
const char* const kTag = "SysCtrl";

MMSTimer* startPeriodic(int seconds, void (*callback)()) {
    auto* t = new MMSTimer(false);
    t->timeOut.connect(callback);
    t->start(static_cast<unsigned int>(seconds) * 1000u);
    return t;
}
}  // namespace

MMSTimer* changeModeTimer = nullptr;
MMSTimer* manualEventTimer = nullptr;

void startDebugTimers() {
    static bool started = false;
    if (started) return;
    started = true;
    if (debugSwitches.debugChangeMode == 1)
        changeModeTimer = startPeriodic(debugSwitches.debugChangeModeTime, changeModeTimeOut);
    if (debugSwitches.debugChangeRec == 1)
        manualEventTimer = startPeriodic(debugSwitches.debugChangeRecTime, onManualEventTimer);
}

void changeModeTimeOut() {
    UI_LOG(kTag, "firmware Update TimeOut.");
    // Derived from accState, not from debugAcc, so the value alternates only when accState changes
    // between ticks.
    debugAcc = accState != 1 ? 1 : 0;
    UI_LOG(kTag, "changeModeTimeOut: acc=%d", int(debugAcc));
}

void onManualEventTimer() {
    if (recordingActive != 1) return;
    manualEventToggle = manualEventToggle ? 0 : 1;
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_MANUAL_EVENT, 0);
}
