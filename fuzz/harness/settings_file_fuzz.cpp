// dashui's settings file (sysenv.cfg on the card) on any bytes: what is taken stays within the
// ranges the screens and the services index their tables with.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/base_ctrl.h"
#include "base/sysinfo.h"

extern std::string fuzzRoot;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/settings_fuzz.XXXXXX";
    if (!mkdtemp(dir)) abort();
    fuzzRoot = dir;
    // Parents come first because mkdir makes one level at a time.
    for (const char* d : {"/mnt", "/mnt/SD0", "/mnt/SD0/Configs"})
        mkdir((fuzzRoot + d).c_str(), 0755);
    // Removal runs in the opposite order, since rmdir takes only empty directories; the final ""
    // is the temporary root itself.
    atexit([] {
        unlink((fuzzRoot + SYSINFO_PATH).c_str());
        for (const char* d : {"/mnt/SD0/Configs", "/mnt/SD0", "/mnt", ""})
            rmdir((fuzzRoot + d).c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzRoot + SYSINFO_PATH;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    // Each input starts from the defaults, so values taken from an earlier input cannot carry over
    // into this one's checks.
    restoreDefaultSysInfo();
    if (BaseCtrl::readSysInfo() != 1) return 0;
    const SysInfo& s = *getSysInfoRecord();
    // Each max is inclusive, with 0 as the lower bound: mmc_ratio may be 0 to 5.
    struct {
        int32_t v, max;
    } const checks[] = {{s.mmc_ratio, 5}, {s.speaker, 4},   {s.voltage, 4},     {s.time, 4},
                        {s.lcd_off, 3},   {s.lcd_boot, 4},  {s.motion, 5},      {s.f_led, 2},
                        {s.r_led, 2},     {s.ldwsSpeed, 2}, {s.ldwsOnSwitch, 3}};
    for (const auto& c : checks)
        if (c.v < 0 || c.v > c.max) abort();
    // Coefficients are checked only when the record is marked as calibrated.
    if (s.touchCalibrated == 1)
        for (double c : s.touchCoef)
            if (!std::isfinite(c)) abort();
    return 0;
}
