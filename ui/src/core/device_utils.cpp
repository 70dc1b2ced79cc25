#include "core/device_utils.h"

#include <atomic>

#include "mms.h"

namespace {
std::atomic<bool> lcdRefreshEnabled{true};
MMSMutex lcdRefreshMutex(MMSMUTEX_ERRORCHECK);
}  // namespace

void lcdRefresh() {
    if (!lcdRefreshEnabled) return;
    if (lcdRefreshMutex.trylock() != 0) return;
    if (mmsfb && mmsfb->getFBDev()) mmsfb->getFBDev()->refresh();
    lcdRefreshMutex.unlock();
}

void setLcdRefreshEnable(bool on) {
    lcdRefreshEnabled = on;
}

bool isLcdRefreshEnabled() {
    return lcdRefreshEnabled;
}
