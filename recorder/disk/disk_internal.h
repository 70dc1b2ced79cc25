// Shared by the disk module's files: the context, the folder table and the name rules.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "disk/disk_manager.h"
#include "fat_region_abi.h"

enum { DISK_PATH_SIZE = 128, DISK_BLOCK_SLOTS = 20, DISK_MIN_KEEP_BYTES = 102400 };

struct disk_file_entry {
    char path[DISK_PATH_SIZE];
    int64_t size;
};

// A folder list keeps its entries in blocks of 20, oldest first.
struct disk_file_block {
    char folder[DISK_PATH_SIZE];
    disk_file_entry slot[DISK_BLOCK_SLOTS];
    int first = 0;  // oldest used slot
    int count = 0;
    int capacity = DISK_BLOCK_SLOTS;
};

struct disk_folder {
    std::list<std::unique_ptr<disk_file_block>> blocks;
    int64_t used = 0;  // of recordings only: what trimming can remove counts toward the limit
    int64_t limit = 0;
    int64_t foreign = 0;       // bytes (whole clusters) of the other files in the folder
    bool full_logged = false;  // "cannot make room" said for this streak
};

struct disk_manage_context {
    std::string base;  // board path
    disk_folder folder[DISK_FOLDER_COUNT];
    std::mutex list_lock;
    int cameras = 1;
    int card_fd = -1;
    fat_region_block regions{};
};

struct disk_folder_info {
    const char* name;
    int region;
    const char* open_marker;  // null: the recorder writes nothing here
    const char* final_suffix;
    int open_notice, close_notice;
    const char* close_op;
};
extern const disk_folder_info kDiskFolders[DISK_FOLDER_COUNT];

disk_manage_context& disk_ctx(void);
// "%s/%s" of base and folder name.
std::string disk_folder_path(const std::string& base, int folder);
// Final-name and open-name patterns of a folder (case-insensitive).
bool disk_name_is_final(int folder, const char* name);
bool disk_name_is_open(int folder, const char* name);
// Appends to a folder's list (lock held); false when the path does not fit.
bool disk_list_append(disk_folder& f, const std::string& folder_path, const char* path,
                      int64_t size);
// path with the folder's open marker (in the file name) replaced by its final suffix; "" when
// the name has no marker.
std::string disk_final_name(int folder, const std::string& path);
// A name that no existing file has: path itself, else its start time moved on by whole
// seconds (so it still sorts and matches as a recording). "" when none is found.
std::string disk_unused_name(const std::string& path);
// Deletes a file (no shell). true when it is gone.
bool disk_unlink(const std::string& path);
// Removes a recording so that a power cut at any moment leaves a consistent card. Whether
// the name was removed (errno set when not).
bool disk_remove_file(const std::string& path);
// Makes a new folder entry or a removal in the folder of `path` durable on the card (fsync of
// the folder).
void disk_sync_folder_of(const std::string& path);
// Makes a rename to `path` durable: on FAT the new entry is written with no clusters and size
// 0 until the file itself is written back, so the file is synced, then its folder.
void disk_sync_renamed(const std::string& path);
// The time source and rear-camera check in force.
time_t disk_now(void);
int disk_rear_connected(void);
uint32_t disk_event_first_iframe_time(void);
// Notice to the UI.
void disk_notify(int code);

// The errno names the disk module prints for a failed file call; nullptr for others.
const char* disk_errno_name(int e);
