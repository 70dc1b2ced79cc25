#include "core/ui_state.h"

std::atomic<int32_t> silverTheme{0};
