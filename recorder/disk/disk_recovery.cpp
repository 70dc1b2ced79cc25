// Start-up repair: recordings left unfinished by a power loss get their index rebuilt and their
// final name.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "board_path.h"
#include "disk/disk_internal.h"
#include "record/record_avilib.h"
#include "system/system_log.h"

namespace {

const char kRule[] = "=======================================================";

uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Rebuilds the index of `path` in place. false when the scan found no recording.
bool rebuild_index(const std::string& path) {
    printf(" AVI RECOVERY INFO : %s \n", path.c_str());
    avi_t* avi = AVI_open_scan_file(path.c_str(), 1, 1);
    if (!avi) {
        printf(" AVI RECIVERY FAIL!!");
        printf("%s\n", kRule);
        return false;
    }
    int rc = AVI_finish_file(avi);
    printf("%s\n", kRule);
    return rc == 0;
}

// A small recording is worth keeping when it holds a whole group of pictures of the front
// camera: two of its key frames are in the index.
bool holds_whole_gop(const std::string& path) {
    long n = 0;
    avi_index_entry* keys = AVI_read_video_index(path.c_str(), &n);
    int front = 0;
    for (long i = 0; i < n; i++)
        if (memcmp(keys[i].id, "00dc", 4) == 0) front++;
    free(keys);
    return front >= 2;
}

}  // namespace

// A recording whose close completed: RIFF covers the whole file, the header says it is indexed
// and an idx1 chunk ends the file right after movi.
bool disk_avi_is_closed(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char h[AVI_HEADER_BYTES];
    bool ok = fread(h, 1, sizeof h, f) == sizeof h;
    struct stat st;
    ok = ok && fstat(fileno(f), &st) == 0 && memcmp(h, "RIFF", 4) == 0 &&
         (int64_t)le32(h + 4) + 8 == (int64_t)st.st_size && (le32(h + 44) & 0x10) != 0 &&
         memcmp(h + AVI_MOVI_LIST_OFFSET, "LIST", 4) == 0;
    if (ok) {
        int64_t movi_end = 2044 + (int64_t)le32(h + 2040);
        unsigned char idx[8];
        ok = fseeko(f, (off_t)movi_end, SEEK_SET) == 0 && fread(idx, 1, 8, f) == 8 &&
             memcmp(idx, "idx1", 4) == 0 && movi_end + 8 + (int64_t)le32(idx + 4) == st.st_size;
    }
    fclose(f);
    return ok;
}

bool disk_is_sd_readonly(void) {
    std::string path = board_path("/proc/mounts");
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        printf("setmntent open Error");
        return false;
    }
    bool ro = false;
    char line[1024];
    while (!ro && fgets(line, sizeof line, f)) {
        char dev[256], dir[256], type[64], opts[512];
        if (sscanf(line, "%255s %255s %63s %511s", dev, dir, type, opts) != 4) continue;
        if (strcmp(dir, "/mnt/SD0") != 0) continue;
        // A whole option: "errors=remount-ro" does not make the card read-only.
        std::stringstream ss(opts);
        std::string o;
        while (std::getline(ss, o, ','))
            if (o == "ro") ro = true;
    }
    fclose(f);
    return ro;
}

void DiskRecoveryAVI2RebuildIndex(const char* folder_path, const char* name, int kind) {
    int folder = kind - 1;
    std::string p = std::string(folder_path) + "/" + name;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return;
    printf("%s%s= %ld B\n", kRule, "STAT.SIZE", (long)st.st_size);
    off_t size = st.st_size & ~(off_t)0xFFFF;
    if (size != 0) {
        if (truncate(p.c_str(), size) != 0) {
            int e = errno;
            if (const char* n = disk_errno_name(e))
                printf("truncate error %s\n", n);
            else
                printf("truncate error UNKNOWN(%d)\n", e);
        }
        sync();
        printf("%s%s= %ld K\n", kRule, "STAT.SIZE", (long)(size / 1024));
    }
    // A small file goes unless it holds a whole group of pictures (about 0.2 s of two-camera
    // video would go otherwise).
    const bool small = st.st_size < DISK_MIN_KEEP_BYTES;
    const bool rebuilt = rebuild_index(p);
    if (!rebuilt && !small) return;
    if (small && (!rebuilt || !holds_whole_gop(p))) {
        disk_remove_file(p);
        sync();
        printf(GREEN "LINE:%4d [FILE  Removed] %s(%ld) KByte\n" RESET, __LINE__, p.c_str(),
               (long)(st.st_size / 1024));
        return;
    }
    std::string fin = disk_unused_name(disk_final_name(folder, p));
    if (!fin.empty() && rename(p.c_str(), fin.c_str()) == 0) {
        disk_sync_renamed(fin);
        printf("Recovery OK : %s\n", fin.c_str());
    } else
        printf("%s file rename faileure\n", "DiskRecoveryAVI2RebuildIndex");
}

int disk_recovery_folder(const char* base, int kind) {
    bool ro = disk_is_sd_readonly();
    if (!base || kind < 1 || kind > DISK_FOLDER_COUNT) return ro;
    int folder = kind - 1;
    std::string dir = disk_folder_path(board_path(base), folder);
    dirent** list = nullptr;
    int n = scandir(dir.c_str(), &list, nullptr, alphasort);
    if (n < 0) return ro;
    for (int i = 0; i < n; i++) {
        const char* name = list[i]->d_name;
        if (!ro && kDiskFolders[folder].open_marker) {
            if (disk_name_is_open(folder, name)) {
                DiskRecoveryAVI2RebuildIndex(dir.c_str(), name, kind);
                ro = disk_is_sd_readonly();
            } else if (disk_name_is_final(folder, name)) {
                // Power lost between the rename and the last sectors of the close reaching the
                // card: the file keeps its name and gets its index again.
                std::string p = dir + "/" + name;
                if (!disk_avi_is_closed(p)) rebuild_index(p);
            }
        }
        free(list[i]);
    }
    free(list);
    return ro;
}
