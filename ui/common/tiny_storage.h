// The tiny-storage record: 1024 bytes at a fixed place of the NAND partition, outside any
// file system, so it survives a new card. dashui and upgrader read and write it at the same
// place in the same layout; both work on a copy in /tmp moved with dd.
#pragma once

#include <cstdint>

struct TinyStorage {
    char name[4];  // "KERU", no terminator
    int32_t language;
    int32_t utcOffset;
    int32_t ispMajorVersion;
    int32_t ispMinorVersion;
    // From here on the fields mirror the settings record.
    int32_t ldwsCalibrated;
    int32_t ldwsOnSwitch;
    int32_t TopHLineYPoint;
    int32_t BottomHLineYPoint;
    int32_t lTireXPoint;
    int32_t rTireXPoint;
    int32_t lOffset;
    int32_t rOffset;
    int32_t mmc_ratio;
    double touchCoef[6];
    int32_t lcd_boot;  // 4 selects the silver theme
    char reserved[916];
};
static_assert(sizeof(TinyStorage) == 1024, "the stored image is 1024 bytes");
static_assert(__builtin_offsetof(TinyStorage, touchCoef) == 56, "layout shared with upgrader");
static_assert(__builtin_offsetof(TinyStorage, lcd_boot) == 104, "layout shared with upgrader");

constexpr const char* TINY_MAGIC = "KERU";
constexpr const char* TINY_DEVICE = "/dev/ndda1";
constexpr long TINY_STORAGE_OFFSET = 93323264;     // 0x5900000
constexpr long GSENSOR_STORAGE_OFFSET = 93321216;  // 0x58FF800, 2048 bytes before
constexpr const char* TINY_WORK_FILE = "/tmp/tinyStorage.cfg";
constexpr const char* GSENSOR_WORK_FILE = "/tmp/GsensorStorage.cfg";
constexpr int TINY_BLOCK_SIZE = 1024;

bool tinyHasMagic(const TinyStorage& t);

// Copies the 1024-byte block at `offset` of the NAND to `workFile` (board paths). True when
// dd succeeded; a failed copy leaves the working copy as dd left it.
bool nandBlockRead(long offset, const char* workFile);
// Copies `workFile` (its first 1024 bytes) to the NAND at `offset` in one dd that keeps the
// partition's size, then reads the block back and compares. True only when the NAND holds
// the working copy's bytes.
bool nandBlockWrite(const char* workFile, long offset);
