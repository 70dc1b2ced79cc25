// Disk manager: the recording folders of the card, their lists of finished recordings and the
// trimming of each folder to the limit of its storage region.
#include "disk/disk_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board_path.h"
#include "clock.h"
#include "device.h"
#include "disk/disk_internal.h"
#include "encoder/encoder_video.h"
#include "msg_codes.h"
#include "msgq.h"
#include "seam.h"
#include "system/system_config.h"
#include "system/system_device.h"
#include "system/system_log.h"
#include "system/system_malloc.h"
#include "system/system_time.h"

// Keeps the recording folders of the card within the limits of their storage regions by deleting
// the oldest recordings. Set-up creates the folders, scans them into lists, reads the region block
// through the card descriptor and derives used bytes and limits from it. A thread then handles
// messages, refreshes the figures and trims in small steps. Lists and figures sit in one context
// shared with the code that names and closes recordings, and list_lock guards them once the thread
// runs. That lock is not recursive: refresh_foreign, disk_free_folder_space and disk_make_room
// take it themselves, so their callers must not hold it.
#define SRC "disk/disk.manager"

// Indexed by disk_folder_id, so the rows must stay in the order of that enum. The camcorder folder
// shares the event folder's UI notices but has a region of its own. The null marker of myfolder
// keeps it out of the name patterns, and its zero codes mean no notice is sent.
const disk_folder_info kDiskFolders[DISK_FOLDER_COUNT] = {
    {"normal", FAT_REGION_NOR, "-normal", "_normal", MSG_UI_REC_NOR, MSG_UI_REC_NOR_END,
     "bc_file_created_normal"},
    {"parking", FAT_REGION_PRK, "-parking", "_parking", MSG_UI_REC_MOT, MSG_UI_REC_MOT_END,
     "bc_file_created_motion"},
    {"event", FAT_REGION_EVT, "-event", "_event", MSG_UI_REC_EVT, MSG_UI_REC_EVT_END,
     "bc_file_created_event"},
    {"camcorder", FAT_REGION_USR, "-manual", "_manual", MSG_UI_REC_EVT, MSG_UI_REC_EVT_END,
     "bc_file_created_manual"},
    {"myfolder", FAT_REGION_KEP, nullptr, nullptr, 0, 0, nullptr},
};

namespace {

// Never destroyed: the record manager may still name a file while exit() runs.
disk_manage_context& g_ctx = *new disk_manage_context();
struct disk_thread_record {
    pthread_t thread;
    int status;
};
// Null until init_disk_manager allocates it; the thread function returns at once when it finds
// null here.
disk_thread_record* g_thread;

time_t wall_now(void) {
    return platform_wall_clock().tv_sec;
}
// The record manager sits above the disk manager: its event queue comes in through this link.
std::atomic<uint32_t (*)(void)> g_iframe_link{nullptr};
// The pointer is loaded once, so the test and the call see the same value even if the link is set
// meanwhile. The 0 returned without a link makes the naming code fall back to the clock.
uint32_t linked_iframe_time(void) {
    uint32_t (*f)(void) = g_iframe_link.load();
    return f ? f() : 0;
}

// The table holds the wrapper and not the linked function itself, so a link made after the table
// was built still takes effect.
disk_hooks default_hooks(void) {
    return disk_hooks{wall_now, rear_camera_is_connected, linked_iframe_time};
}
zr::Seam<disk_hooks> g_hooks(default_hooks);

const disk_hooks& hooks(void) {
    return g_hooks.get();
}

// The patterns of the folders: the time text, the camera count, the kind and ".avi".
const char kTimePattern[] = "^[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}h-[0-9]{2}m-[0-9]{2}s_c[0-9]";

// Tests a name against one of two patterns per folder, compiled together on the first call. For
// the normal folder a time text followed by "_c2-normal.avi" is an open name and one followed by
// "_c2_normal.avi" a final one. The early return for a null marker also keeps regexec away from
// the myfolder slots, which are not compiled.
bool name_matches(int folder, const char* name, bool final_name) {
    const disk_folder_info& f = kDiskFolders[folder];
    if (!f.open_marker || !name) return false;
    static regex_t re[DISK_FOLDER_COUNT][2];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < DISK_FOLDER_COUNT; i++) {
            if (!kDiskFolders[i].open_marker) continue;
            for (int k = 0; k < 2; k++) {
                std::string p = std::string(kTimePattern) +
                                (k ? kDiskFolders[i].final_suffix : kDiskFolders[i].open_marker) +
                                "\\.avi$";
                regcomp(&re[i][k], p.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB);
            }
        }
    });
    return regexec(&re[folder][final_name ? 1 : 0], name, 0, nullptr, 0) == 0;
}

int64_t clamp0(int64_t v) {
    return v < 0 ? 0 : v;
}

// A region no larger than the 10 MiB margin has no room to trim to: its folder is never
// trimmed.
bool over_limit(const disk_folder& f) {
    return f.limit > 0 && clamp0(f.used) > f.limit;
}

// Counts entries, not blocks, because a block can be empty: naming a recording may add one before
// anything is listed in it.
int listed(const disk_folder& f) {
    int n = 0;
    for (const auto& b : f.blocks) n += b->count;
    return n;
}

// Bytes, in whole clusters, of what in a recording folder is not a recording (a user's copy, a
// note): it fills the region but trimming never removes it, so it does not count toward the
// folder's limit.
int64_t foreign_bytes(const disk_manage_context& c, int folder, int64_t cluster) {
    if (folder == DISK_MYFOLDER) return 0;
    std::string dir = disk_folder_path(c.base, folder);
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    // Guards the division below when no region block has been read: with a cluster of 1 the plain
    // sizes are summed.
    if (cluster <= 0) cluster = 1;
    int64_t total = 0;
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..") || disk_name_is_final(folder, name) ||
            disk_name_is_open(folder, name))
            continue;
        struct stat st;
        if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
        // Rounds up to whole clusters: with 32768-byte clusters a 40000-byte file counts as 65536,
        // and an empty file as 0.
        total += (st.st_size + cluster - 1) / cluster * cluster;
    }
    closedir(d);
    return total;
}

// Region block from the card's driver; nothing changes when it cannot be read.
bool read_regions(disk_manage_context& c) {
    if (c.card_fd < 0) return false;
    // Read into a local first, so a failed call leaves the last good block in place.
    fat_region_block b;
    if (dev_ioctl(c.card_fd, FAT_GET_REGION_INFO, &b) != 0) return false;
    c.regions = b;
    return true;
}

// Turns the region block into bytes per folder. With a span of 10000 clusters of 32768 bytes, 9000
// of them free and 65536 foreign bytes, used is 1002 * 32768 - 65536 = 32768000 and the limit is
// 327680000 - 10485760 = 317194240. Foreign bytes must be stored beforehand. Only set-up passes
// limits as true; later refreshes change the used bytes alone.
void compute_used(disk_manage_context& c, bool limits) {
    const int64_t cluster = c.regions.cluster_size;
    for (int i = 0; i < DISK_FOLDER_COUNT; i++) {
        const fat_region& r = c.regions.region[kDiskFolders[i].region];
        // The block's fields are widened before the arithmetic so that the product with the
        // cluster size is computed in 64 bits.
        int64_t span = (int64_t)r.end - (int64_t)r.start;
        c.folder[i].used = (span + 2 - (int64_t)r.free_clusters) * cluster - c.folder[i].foreign;
        if (limits) c.folder[i].limit = span * cluster - 10485760;
    }
}

// The folders are scanned without the list lock (the writers name and close meanwhile); the
// figures are stored under it.
void refresh_foreign(disk_manage_context& c) {
    // Sized for the folders before myfolder, which is not trimmed and keeps a foreign figure of 0.
    int64_t cluster, foreign[DISK_MYFOLDER];
    {
        std::lock_guard<std::mutex> lk(c.list_lock);
        cluster = c.regions.cluster_size;
    }
    for (int i = 0; i < DISK_MYFOLDER; i++) foreign[i] = foreign_bytes(c, i, cluster);
    std::lock_guard<std::mutex> lk(c.list_lock);
    for (int i = 0; i < DISK_MYFOLDER; i++) c.folder[i].foreign = foreign[i];
    // If the block cannot be read, the used bytes keep their previous value although the foreign
    // figures are new.
    if (read_regions(c)) compute_used(c, false);
}

// Divides by 1024 up to the T unit and cuts, rather than rounds, to two decimals: 1536 becomes
// "1.50K" and 1048576 becomes "1.00M". Below 1024 the plain number is given, and zero gives an
// empty text.
std::string short_size(int64_t bytes) {
    if (bytes == 0) return "";
    if (bytes < 0) return "-" + short_size(-bytes);
    if (bytes < 1024) return std::to_string(bytes);
    const char units[] = "KMGT";
    double v = (double)bytes;
    int u = -1;
    while (v >= 1024 && u < 3) v /= 1024, u++;
    unsigned long long whole = (unsigned long long)v;
    char buf[48];
    snprintf(buf, sizeof buf, "%llu.%02d%c", whole, (int)((v - (double)whole) * 100), units[u]);
    return buf;
}

void print_regions(const disk_manage_context& c) {
    if (c.card_fd < 0) {
        printf("\n\nFFAT DISK OPEN ERROR\n");
        return;
    }
    static const char* const names[FAT_REGION_COUNT] = {"CFT", "NOR", "PRK", "EVT",
                                                        "USR", "KEP", "LOG"};
    for (int i = 0; i < FAT_REGION_COUNT; i++) {
        const fat_region& r = c.regions.region[i];
        printf("[PARTS_%s] start: %8d end: %8d length: %8d\n", names[i], (int)r.start, (int)r.end,
               (int)(r.end - r.start));
    }
    printf("\n");
    for (int i = 0; i < DISK_FOLDER_COUNT; i++)
        printf("[PARTS_%s] used:%s max:%s%s\n", names[kDiskFolders[i].region],
               short_size(c.folder[i].used).c_str(), i == DISK_MYFOLDER ? " " : "",
               short_size(c.folder[i].limit).c_str());
    printf("\n" RESET);
}

// One removal step, list lock held: the oldest entry of the folder. Its size, 0 when the list
// is empty.
int64_t remove_oldest(disk_folder& f) {
    while (!f.blocks.empty() && f.blocks.front()->count == 0) f.blocks.pop_front();
    if (f.blocks.empty()) return 0;
    disk_file_block& b = *f.blocks.front();
    disk_file_entry& e = b.slot[b.first];
    struct stat st;
    // A file that has already disappeared from the card is skipped here and only its entry is
    // dropped.
    if (stat(e.path, &st) == 0 && disk_remove_file(e.path))
        printf(GREEN "[FILE  Removed] %s\n" RESET, e.path);
    // Copied before the pop below, which frees the block that e points into.
    int64_t size = e.size;
    b.first++;
    b.count--;
    if (b.count == 0) f.blocks.pop_front();
    return size;
}

// Fills a folder's list from the card. Recording names start with year, month, day and time in
// fixed widths, so sorting by name puts the oldest first, the order remove_oldest relies on. In
// myfolder every entry but the two dot entries is taken, whatever its name.
void scan_folder(disk_manage_context& c, int folder) {
    std::string dir = disk_folder_path(c.base, folder);
    dirent** list = nullptr;
    int n = scandir(dir.c_str(), &list, nullptr, alphasort);
    if (n < 0) return;
    int64_t total = 0;
    int index = 0;
    for (int i = 0; i < n; i++) {
        const char* name = list[i]->d_name;
        bool take = strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
        // A file left under its open name here is one the repair could not rebuild: it is
        // listed too, so that it goes in its turn instead of holding its region for ever.
        if (take && folder != DISK_MYFOLDER && !disk_name_is_final(folder, name) &&
            !disk_name_is_open(folder, name)) {
            printf("E3 (%d) = %s\n", i, name);
            take = false;
        }
        if (take) {
            std::string path = dir + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0) {
                printf("E1 (%d) = %s\n", i, name);
            } else if (!disk_list_append(c.folder[folder], dir, path.c_str(), st.st_size)) {
                printf("E2 (%d) = %s\n", i, name);
            } else {
                total += st.st_size;
                index++;
            }
        }
        // scandir allocates each entry separately, so every one is freed, taken or not, and the
        // array after the loop.
        free(list[i]);
    }
    free(list);
    (void)total;
}

// Takes at most one message per round, then makes a trimming pass and pauses for a second, so a
// queue of several messages is worked off over several rounds. Only the close message ends the
// loop, and it does so without another trimming pass.
void* t_disk_manager(void*) {
    log_thread_start(SRC, "t_disk_manager");
    if (!g_thread) return nullptr;
    for (;;) {
        msgq_msg m;
        if (msgq_recv(&m, MSG_TYPE_DISK, 1) > 0) {
            switch (m.code) {
                case MSG_SDCARD_INSERT:
                    printf("%s::%d >>MSG_SDCARD_INSERT\n", SRC, __LINE__);
                    break;
                case MSG_SDCARD_EJECT:
                    printf("%s::%d >>MSG_SDCARD_EJECT!! SYSTEM RESTART! RIGHT NOW!!!!\n", SRC,
                           __LINE__);
                    EncoderVideoStopAll();
                    break;
                case MSG_DISK_MAN_CLOSE: {
                    printf("%s::%d >>MSG_DISK_MAN_CLOSE\n", SRC, __LINE__);
                    disk_manage_context& c = disk_ctx();
                    if (c.card_fd >= 0) dev_close(c.card_fd);
                    // With -1 here read_regions reports failure and a later disk_manage_release
                    // does not close the descriptor a second time.
                    c.card_fd = -1;
                    return nullptr;
                }
                case MSG_UI_SET_MEMORYRATIO:
                    printf("%s::%d >> MSG_UI_SET_MEMORYRATIO\n", SRC, __LINE__);
                    disk_set_memory_ratio(m.value);
                    break;
                case MSG_UI_DISK_KEEP:
                    printf("%s::%d >> MSG_UI_DISK_KEEP\n", SRC, __LINE__);
                    break;
                default:
                    break;
            }
        }
        disk_check_space();
        sleep_ms(1000);
    }
}

}  // namespace

disk_manage_context& disk_ctx(void) {
    return g_ctx;
}

std::string disk_folder_path(const std::string& base, int folder) {
    return base + "/" + kDiskFolders[folder].name;
}

bool disk_name_is_final(int folder, const char* name) {
    return name_matches(folder, name, true);
}
bool disk_name_is_open(int folder, const char* name) {
    return name_matches(folder, name, false);
}

// Entries go in at first + count, and slots freed at the front are not reused: a block with first
// 5 and count 15 is full, so the next entry opens a new block. A path may have at most 127
// characters, leaving room for the terminator. Entries must arrive oldest first, since trimming
// takes them from the front.
bool disk_list_append(disk_folder& f, const std::string& folder_path, const char* path,
                      int64_t size) {
    if (!path || strlen(path) >= DISK_PATH_SIZE) return false;
    if (f.blocks.empty() || f.blocks.back()->first + f.blocks.back()->count >= DISK_BLOCK_SLOTS) {
        auto b = std::make_unique<disk_file_block>();
        snprintf(b->folder, sizeof b->folder, "%s", folder_path.c_str());
        f.blocks.push_back(std::move(b));
    }
    disk_file_block& b = *f.blocks.back();
    disk_file_entry& e = b.slot[b.first + b.count];
    snprintf(e.path, sizeof e.path, "%s", path);
    e.size = size;
    b.count++;
    return true;
}

time_t disk_now(void) {
    return hooks().now();
}
int disk_rear_connected(void) {
    return hooks().rear_connected();
}
uint32_t disk_event_first_iframe_time(void) {
    return hooks().event_first_iframe_time();
}

void disk_set_hooks(const disk_hooks* h) {
    g_hooks.set(h);
}

// Starts from an empty context, so a repeated call neither lists files twice nor leaks the
// descriptor. A folder that cannot be created ends set-up with 0 before any scan, leaving the
// lists empty and the card unopened.
int bc_disk_manage_init(const char* base, int cameras) {
    disk_manage_release();
    disk_manage_context& c = g_ctx;
    c.base = board_path(base ? base : "/mnt/SD0");
    c.cameras = cameras;
    for (int i = 0; i < DISK_FOLDER_COUNT; i++) {
        std::string dir = disk_folder_path(c.base, i);
        struct stat st;
        if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (mkdir(dir.c_str(), 0775) != 0) return 0;
        // A folder whose entries are still in the page cache at a power cut takes the
        // recordings made in it along.
        disk_sync_folder_of(dir + "/.");
        // The sync cuts its path at the last slash: the "/." above makes it reach the new folder
        // itself, and this call reaches the parent that holds the folder's entry.
        disk_sync_folder_of(dir);
    }
    for (int i = 0; i < DISK_FOLDER_COUNT; i++) {
        c.folder[i].used = 0;
        scan_folder(c, i);
    }
    c.card_fd = dev_open(base ? base : "/mnt/SD0", O_RDONLY);
    // The order matters: this read supplies the cluster size that refresh_foreign rounds with, and
    // the foreign bytes must be known before compute_used. The lock is taken only after
    // refresh_foreign, which locks by itself.
    if (read_regions(c)) {  // unread, used bytes and limits stay 0
        refresh_foreign(c);
        std::lock_guard<std::mutex> lk(c.list_lock);
        compute_used(c, true);
        for (int i = 0; i < DISK_MYFOLDER; i++)
            if (c.folder[i].limit <= 0)
                printf(
                    "%s:%d:: the %s region is too small to keep a 10 MiB margin: the folder "
                    "is never trimmed\n",
                    SRC, __LINE__, kDiskFolders[i].name);
    }
    print_regions(c);
    // At start-up each folder is trimmed all the way to its limit, unlike the periodic pass, which
    // goes by single steps.
    for (int i = 0; i < DISK_MYFOLDER; i++) disk_free_folder_space(i, 1);
    return 1;
}

// Each pass takes one entry off the list, so the loop ends even when the used bytes do not fall.
// With until_within 0 it stops after the first entry of non-zero size; empty files free no
// recording data and do not count as the step.
void disk_free_folder_space(int folder, int until_within) {
    if (folder < 0 || folder >= DISK_MYFOLDER) return;
    disk_manage_context& c = g_ctx;
    disk_folder& f = c.folder[folder];
    for (;;) {
        int64_t size;
        {
            // Taken anew for each removal, so a recording being named or closed can get in between
            // two deletions.
            std::lock_guard<std::mutex> lk(c.list_lock);
            if (!over_limit(f)) {
                f.full_logged = false;
                return;
            }
            if (f.blocks.empty()) return;
            // The newest recording (the one just closed) stays, even over the limit.
            if (listed(f) <= 1) {
                if (!f.full_logged)
                    printf(
                        "%s:%d:: %s cannot make room: no recording but the newest to remove "
                        "(used %lld of %lld bytes)\n",
                        SRC, __LINE__, kDiskFolders[folder].name, (long long)f.used,
                        (long long)f.limit);
                f.full_logged = true;
                return;
            }
            size = remove_oldest(f);
            // The driver's free-cluster count has changed with the deletion, and the next
            // over_limit test depends on it.
            if (read_regions(c)) compute_used(c, false);
        }
        if (!until_within && size != 0) return;
    }
}

// Works without regard to the limit and, unlike trimming, may remove the only listed recording,
// because the writer has no space left at all.
int64_t disk_make_room(int folder) {
    disk_manage_context& c = g_ctx;
    std::lock_guard<std::mutex> lk(c.list_lock);
    // Each folder's files take the clusters of its own region: removing another folder's
    // recording frees nothing this one can use.
    const bool regions = c.regions.cluster_size != 0 && folder >= 0 && folder < DISK_MYFOLDER;
    const std::vector<int> order =
        regions ? std::vector<int>{folder} : std::vector<int>{DISK_NORMAL, DISK_PARKING};
    for (int f : order) {
        // Only the first folder with an entry loses one: on a card without regions, parking is
        // touched only when the normal list is empty.
        if (listed(c.folder[f]) == 0) continue;
        int64_t size = remove_oldest(c.folder[f]);
        if (read_regions(c)) compute_used(c, false);
        return size;
    }
    printf("%s:%d:: the card is full and no %s recording is left to remove\n", SRC, __LINE__,
           regions ? kDiskFolders[folder].name : "loop");
    return 0;
}

// The refresh comes first because trimming compares the used bytes it computes. When the region
// block cannot be read, trimming goes by the older figures.
void disk_check_space(void) {
    disk_manage_context& c = g_ctx;
    refresh_foreign(c);
    for (int i = 0; i < DISK_MYFOLDER; i++) disk_free_folder_space(i, 0);
}

// An invalid folder gives all zeros. The block count includes empty blocks, while the oldest path
// comes from the first block that holds an entry.
disk_folder_state disk_get_folder_state(int folder) {
    disk_folder_state s{};
    if (folder < 0 || folder >= DISK_FOLDER_COUNT) return s;
    disk_manage_context& c = g_ctx;
    std::lock_guard<std::mutex> lk(c.list_lock);
    const disk_folder& f = c.folder[folder];
    s.used = f.used;
    s.limit = f.limit;
    for (const auto& b : f.blocks) {
        if (b->count && !s.oldest[0])
            snprintf(s.oldest, sizeof s.oldest, "%s", b->slot[b->first].path);
        s.files += b->count;
        s.blocks++;
    }
    return s;
}

void disk_manage_release(void) {
    disk_manage_context& c = g_ctx;
    std::lock_guard<std::mutex> lk(c.list_lock);
    // Assigning a fresh folder frees its blocks and sets the limit to 0, which also stops trimming
    // until the next set-up.
    for (disk_folder& f : c.folder) f = disk_folder{};
    if (c.card_fd >= 0) dev_close(c.card_fd);
    c.card_fd = -1;
    c.regions = fat_region_block{};
}

// Returns 1 when the thread runs, 0 when the allocation fails and the negated error when the
// thread cannot be created. A failed folder set-up is only printed, and the thread starts all the
// same. The record must be set before pthread_create, because the thread checks it first.
int init_disk_manager(void) {
    g_thread = static_cast<disk_thread_record*>(ZRA_MALLOC(sizeof(disk_thread_record)));
    if (!g_thread) {
        printf("%s:%d::init_disk_manager() FAIL!!\n", SRC, __LINE__);
        return 0;
    }
    const device_config* profile = DeviceConfigGet();
    int cameras = profile && profile->rear.enable == 1 ? 2 : 1;
    if (!bc_disk_manage_init("/mnt/SD0", cameras)) printf("bc_disk_manage_init() :: failed\n");
    int err = pthread_create(&g_thread->thread, nullptr, t_disk_manager, nullptr);
    if (err != 0) {
        printf("%s:%d:: ERROR. t_disk_manager Loop : TH_CREATE\n", SRC, __LINE__);
        ZRA_FREE(g_thread);
        g_thread = nullptr;
        return -err;
    }
    g_thread->status = 0;
    pthread_detach(g_thread->thread);
    return 1;
}

// The disk thread closes the card and ends itself when it takes this message; the caller does not
// wait for that.
int send_disk_manager_close(void) {
    msgq_msg m{};
    m.mtype = MSG_TYPE_DISK;
    m.code = MSG_DISK_MAN_CLOSE;
    if (msgq_send(&m) != 0) fprintf(stderr, "%s:%d::msgsnd error : \n", SRC, __LINE__);
    return 1;
}

// Each preset adds up to 100. A preset outside 0 to 3 leaves the ratios alone, but the
// configuration is still saved. The folder limits do not change here: they are derived from the
// region block during set-up.
int disk_set_memory_ratio(int preset) {
    static const cfg_ratios presets[4] = {
        {57, 28, 10, 1, 4}, {28, 57, 10, 1, 4}, {75, 10, 10, 1, 4}, {38, 10, 47, 1, 4}};
    if (preset >= 0 && preset < 4) cfg_set_ratios(presets[preset]);
    SaveConfigToStorage(get_system_config(), "/mnt/SD0");
    return 1;
}

// Picks the longer of two matching names, so "mmcblk0" and "mmcblk0p1" give "mmcblk0p1", without a
// "/dev/" prefix. With more than two matches out stays empty and the result is still 0; -1 means a
// null out or an unreadable table.
int disk_find_mmcblk_partition(char* out) {
    if (!out) return -1;
    out[0] = '\0';
    std::string path = board_path("/proc/partitions");
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        printf("fopen() ERROR NO = %d(%s).\n", errno, path.c_str());
        return -1;
    }
    char found[2][32] = {};
    int count = 0;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        int major, minor, blocks;
        char name[32];
        // The table's heading and blank lines fail to yield four fields and are skipped here.
        if (sscanf(line, "%d%d%d%31s", &major, &minor, &blocks, name) != 4) continue;
        if (!strstr(name, "mmcblk")) continue;
        if (count < 2) memcpy(found[count], name, sizeof name);
        count++;
    }
    fclose(f);
    if (count == 0)
        snprintf(out, 256, "/dev/mmcblk");
    else if (count == 1)
        snprintf(out, 256, "%s", found[0]);
    else if (count == 2)
        snprintf(out, 256, "%s", strlen(found[0]) > strlen(found[1]) ? found[0] : found[1]);
    return 0;
}

void disk_link_event_iframe_time(uint32_t (*first_iframe_time)(void)) {
    g_iframe_link = first_iframe_time;
}
