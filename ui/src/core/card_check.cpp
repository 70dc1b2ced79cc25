/*
 * Judges from the raw sectors of a card whether the board's formatter made it, and finds the
 * card's device and mount entry. analyseCard works on an open descriptor and reads by offset; the
 * two mmc_ functions open the device for one check and close it before they return. Paths go
 * through board_path when they are opened or tested, but cardDevice hands out the plain board
 * name, so a caller that opens it has to map it again.
 */
#include "card_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "board_path.h"
#include "card_marks.h"
#include "ui_log.h"

using namespace card_marks;

namespace {

const char* const kObj = "CardCheck";

// Fills the whole buffer or returns false. pread may deliver less than asked, so the loop
// continues at the offset reached; end of file counts as a failure, so no caller looks at a
// half-filled sector.
bool readAt(int fd, uint8_t* buf, size_t len, off_t at) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, buf + got, len - got, at + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

bool sectorSizeOk(uint32_t bps) {
    return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096;
}

}  // namespace

int analyseCard(int fd, bool skipFsInfo, CardGeometry& out) {
    uint8_t boot[BOOT_READ];
    if (!readAt(fd, boot, sizeof boot, 0)) return CARD_FOREIGN;
    if (memcmp(boot + TYPE_TEXT, TYPE_MARK, TYPE_LEN) != 0) return CARD_FOREIGN;

    // The sector size comes before the FSInfo read: one of 0 or 100 would make that read
    // meaningless, and a FSInfo sector outside the reserved area is not ours. The cluster size
    // is checked after the marks, so a card of ours with damaged marks is reported damaged.
    const uint32_t bps = le16(boot + BYTES_PER_SECTOR);
    const uint32_t spc = boot[SECTORS_PER_CLUSTER];
    const uint32_t reserved = le16(boot + RESERVED_SECTORS);
    const uint32_t fsinfo = le16(boot + FSINFO_SECTOR);
    if (!sectorSizeOk(bps)) return CARD_FOREIGN;

    if (skipFsInfo) {
        UI_LOG(kObj, "KV220 Debug Enable");
    } else {
        std::vector<uint8_t> fsi(bps);
        // Sector 0 is the boot sector itself, so with 32 reserved sectors an FSInfo number from 1
        // to 31 is accepted.
        bool inside = fsinfo >= 1 && fsinfo < reserved;
        if (!inside || !readAt(fd, fsi.data(), bps, off_t(fsinfo) * bps)) return CARD_DAMAGED;
        const uint8_t* f = fsi.data();
        printf("\nsig1 : 0x%08X sig2 : 0x%08X\n", le32(f + FSI_SIG1), le32(f + FSI_SIG2));
        printf("0x%08X(0x%08X) 0x%08X(0x%08X)\n", le32(f + FSI_FREE), le32(f + FSI_FREE_COPY),
               le32(f + FSI_NEXT), le32(f + FSI_NEXT_COPY));
        fflush(stdout);
        if (le32(f + FSI_NEXT) != le32(f + FSI_NEXT_COPY) || le32(f + FSI_SIG1) != SIGNATURE1 ||
            le32(f + FSI_SIG2) != SIGNATURE2 || le32(f + FSI_FREE) != le32(f + FSI_FREE_COPY))
            return CARD_DAMAGED;
    }
    // Clusters must be 64 KiB, such as 512 * 128, which is what the formatter's "-s 128" gives on
    // 512-byte sectors. This also rejects a cluster size of 0 before the division by spc below.
    if (bps * spc != 65536) return CARD_FOREIGN;

    // FAT keeps these counts in a 16-bit field, or in a 32-bit one when the 16-bit field is 0.
    uint64_t total = le16(boot + TOTAL_SECTORS_16);
    if (total == 0) total = le32(boot + TOTAL_SECTORS_32);
    uint64_t fatSectors = le16(boot + FAT_SECTORS_16);
    if (fatSectors == 0) fatSectors = le32(boot + FAT_SECTORS_32);
    // Directory entries take 32 bytes each, rounded up to whole sectors: 512 entries on 512-byte
    // sectors give (16384 + 511) / 512 = 32. A count of 0 gives 0 sectors.
    const uint64_t rootSectors = (uint64_t(le16(boot + ROOT_ENTRIES)) * 32 + bps - 1) / bps;
    const uint64_t meta = reserved + rootSectors + uint64_t(boot[NUM_FATS]) * fatSectors;
    // Unsigned: a volume smaller than its own metadata has no clusters, not 2^32 of them.
    const uint64_t clusters = total > meta ? (total - meta) / spc : 0;
    const uint64_t capacity = clusters * spc * bps;
    if (capacity == 0) return CARD_FOREIGN;
    out.isFat32 = clusters > 65523;
    out.bytesPerSector = bps;
    out.capacityMiB = uint16_t(capacity >> 20);
    return CARD_OURS;
}

std::string cardDevice() {
    for (const char* dev : {"/dev/mmcblk0p1", "/dev/mmcblk0"}) {
        if (access(board_path(dev).c_str(), F_OK) == 0) return dev;
    }
    return "";
}

namespace {

// Returns -1 both when there is no device and when the open fails; the caller closes the
// descriptor.
int openCard() {
    std::string dev = cardDevice();
    return dev.empty() ? -1 : open(board_path(dev).c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

int mmc_alalysis_format() {
    int fd = openCard();
    if (fd < 0) return 0;
    uint8_t boot[BOOT_READ];
    bool ok = readAt(fd, boot, sizeof boot, 0);
    close(fd);
    if (!ok) return 0;
    // Here 2 means a foreign type text, unlike CARD_DAMAGED, which has the same value in the full
    // analysis. A failed open or read has already returned 0.
    return memcmp(boot + TYPE_TEXT, TYPE_MARK, TYPE_LEN) == 0 ? 1 : 2;
}

int mmc_alalysis(bool* isFat32, uint32_t* bytesPerSector, uint16_t* capacityMiB) {
    int fd = openCard();
    if (fd < 0) return CARD_FOREIGN;
    bool debug = access(board_path("/mnt/SD0/Configs/debug.xml").c_str(), F_OK) == 0;
    CardGeometry g;
    int r = analyseCard(fd, debug, g);
    close(fd);
    // The outputs are written for a usable card alone, so on other results the caller's values
    // stay as they were. A null pointer skips that value.
    if (r == CARD_OURS) {
        if (isFat32) *isFat32 = g.isFat32;
        if (bytesPerSector) *bytesPerSector = g.bytesPerSector;
        if (capacityMiB) *capacityMiB = g.capacityMiB;
    }
    return r;
}

std::string mountedCardDevice() {
    std::ifstream in(board_path("/proc/mounts"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dev, dir;
        // The first two fields of a mounts line are the device and the mount point. The mount
        // point is compared whole, so a mount below /mnt/SD0 does not match.
        if (fields >> dev >> dir && dir == "/mnt/SD0") return dev;
    }
    return "";
}

int isMmcMounted() {
    return mountedCardDevice().empty() ? 0 : 1;
}
