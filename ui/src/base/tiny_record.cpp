// dashui's side of the tiny-storage record: the live copy, its load and save through the
// working copy, and the settings it mirrors.
#include <cstdio>
#include <cstring>

#include "base/base_ctrl.h"
#include "base/sysinfo.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

// The live record behind all the functions here. It starts with the defaults, so readers find
// usable values even before a load or after a failed one.
TinyStorage g_tiny = tinyStorageDefaults();
// Set once a load or save has succeeded; a later failure does not take it back.
bool g_valid = false;
// A NAND block that could not be read is never written over: its contents are unknown.
bool g_readFailed = false;

void setLaneDefaults(TinyStorage& t) {
    t.TopHLineYPoint = 136;
    t.BottomHLineYPoint = 206;
    t.lTireXPoint = 100;
    t.rTireXPoint = 300;
    t.lOffset = 5;
    t.rOffset = 5;
}

// The cast turns a negative value into a very large one, so a single comparison checks both ends:
// -1 becomes 4294967295 and fails.
bool below(int32_t v, uint32_t limit) {
    return static_cast<uint32_t>(v) < limit;
}

// The lane calibration from one record to the other, only when the source says it was done
// and only values that pass: bounds without sign, order with sign.
template <typename From, typename To>
void mirrorLane(const From& from, To& to) {
    if (from.ldwsCalibrated != 1) return;
    to.ldwsCalibrated = 1;
    if (below(from.ldwsOnSwitch, 4)) to.ldwsOnSwitch = from.ldwsOnSwitch;
    // Equal or reversed lines skip the pair. After that each value is judged alone: with 100 and
    // 300 the order is right, but only 100 is copied and the target keeps its bottom line.
    if (from.TopHLineYPoint < from.BottomHLineYPoint) {
        if (below(from.TopHLineYPoint, 241)) to.TopHLineYPoint = from.TopHLineYPoint;
        if (below(from.BottomHLineYPoint, 241)) to.BottomHLineYPoint = from.BottomHLineYPoint;
    }
    if (from.lTireXPoint < from.rTireXPoint) {
        if (below(from.lTireXPoint, 401)) to.lTireXPoint = from.lTireXPoint;
        if (below(from.rTireXPoint, 401)) to.rTireXPoint = from.rTireXPoint;
    }
    if (below(from.lOffset, 11)) to.lOffset = from.lOffset;
    if (below(from.rOffset, 11)) to.rOffset = from.rOffset;
}

// A value out of range gets its default and not the nearest bound: a utcOffset of 120 becomes 83,
// not 97. The maxima are inclusive. Lane values are not checked here but in mirrorLane, when they
// are copied.
void clampTiny(TinyStorage& t) {
    const TinyStorage def = tinyStorageDefaults();
    struct {
        const char* name;
        int32_t TinyStorage::*field;
        int32_t max;
    } const ranges[] = {{"language", &TinyStorage::language, 2},
                        {"utcOffset", &TinyStorage::utcOffset, 97},
                        {"ldwsOnSwitch", &TinyStorage::ldwsOnSwitch, 3},
                        {"mmc_ratio", &TinyStorage::mmc_ratio, 5},
                        {"lcd_boot", &TinyStorage::lcd_boot, 4}};
    for (const auto& r : ranges) {
        int32_t& v = t.*r.field;
        if (v < 0 || v > r.max) {
            UI_LOG_AS("BaseCtrl", "loadTinyStorage", "%s %d out of range, default %d", r.name, v,
                      def.*r.field);
            v = def.*r.field;
        }
    }
}

}  // namespace

TinyStorage tinyStorageDefaults() {
    TinyStorage t;
    // Zeroing first gives 0 to each field that is not set below, language among them.
    memset(&t, 0, sizeof t);
    memcpy(t.name, TINY_MAGIC, 4);
    t.utcOffset = 83;
    setLaneDefaults(t);
    t.mmc_ratio = 4;
    for (double& c : t.touchCoef) c = 1.0;
    t.lcd_boot = 2;
    return t;
}

// Hands out the live record itself, so a change counts in memory at once but reaches the NAND only
// through a save.
TinyStorage* getTinyStorageRecord() {
    return &g_tiny;
}
bool tinyStorageValid() {
    return g_valid;
}

// Fetches the block into the work file and remembers a failure, which blocks writeTinyStorage
// until a later read succeeds.
bool readTinyStorage() {
    g_readFailed = !nandBlockRead(TINY_STORAGE_OFFSET, TINY_WORK_FILE);
    return !g_readFailed;
}

bool writeTinyStorage() {
    if (g_readFailed) {
        UI_LOG("BaseCtrl", "Not written: the NAND block could not be read");
        return false;
    }
    if (!nandBlockWrite(TINY_WORK_FILE, TINY_STORAGE_OFFSET)) return false;
    UI_LOG("BaseCtrl", "Write OK");
    return true;
}

// The G-sensor block beside the record (nothing uses it yet).
bool readGsensorStorage() {
    return nandBlockRead(GSENSOR_STORAGE_OFFSET, GSENSOR_WORK_FILE);
}
bool writeGsensorStorage() {
    return nandBlockWrite(GSENSOR_WORK_FILE, GSENSOR_STORAGE_OFFSET);
}

// Returns 1 when the block's record was taken over or, if it held no complete record with the
// magic, when the live one was written in its place. On 0 the live record is unchanged.
int BaseCtrl::loadTinyStorage() {
    if (!readTinyStorage()) {
        UI_LOG_AS("BaseCtrl", "loadTinyStorage", "Read Error");
        return 0;
    }
    std::string work = uiPath(TINY_WORK_FILE);
    FILE* f = fopen(work.c_str(), "rb");
    if (!f) {
        UI_LOG_AS("BaseCtrl", "loadTinyStorage", "Open Error");
        return 0;
    }
    TinyStorage buf;
    memset(&buf, 0, sizeof buf);
    size_t n = fread(&buf, 1, sizeof buf, f);
    fclose(f);
    if (n == sizeof buf && tinyHasMagic(buf)) {
        // Corrected in the buffer, so the live record never receives the values out of range.
        clampTiny(buf);
        g_tiny = buf;
        g_valid = true;
        UI_LOG_AS("BaseCtrl", "loadTinyStorage", "Tiny Storage Load OK");
        return 1;
    }
    if (n < sizeof buf) UI_LOG_AS("BaseCtrl", "loadTinyStorage", "Tiny Storage Empty");
    f = fopen(work.c_str(), "wb");
    if (!f) {
        UI_LOG_AS("BaseCtrl", "loadTinyStorage", "Open Error");
        return 0;
    }
    bool whole = fwrite(&g_tiny, 1, sizeof g_tiny, f) == sizeof g_tiny;
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail only when flushed.
    whole = fclose(f) == 0 && whole;
    if (!whole || !writeTinyStorage()) return 0;
    g_valid = true;
    return 1;
}

int BaseCtrl::saveTinyStorage() {
    // Mode r+ needs an existing work file and does not truncate it, so bytes behind the record
    // stay as they were.
    FILE* f = fopen(uiPath(TINY_WORK_FILE).c_str(), "r+");
    if (!f) {
        UI_LOG_AS("BaseCtrl", "saveTinyStorage", "Open Error");
        return 0;
    }
    bool whole = fwrite(&g_tiny, 1, sizeof g_tiny, f) == sizeof g_tiny;
    whole = fclose(f) == 0 && whole;
    if (!whole) {
        UI_LOG_AS("BaseCtrl", "saveTinyStorage", "Save Error");
        return 0;
    }
    if (!writeTinyStorage()) return 0;
    g_valid = true;
    return 1;
}

// Lane values go over only if the system record is calibrated, the other settings in any case, and
// the result is saved at once.
int BaseCtrl::sysInfoToTinyStorage() {
    const SysInfo& s = *getSysInfoRecord();
    mirrorLane(s, g_tiny);
    g_tiny.mmc_ratio = s.mmc_ratio;
    g_tiny.lcd_boot = s.lcd_boot;
    memcpy(g_tiny.touchCoef, s.touchCoef, sizeof g_tiny.touchCoef);
    return saveTinyStorage();
}

// The opposite direction, in memory only: nothing is saved here.
int tinyStorageToSysInfo() {
    SysInfo& s = *getSysInfoRecord();
    mirrorLane(g_tiny, s);
    s.mmc_ratio = g_tiny.mmc_ratio;
    // Checked again because the live record can be changed through its pointer after the load. 0
    // to 4 pass, anything else becomes 2.
    s.lcd_boot = below(g_tiny.lcd_boot, 5) ? g_tiny.lcd_boot : 2;
    memcpy(s.touchCoef, g_tiny.touchCoef, sizeof s.touchCoef);
    return 1;
}

// Fields are reset one by one, so those not named here, such as the magic in name, keep their
// contents.
int BaseCtrl::resetTinyStorage() {
    g_tiny.language = 0;
    g_tiny.ispMajorVersion = g_tiny.ispMinorVersion = 0;
    g_tiny.ldwsCalibrated = g_tiny.ldwsOnSwitch = 0;
    setLaneDefaults(g_tiny);
    g_tiny.mmc_ratio = 4;
    for (double& c : g_tiny.touchCoef) c = 1.0;
    g_tiny.utcOffset = 83;
    g_tiny.lcd_boot = 2;
    return saveTinyStorage();
}
