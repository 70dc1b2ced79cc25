// Disk manager: card folders, quotas and start-up repair.
#pragma once

#include <cstdint>
#include <ctime>

int init_disk_manager(void);
// out: 256 bytes.
int disk_find_mmcblk_partition(char* out);
// base: the board path ("/mnt/SD0"), which the module maps with board_path. kind 1 normal,
// 2 parking, 3 event, 4 camcorder, 5 myfolder.
int disk_recovery_folder(const char* base, int kind);
int disk_set_memory_ratio(int preset);
// Code 104 to the disk thread. 1.
int send_disk_manager_close(void);

// Names of new recordings (full board path, 128 bytes); out is "" when no name was made.
// cameras: how many the file holds, which its name gives; 0 counts the rear camera when it is
// connected.
void make_normal_file_name(char* out, int cameras = 0);
void make_parking_file_name(char* out, int cameras = 0);
void make_event_file_name(char* out, int cameras = 0);
void make_manual_file_name(char* out, int cameras = 0);
// Closes of the recordings named above: delete, or rename to the final name and list.
void bc_file_created_normal(const char* path, int remove);
void bc_file_created_motion(const char* path);
void bc_file_created_event(const char* path);
void bc_file_created_manual(const char* path);

// --- Pieces the thread runs, and test seams.
enum disk_folder_id {
    DISK_NORMAL = 0,
    DISK_PARKING = 1,
    DISK_EVENT = 2,
    DISK_CAMCORDER = 3,
    DISK_MYFOLDER = 4,
    DISK_FOLDER_COUNT = 5,
};
// Set-up: folders, scan, region block, limits, trimming. base is a board path. 1 or 0.
int bc_disk_manage_init(const char* base, int cameras);
// One periodic pass: region refresh, then at most one file of non-zero size per folder.
void disk_check_space(void);
// A write to a recording of `folder` found the card full: removes the oldest recording of that
// folder, whose storage region is the one that is full; on a card without regions, of the
// loop folders (normal, else parking). Its size, 0 when there is none.
int64_t disk_make_room(int folder);
// Trims one folder (one step, or until within its limit).
void disk_free_folder_space(int folder, int until_within);
// Figures of a folder (tests, reports).
struct disk_folder_state {
    int64_t used, limit;
    int files, blocks;
    char oldest[128];  // "" when the list is empty
};
disk_folder_state disk_get_folder_state(int folder);
// Where names take the time and the rear-camera state from; null restores the defaults (the
// wall clock, rear_camera_is_connected, the event queue's first key frame).
struct disk_hooks {
    time_t (*now)(void);
    int (*rear_connected)(void);
    uint32_t (*event_first_iframe_time)(void);
};
// Replaces the table (tests, zr::Seam): members left null keep the default; null restores
// the defaults.
void disk_set_hooks(const disk_hooks* hooks);
// The default hooks' event queue, linked in from the record manager above
// (SystemLinkModules, record_event_first_iframe_time); until then no event holds files.
void disk_link_event_iframe_time(uint32_t (*first_iframe_time)(void));
// Forgets the context (tests): lists freed, descriptor closed.
void disk_manage_release(void);
