// The process-wide service objects SysCtrl builds (null until then): the prompt player and the
// event log. The popup layer is `popupCtrl` (popup_ctrl.h).
#pragma once

#include "audio_play.h"
#include "core/logger_ctrl.h"

extern AudioPlayCtrl* audioPlayCtrl;
extern LoggerCtrl* loggerCtrl;
