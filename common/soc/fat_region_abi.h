// Storage-region request of the board's FAT driver: the card is formatted into fixed regions
// (one per recording folder), and the driver reports each region's clusters on a read-only
// descriptor of the card's root directory ("/mnt/SD0"). Little-endian 32-bit words.
#pragma once

#include <cstdint>

enum : unsigned long { FAT_GET_REGION_INFO = 0x80017213UL };  // read, type 'r', number 0x13
// Sent once at boot with no argument: the driver (re)reads the card's region layout.
enum : unsigned long { FAT_SETUP_REGIONS = 0x80017215UL };

// Regions in the order of the block.
enum fat_region_id {
    FAT_REGION_CFT = 0,  // settings
    FAT_REGION_NOR = 1,  // normal
    FAT_REGION_PRK = 2,  // parking
    FAT_REGION_EVT = 3,  // event
    FAT_REGION_USR = 4,  // camcorder
    FAT_REGION_KEP = 5,  // myfolder
    FAT_REGION_LOG = 6,  // log
    FAT_REGION_COUNT = 7,
};

struct fat_region {
    uint32_t free_clusters;
    uint32_t start;  // first cluster
    uint32_t end;    // last cluster
    uint32_t reserved;
};

struct fat_region_block {
    uint32_t cluster_size;  // bytes
    uint32_t reserved;
    fat_region region[FAT_REGION_COUNT];
};
static_assert(sizeof(fat_region_block) == 120, "region block is 120 bytes");
