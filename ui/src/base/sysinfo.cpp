// The settings record: the live copy, its defaults, and sysenv.cfg on the card.
#include "base/sysinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/base_ctrl.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

SysInfo g_live = sysInfoDefaults();
SysInfo g_defaults = sysInfoDefaults();

struct Range {
    const char* name;
    int32_t SysInfo::*field;
    int32_t min, max;
};

// Values the screens and the services index tables with; the defaults stand in for anything
// else (a stray value would read past the voltage, temperature or volume tables).
const Range kRanges[] = {
    {"micMute", &SysInfo::micMute, 0, 1},
    {"f_frame", &SysInfo::f_frame, 0, 1},
    {"f_sharp", &SysInfo::f_sharp, 0, 2},
    {"f_shade", &SysInfo::f_shade, 0, 2},
    {"f_bright", &SysInfo::f_bright, 0, 2},
    {"r_frame", &SysInfo::r_frame, 0, 1},
    {"r_sharp", &SysInfo::r_sharp, 0, 2},
    {"r_shade", &SysInfo::r_shade, 0, 2},
    {"r_bright", &SysInfo::r_bright, 0, 2},
    {"r_location", &SysInfo::r_location, 0, 1},
    {"mmc_ratio", &SysInfo::mmc_ratio, 0, 5},
    {"speaker", &SysInfo::speaker, 0, 4},
    {"voltage", &SysInfo::voltage, 0, 4},
    {"time", &SysInfo::time, 0, 4},
    {"lcd_temperature", &SysInfo::lcd_temperature, 0, 2},
    {"sys_temperature", &SysInfo::sys_temperature, 0, 2},
    {"lcd_off", &SysInfo::lcd_off, 0, 3},
    {"lcd_boot", &SysInfo::lcd_boot, 0, 4},
    {"menu_hide", &SysInfo::menu_hide, 0, 1},
    {"f_led", &SysInfo::f_led, 0, 2},
    {"r_led", &SysInfo::r_led, 0, 2},
    {"motion", &SysInfo::motion, 0, 5},
    {"park_sensitive", &SysInfo::park_sensitive, 0, 4},
    {"drive_sensitive", &SysInfo::drive_sensitive, 0, 5},
    {"ldwsOnOff", &SysInfo::ldwsOnOff, 0, 1},
    {"ldwsBeep", &SysInfo::ldwsBeep, 0, 2},
    {"ldwsSpeed", &SysInfo::ldwsSpeed, 0, 2},
    {"park_r_rec", &SysInfo::park_r_rec, 0, 1},
    {"ldwsCalibrated", &SysInfo::ldwsCalibrated, 0, 1},
    {"ldwsOnSwitch", &SysInfo::ldwsOnSwitch, 0, 3},
    {"TopHLineYPoint", &SysInfo::TopHLineYPoint, 0, 240},
    {"BottomHLineYPoint", &SysInfo::BottomHLineYPoint, 0, 240},
    {"lTireXPoint", &SysInfo::lTireXPoint, 0, 400},
    {"rTireXPoint", &SysInfo::rTireXPoint, 0, 400},
    {"lOffset", &SysInfo::lOffset, 0, 10},
    {"rOffset", &SysInfo::rOffset, 0, 10},
    {"touchCalibrated", &SysInfo::touchCalibrated, 0, 1},
};

bool writeAll(int fd, const void* buf, size_t len) {
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool fsyncDir(const std::string& file) {
    size_t s = file.rfind('/');
    std::string dir = s == std::string::npos ? "." : (s == 0 ? "/" : file.substr(0, s));
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    close(fd);
    return ok;
}

}  // namespace

SysInfo sysInfoDefaults() {
    SysInfo s;
    memset(&s, 0, sizeof s);
    s.versionTag[0] = 66;
    s.versionTag[1] = 49;
    s.versionTag[2] = 48;
    s.f_frame = 1;
    s.f_sharp = s.f_shade = s.f_bright = 1;
    s.r_frame = 1;
    s.r_sharp = s.r_shade = s.r_bright = 1;
    s.r_location = 1;
    s.mmc_ratio = 4;
    s.speaker = 2;
    s.voltage = 3;
    s.time = 1;
    s.lcd_temperature = s.sys_temperature = 1;
    s.lcd_off = 1;
    s.lcd_boot = 2;
    s.menu_hide = 1;
    s.f_led = s.r_led = 1;
    s.motion = 3;
    s.park_sensitive = 2;
    s.drive_sensitive = 2;
    s.ldwsSpeed = 1;
    s.park_r_rec = 1;
    s.TopHLineYPoint = 136;
    s.BottomHLineYPoint = 206;
    s.lTireXPoint = 100;
    s.rTireXPoint = 300;
    s.lOffset = s.rOffset = 5;
    for (double& c : s.touchCoef) c = 1.0;
    return s;
}

SysInfo* getSysInfoRecord() {
    return &g_live;
}
void saveDefaultSysInfo() {
    g_defaults = g_live;
}
SysInfo* getDefaultSysInfo() {
    return &g_defaults;
}
void restoreDefaultSysInfo() {
    g_live = g_defaults;
}

bool touchCoefUsable(const double c[6]) {
    for (int i = 0; i < 6; i++)
        if (!std::isfinite(c[i])) return false;
    // x' = a x + b y + c, y' = d x + e y + f: a singular linear part maps the panel onto a
    // line, and the calibration screen could then never be touched again.
    return std::fabs(c[0] * c[4] - c[1] * c[3]) > 1e-6;
}

int sysInfoClampRanges(SysInfo* s) {
    const SysInfo def = sysInfoDefaults();
    int changed = 0;
    for (const Range& r : kRanges) {
        int32_t& v = s->*r.field;
        if (v < r.min || v > r.max) {
            UI_LOG("BaseCtrl", "%s %d out of range, default %d", r.name, v, def.*r.field);
            v = def.*r.field;
            changed++;
        }
    }
    if (s->touchCalibrated == 1 && !touchCoefUsable(s->touchCoef)) {
        UI_LOG("BaseCtrl", "touch coefficients unusable, calibration cleared");
        s->touchCalibrated = 0;
        memcpy(s->touchCoef, def.touchCoef, sizeof def.touchCoef);
        changed++;
    }
    return changed;
}

bool BaseCtrl::checkSysInfoMagic(FILE* f) {
    uint32_t magic = 0;
    return fread(&magic, 1, 4, f) == 4 && magic == SYSINFO_MAGIC;
}

int BaseCtrl::readSysInfo() {
    FILE* f = fopen(uiPath(SYSINFO_PATH).c_str(), "rb");
    if (!f) return 0;
    if (!checkSysInfoMagic(f)) {
        fclose(f);
        return 0;
    }
    // Bytes after the record are ignored: the settings in front of them still load.
    SysInfo rec;
    memset(&rec, 0, sizeof rec);
    size_t n = fread(&rec, 1, sizeof rec, f);
    fclose(f);
    if (n != sizeof(SysInfo) || rec.versionTag[0] != 66 || rec.versionTag[1] != 49 ||
        rec.versionTag[2] != 48)
        return 0;
    sysInfoClampRanges(&rec);
    g_live = rec;
    return 1;
}

bool BaseCtrl::writeSysInfo(const std::string& path, const SysInfo* record) {
    // A new file beside the old one, then a rename: a power cut leaves the old or the new
    // file, never a short one.
    std::string real = uiPath(path);
    std::string tmp = real + ".tmp";
    unsigned char buf[4 + sizeof(SysInfo)];
    uint32_t magic = SYSINFO_MAGIC;
    memcpy(buf, &magic, 4);
    memcpy(buf + 4, record, sizeof(SysInfo));
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, buf, sizeof buf) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), real.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    return fsyncDir(real);
}

int BaseCtrl::loadSysInfo() {
    struct stat st;
    std::string dir = uiPath(SYSINFO_DIR);
    if (stat(dir.c_str(), &st) != 0) {
        mkdir(dir.c_str(), 0755);
    } else if (access(uiPath(SYSINFO_PATH).c_str(), F_OK) == 0 && readSysInfo()) {
        return 1;
    }
    // A new file: what the NAND keeps for a new card (card split, calibrations) is not lost.
    if (tinyStorageValid()) {
        tinyStorageToSysInfo();
        g_live.touchCalibrated = touchCoefUsable(g_live.touchCoef) ? 1 : 0;
    }
    if (!writeSysInfo(SYSINFO_PATH, &g_live)) UI_LOG("BaseCtrl", "%s not written", SYSINFO_PATH);
    uiRunOk({uiPath("/bin/sync")});
    return 0;
}
