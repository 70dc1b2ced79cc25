/*
 * Answers the storage-region requests on the card's root directory from a region table and the
 * sizes of the files in the region folders. Each request starts from the built-in table, lays the
 * card's own table file over it, and for a query turns the result into the caller's block. Nothing
 * is cached between requests, so edits to the table file or the folders show at the next one. The
 * same table type can be built from region sizes, written as text and parsed back.
 */
#include "fat_region.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "board_path.h"
#include "sim_device.h"

namespace zr::sim {
namespace {

// The two arrays run in the order of the region index used by FatRegionTable and the block, so an
// entry moved in one must move in the other.
const char* const kRegionName[FAT_REGION_COUNT] = {"CFT", "NOR", "PRK", "EVT", "USR", "KEP", "LOG"};
const char* const kRegionFolder[FAT_REGION_COUNT] = {"Configs",   "normal",   "parking", "event",
                                                     "camcorder", "myfolder", "log"};

// Sums the clusters of the regular files directly in dir, each rounded up: with 32768-byte
// clusters a file of 32769 bytes takes 2 and an empty one 0. Subfolders are not entered. cluster
// must not be zero, as it is the divisor.
uint64_t folder_clusters(const std::string& dir, uint32_t cluster) {
    DIR* d = opendir(dir.c_str());
    // A folder that is absent or cannot be opened counts as using nothing, so its region reports
    // as wholly free.
    if (!d) return 0;
    uint64_t n = 0;
    while (dirent* e = readdir(d)) {
        struct stat st;
        std::string p = dir + "/" + e->d_name;
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            n += ((uint64_t)st.st_size + cluster - 1) / cluster;
    }
    closedir(d);
    return n;
}

// The card's table over the built-in one; false when the card's table is malformed.
bool load_table(FatRegionTable* t) {
    std::ifstream in(board_path("/mnt/SD0/.fat_regions"));
    // A file that cannot be opened is no error: the table the caller filled in stays as it is.
    if (!in) return true;
    std::stringstream ss;
    ss << in.rdbuf();
    return fat_parse_region_table(ss.str(), t);
}

// Holds no state of its own; both requests build a fresh table on the stack.
class FatRootFile : public SimFile {
  public:
    int ioctl(unsigned long request, void* arg) override {
        // The table is read afresh at every query, so the set-up has nothing to load; a
        // malformed table fails it as it would fail the queries.
        if (request == FAT_SETUP_REGIONS) {
            FatRegionTable t = fat_default_region_table();
            if (!load_table(&t)) {
                errno = EIO;
                return -1;
            }
            return 0;
        }
        if (request != FAT_GET_REGION_INFO) return SimFile::ioctl(request, arg);
        // Tested before the table is loaded, so a null argument gives EFAULT even when the card's
        // table is malformed.
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        FatRegionTable t = fat_default_region_table();
        if (!load_table(&t)) {
            errno = EIO;
            return -1;
        }
        fat_fill_region_block(t, static_cast<fat_region_block*>(arg));
        return 0;
    }
};

}  // namespace

// Sizes 64 and 73000 give regions 2 to 65 and 66 to 73065: end is inclusive, and the next region
// starts right after it.
FatRegionTable fat_region_table_of(uint32_t cluster_size, const uint32_t size[FAT_REGION_COUNT]) {
    FatRegionTable t;
    t.cluster_size = cluster_size;
    uint32_t next = 2;
    for (int i = 0; i < FAT_REGION_COUNT; i++) {
        t.start[i] = next;
        t.end[i] = next + size[i] - 1;
        next += size[i];
    }
    return t;
}

// The shares add up to 128904 clusters, so the last region ends at cluster 128905, within the
// 131072 clusters that 4 GiB holds.
FatRegionTable fat_default_region_table(void) {
    // 4 GiB in 32 KiB clusters, shared out as the card formatter's first preset does.
    static const uint32_t share[FAT_REGION_COUNT] = {64, 73000, 36000, 12800, 1280, 5120, 640};
    return fat_region_table_of(32768, share);
}

std::string fat_region_table_text(const FatRegionTable& t) {
    std::string s = "cluster " + std::to_string(t.cluster_size) + "\n";
    for (int i = 0; i < FAT_REGION_COUNT; i++)
        s += std::string(kRegionName[i]) + " " + std::to_string(t.start[i]) + " " +
             std::to_string(t.end[i]) + "\n";
    return s;
}

// Changes only what the text names: regions or a cluster size left out keep the values already in
// t, and a repeated line overrides the earlier one. Words after the expected numbers are ignored.
bool fat_parse_region_table(const std::string& text, FatRegionTable* t) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#' find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream ls(line);
        std::string key;
        if (!(ls >> key)) continue;
        if (key == "cluster") {
            uint32_t c = 0;
            // Zero is refused because the cluster size later divides file sizes.
            if (!(ls >> c) || c == 0) return false;
            t->cluster_size = c;
            continue;
        }
        int i = 0;
        while (i < FAT_REGION_COUNT && key != kRegionName[i]) i++;
        uint32_t first = 0, last = 0;
        if (i == FAT_REGION_COUNT || !(ls >> first >> last) || last < first) return false;
        t->start[i] = first;
        t->end[i] = last;
    }
    return true;
}

void fat_fill_region_block(const FatRegionTable& t, fat_region_block* block) {
    memset(block, 0, sizeof *block);
    block->cluster_size = t.cluster_size;
    for (int i = 0; i < FAT_REGION_COUNT; i++) {
        // The driver counts a region as end - start + 2 clusters.
        uint64_t total = (uint64_t)t.end[i] - t.start[i] + 2;
        uint64_t used = folder_clusters(board_path(std::string("/mnt/SD0/") + kRegionFolder[i]),
                                        t.cluster_size);
        block->region[i].start = t.start[i];
        block->region[i].end = t.end[i];
        // The subtraction is unsigned, so a folder holding more than its region is clamped to 0
        // free. Region 2 to 65 has a total of 65: 5 used clusters leave 60, and 70 leave 0.
        block->region[i].free_clusters = (uint32_t)(used >= total ? 0 : total - used);
    }
}

void register_fat_region_driver(void) {
    register_device("/mnt/SD0", [](const std::string&, int flags) -> std::shared_ptr<SimFile> {
        // The path is a directory, so opening it for writing fails with EISDIR, before its
        // existence is looked at.
        if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = EISDIR;
            return nullptr;
        }
        struct stat st;
        if (stat(board_path("/mnt/SD0").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            errno = ENOENT;
            return nullptr;
        }
        return std::make_shared<FatRootFile>();
    });
}

}  // namespace zr::sim
