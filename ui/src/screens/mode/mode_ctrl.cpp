// Stand-in until the mode controller is built.
#include "screens/mode/mode_ctrl.h"

#include "ui_log.h"

ModeCtrl* modeCtrl = nullptr;

namespace {
const char* const kPending = "(screen not built yet)";
}

ModeCtrl::ModeCtrl() : ScreenCtrl("ModeCtrl", "") {
    modeCtrl = this;
}
void ModeCtrl::postModeEvent(int code) {
    UI_LOG(name.c_str(), "postModeEvent 0x%x %s", code, kPending);
}
void ModeCtrl::runTimeOutEvent() {
    UI_LOG(name.c_str(), "runTimeOutEvent %s", kPending);
}
