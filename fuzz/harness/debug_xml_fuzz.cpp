// dashui's debug.xml reader (libxml2) on any bytes: the switches stay 0 or 1, the numbers
// within their bounds.
#include <cstdlib>

#include "core/debug_switches.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFile f(data, size);
    if (f.fd < 0) return 0;
    DebugConfig cfg;
    loadDebugConfigFile(f.path, cfg, [] { return 3; });
    if (cfg.tempCheckTimeSet < TEMP_CHECK_MIN || cfg.tempCheckTimeSet > TEMP_CHECK_MAX) abort();
    for (int32_t p : {cfg.debugChangeModeTime, cfg.debugChangeRecTime})
        if (p < DEBUG_PERIOD_MIN || p > DEBUG_PERIOD_MAX) abort();
    for (int32_t v :
         {cfg.temperature, cfg.nodelete, cfg.debugGps, cfg.debugIntegrate, cfg.debugWatchDog})
        if (v != 0 && v != 1) abort();
    return 0;
}
