// Disk manager: card folders, quotas and start-up repair.
#pragma once

int init_disk_manager(void);
// out: 256 bytes.
int disk_find_mmcblk_partition(char* out);
// kind 1 normal, 2 parking, 3 event, 4 camcorder, 5 myfolder.
int disk_recovery_folder(const char* base, int kind);
int disk_set_memory_ratio(int preset);
