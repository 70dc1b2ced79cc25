// The card's FAT driver as far as the recorder asks it: the storage-region request on "/mnt/SD0".
// The region table (cluster size, first and last cluster of each region) is the card's format:
// it is read from the card's "/mnt/SD0/.fat_regions" at every request, or a built-in 4 GiB
// split when that file is missing; the
// free clusters of a region are what the files of its folder leave (each file rounded up to
// whole clusters).
#pragma once

#include <cstdint>
#include <string>

#include "fat_region_abi.h"

namespace zr::sim {

// Registers the driver for "/mnt/SD0".
void register_fat_region_driver(void);

// The table file's text: "cluster BYTES" and one "NAME FIRST LAST" line per region
// (CFT NOR PRK EVT USR KEP LOG); '#' starts a comment.
struct FatRegionTable {
    uint32_t cluster_size = 32768;
    uint32_t start[FAT_REGION_COUNT] = {};
    uint32_t end[FAT_REGION_COUNT] = {};
};
FatRegionTable fat_default_region_table(void);
// Regions of `size` clusters (each at least 1) one after the other from cluster 2.
FatRegionTable fat_region_table_of(uint32_t cluster_size, const uint32_t size[FAT_REGION_COUNT]);
std::string fat_region_table_text(const FatRegionTable& t);
// Parses the text over `t`; false on a malformed line (t then holds what came before).
bool fat_parse_region_table(const std::string& text, FatRegionTable* t);
// Fills the block for the card of the current board root.
void fat_fill_region_block(const FatRegionTable& t, fat_region_block* block);

}  // namespace zr::sim
