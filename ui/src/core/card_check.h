// The SD card at boot: is it mounted, and did the board's own formatter make it.
#pragma once

#include <cstdint>
#include <string>

// What the analysis reports for a usable card (result 1).
struct CardGeometry {
    bool isFat32 = false;  // more than 65,523 clusters
    uint32_t bytesPerSector = 0;
    uint16_t capacityMiB = 0;  // truncated to 16 bits, as the callers expect
};

constexpr int CARD_FOREIGN = 0;  // no card, other type text, bad geometry, failed read
constexpr int CARD_OURS = 1;
constexpr int CARD_DAMAGED = 2;  // our type text, but the FSInfo marks do not hold

// The analysis of an open card device. `skipFsInfo`: a debug.xml is on the card.
int analyseCard(int fd, bool skipFsInfo, CardGeometry& out);

// The card device to use: /dev/mmcblk0p1, else /dev/mmcblk0 (board paths); "" when neither.
std::string cardDevice();

// 1 when the card carries the formatter's type text, 2 when it does not, 0 no card device.
int mmc_alalysis_format();
// The full analysis of the card device (result 0, 1 or 2).
int mmc_alalysis(bool* isFat32, uint32_t* bytesPerSector, uint16_t* capacityMiB);
// 1 when /proc/mounts lists a file system on /mnt/SD0.
int isMmcMounted();
// The device mounted on /mnt/SD0 ("" when none), for the settings-screen format.
std::string mountedCardDevice();
