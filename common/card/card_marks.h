// The marks the board's own card formatter leaves on a FAT32 card, and where the boot check
// reads them: one definition for the UI's check and the simulated board's formatter.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace card_marks {

// Boot-sector field offsets (little-endian).
constexpr size_t BYTES_PER_SECTOR = 11;     // u16
constexpr size_t SECTORS_PER_CLUSTER = 13;  // u8
constexpr size_t RESERVED_SECTORS = 14;     // u16
constexpr size_t NUM_FATS = 16;             // u8
constexpr size_t ROOT_ENTRIES = 17;         // u16
constexpr size_t TOTAL_SECTORS_16 = 19;     // u16
constexpr size_t FAT_SECTORS_16 = 22;       // u16
constexpr size_t TOTAL_SECTORS_32 = 32;     // u32
constexpr size_t FAT_SECTORS_32 = 36;       // u32
constexpr size_t FSINFO_SECTOR = 48;        // u16
constexpr size_t BACKUP_BOOT_SECTOR = 50;   // u16
constexpr size_t TYPE_TEXT = 82;            // 8 bytes
constexpr size_t BOOT_READ = 256;           // what the check reads of the boot sector

// The formatter writes this in place of the usual "FAT32   ".
constexpr char TYPE_MARK[] = "KERUFFAT";
constexpr size_t TYPE_LEN = 8;

// FSInfo sector: the formatter copies the two standard fields to 4 and 8 and signs at 12/16.
constexpr size_t FSI_FREE_COPY = 4;
constexpr size_t FSI_NEXT_COPY = 8;
constexpr size_t FSI_SIG1 = 12;
constexpr size_t FSI_SIG2 = 16;
constexpr size_t FSI_FREE = 488;
constexpr size_t FSI_NEXT = 492;
constexpr size_t FSI_SIZE = 512;
constexpr uint32_t SIGNATURE1 = 0x5A52434Bu;
constexpr uint32_t SIGNATURE2 = 0x4D4D4331u;

inline uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Marks a boot sector in place (its first 90 bytes at least).
inline void markBootSector(uint8_t* boot) {
    memcpy(boot + TYPE_TEXT, TYPE_MARK, TYPE_LEN);
}

// Marks an FSInfo sector in place (FSI_SIZE bytes).
inline void markFsInfo(uint8_t* fsi) {
    put32(fsi + FSI_FREE_COPY, le32(fsi + FSI_FREE));
    put32(fsi + FSI_NEXT_COPY, le32(fsi + FSI_NEXT));
    put32(fsi + FSI_SIG1, SIGNATURE1);
    put32(fsi + FSI_SIG2, SIGNATURE2);
}

// Marks a FAT32 volume made by mkfs.fat as the board's formatter does: the boot sector and
// its backup, the FSInfo sector and its backup. False when the volume is not FAT32-shaped.
inline bool markVolume(int fd) {
    uint8_t boot[512];
    if (pread(fd, boot, sizeof boot, 0) != ssize_t(sizeof boot)) return false;
    const uint32_t bps = le16(boot + BYTES_PER_SECTOR);
    const uint32_t fsinfo = le16(boot + FSINFO_SECTOR);
    const uint32_t backup = le16(boot + BACKUP_BOOT_SECTOR);
    if (bps < 512 || bps > 4096 || fsinfo == 0 || fsinfo >= le16(boot + RESERVED_SECTORS))
        return false;
    for (uint32_t base : {0u, backup}) {
        if (base != 0 && (backup == 0 || backup == 0xFFFF)) continue;
        uint8_t b[512], f[FSI_SIZE];
        const off_t at = off_t(base) * bps, fat = off_t(base + fsinfo) * bps;
        if (pread(fd, b, sizeof b, at) != ssize_t(sizeof b) ||
            pread(fd, f, sizeof f, fat) != ssize_t(sizeof f))
            return false;
        markBootSector(b);
        markFsInfo(f);
        if (pwrite(fd, b, sizeof b, at) != ssize_t(sizeof b) ||
            pwrite(fd, f, sizeof f, fat) != ssize_t(sizeof f))
            return false;
    }
    return true;
}

}  // namespace card_marks
