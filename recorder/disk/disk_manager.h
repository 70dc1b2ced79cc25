// Disk manager: card folders, quotas and start-up repair.
#pragma once

int init_disk_manager(void);
// out: 256 bytes.
int disk_find_mmcblk_partition(char* out);
// base: the board path ("/mnt/SD0"), which the module maps with board_path. kind 1 normal,
// 2 parking, 3 event, 4 camcorder, 5 myfolder.
int disk_recovery_folder(const char* base, int kind);
int disk_set_memory_ratio(int preset);
