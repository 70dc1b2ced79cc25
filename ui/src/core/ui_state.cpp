#include "core/ui_state.h"

std::atomic<int32_t> silverTheme{0};
std::atomic<int32_t> accState{0};
std::atomic<int32_t> rearLedActive{0};
std::atomic<int32_t> lcdHeatOff{0};
std::atomic<int32_t> debugIntegrate{0};
