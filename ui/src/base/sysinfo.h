// SysInfo: the user's settings, one live record in the process, written whole behind a
// 4-byte magic to /mnt/SD0/Configs/sysenv.cfg (236 bytes). Fields whose name is a screen
// button's take that button's positions (0 .. states - 1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tiny_storage.h"

struct SysInfo {
    int32_t versionTag[3];  // 66, 49, 48 ("B10")
    int32_t fwMajorVersion;
    int32_t fwMinorVersion;
    int32_t micMute;
    int32_t f_frame;  // 0 = 15 fps, 1 = 30 fps
    int32_t f_sharp;
    int32_t f_shade;
    int32_t f_bright;
    int32_t r_frame;
    int32_t r_sharp;
    int32_t r_shade;
    int32_t r_bright;
    int32_t r_location;
    int32_t mmc_ratio;  // card split, mirrored in tiny storage
    int32_t speaker;    // 0 = no sounds
    int32_t voltage;    // low-voltage cut-off level; 4 = none
    int32_t time;       // parking battery time limit; 4 = none
    int32_t lcd_temperature;
    int32_t sys_temperature;
    int32_t lcd_off;   // display time-out choice
    int32_t lcd_boot;  // boot display; 4 (tiny storage) = silver theme
    int32_t menu_hide;
    int32_t f_led;  // 2 = off
    int32_t r_led;
    int32_t motion;
    int32_t park_sensitive;
    int32_t drive_sensitive;
    int32_t ldwsOnOff;
    int32_t ldwsBeep;
    int32_t ldwsSpeed;
    int32_t park_r_rec;  // 0 = parking mode records the front camera only
    int32_t micomMajorVersion;
    int32_t micomMinorVersion;
    int32_t ldwsCalibrated;
    int32_t ldwsOnSwitch;  // 0 off, else ldwsSpeed + 1
    int32_t TopHLineYPoint;
    int32_t BottomHLineYPoint;
    int32_t lTireXPoint;
    int32_t rTireXPoint;
    int32_t lOffset;
    int32_t rOffset;
    int32_t reserved172;
    int32_t touchCalibrated;
    int32_t padding;      // keeps the doubles on an 8-byte boundary
    double touchCoef[6];  // touch mapping a..f
};
static_assert(sizeof(SysInfo) == 232, "the stored record is 232 bytes");
static_assert(offsetof(SysInfo, mmc_ratio) == 60 && offsetof(SysInfo, lcd_boot) == 88 &&
                  offsetof(SysInfo, ldwsCalibrated) == 140 && offsetof(SysInfo, touchCoef) == 184,
              "the file stores the record in its memory layout");

constexpr uint32_t SYSINFO_MAGIC = 0x3DA9F15E;
constexpr const char* SYSINFO_PATH = "/mnt/SD0/Configs/sysenv.cfg";
constexpr const char* SYSINFO_DIR = "/mnt/SD0/Configs";

SysInfo* getSysInfoRecord();
// The compiled-in defaults, kept for the factory reset.
void saveDefaultSysInfo();
SysInfo* getDefaultSysInfo();
void restoreDefaultSysInfo();
// The compiled-in record.
SysInfo sysInfoDefaults();

// Puts every field outside its range back to its default, logging each; the number of
// fields changed. Touch coefficients that cannot be applied clear touchCalibrated.
int sysInfoClampRanges(SysInfo* record);
// Whether six touch coefficients can be applied: all finite, and the mapping invertible.
bool touchCoefUsable(const double coef[6]);

// Tiny-storage record: the live copy, and the settings mirrored from it.
TinyStorage* getTinyStorageRecord();
TinyStorage tinyStorageDefaults();
int tinyStorageToSysInfo();
// Whether the live tiny-storage record came from the NAND (or was written to it).
bool tinyStorageValid();
// Copies between the NAND and the working copy.
bool readTinyStorage();
bool writeTinyStorage();
// The G-sensor block 2048 bytes before the record (nothing calls these).
bool readGsensorStorage();
bool writeGsensorStorage();
