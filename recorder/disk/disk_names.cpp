// Names of the recordings, and their closes: delete, or rename to the final name, list and tell
// the UI.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "disk/disk_internal.h"
#include "msg_codes.h"
#include "msgq.h"
#include "system/system_log.h"

// Gives a new recording its open name and, when it is closed, either deletes it or renames it to
// its final name, appends it to the folder's list for later trimming and tells the UI. The public
// functions only choose the folder; make_name and close_file do the work for all of them. Changes
// on the card are synced as they are made, so that a power cut leaves usable entries. The folder
// lists are shared with the trimming code, and list_lock is held only around work on them, not
// during renames or syncs.
#define SRC "disk/disk.keru"

namespace {

// Gives local time in 22 characters. The folder patterns and disk_unused_name depend on this exact
// layout, so the three must change together.
std::string time_text(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char when[64];
    snprintf(when, sizeof when, "%4d-%02d-%02d-%02dh-%02dm-%02ds", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return when;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Leaves out empty on failure, so the caller must test it. The name is checked but not reserved:
// it counts as taken only once the caller has created the file.
void make_name(int folder, char* out, int cameras) {
    if (!out) return;
    out[0] = '\0';
    disk_manage_context& c = disk_ctx();
    // Any count other than 1 or 2, including the default 0, is replaced by what the rear-camera
    // check reports.
    if (cameras < 1 || cameras > 2) cameras = disk_rear_connected() != 0 ? 2 : 1;
    c.cameras = cameras;
    std::string dir = disk_folder_path(c.base, folder);
    time_t t = 0;
    // The other folders take the time of the event's first key frame, so the name tells when the
    // footage starts; 0 means there is none and the clock is used.
    if (folder != DISK_NORMAL) t = (time_t)disk_event_first_iframe_time();
    if (t == 0) t = disk_now();
    // After a clock step a new recording can get the name of an existing one: its start time
    // is moved on by whole seconds until neither its open nor its final name is taken.
    std::string name;
    for (int step = 0; step <= 600 && name.empty(); step++) {
        std::string cand = dir + "/" + time_text(t + step) + "_c" + std::to_string(cameras) +
                           kDiskFolders[folder].open_marker + ".avi";
        // The final name is tested too, because the close will rename to it.
        if (!exists(cand) && !exists(disk_final_name(folder, cand))) name = cand;
    }
    if (name.empty() || name.size() >= DISK_PATH_SIZE) return;
    {
        std::lock_guard<std::mutex> lk(c.list_lock);
        disk_folder& f = c.folder[folder];
        // Same fullness test as in disk_list_append, which would otherwise add the block at the
        // close. If the recording is never listed, the block stays empty until remove_oldest drops
        // it.
        if (f.blocks.empty() ||
            f.blocks.back()->first + f.blocks.back()->count >= DISK_BLOCK_SLOTS) {
            auto b = std::make_unique<disk_file_block>();
            snprintf(b->folder, sizeof b->folder, "%s", dir.c_str());
            f.blocks.push_back(std::move(b));
        }
    }
    snprintf(out, DISK_PATH_SIZE, "%s", name.c_str());
    disk_notify(kDiskFolders[folder].open_notice);
}

// Expects a path made by make_name. If the file cannot be examined, only the error is printed and
// no notice is sent.
void close_file(int folder, const char* path, int remove) {
    if (!path || !path[0]) return;
    const disk_folder_info& info = kDiskFolders[folder];
    struct stat st;
    if (stat(path, &st) != 0) {
        int e = errno;
        if (const char* n = disk_errno_name(e))
            printf("error %s\n", n);
        else
            printf("error UNKNOWN(%d)\n", e);
        return;
    }
    // A file of 102399 bytes is deleted and one of 102400 is kept. The remove flag counts for the
    // normal folder alone.
    if (st.st_size < DISK_MIN_KEEP_BYTES || (folder == DISK_NORMAL && remove == 1)) {
        disk_unlink(path);
        if (folder == DISK_PARKING)
            printf(GREEN "[LINE:%4d FILE  Removed] %s(%ld) KByte\n" RESET, __LINE__, path,
                   (long)(st.st_size / 1024));
        else
            printf(GREEN "LINE:%4d [FILE  Removed] %s(%ld) KByte\n" RESET, __LINE__, path,
                   (long)(st.st_size / 1024));
        disk_notify(info.close_notice);
        return;
    }
    std::string fin = disk_final_name(folder, path);
    // A name without the open marker is left on the card as it is and not listed.
    if (fin.empty()) return;
    // Never replace a recording that already has this name.
    std::string target = disk_unused_name(fin);
    if (target.empty() || target.size() >= DISK_PATH_SIZE || rename(path, target.c_str()) != 0) {
        printf("%s file rename faileure From:%s To:%s\n", info.close_op, path,
               target.empty() ? fin.c_str() : target.c_str());
        return;
    }
    // Without this the final name may exist only in the page cache when the power goes.
    disk_sync_renamed(target);
    disk_manage_context& c = disk_ctx();
    {
        // Listed only after the rename, so trimming finds the file under the path in its entry.
        std::lock_guard<std::mutex> lk(c.list_lock);
        if (!disk_list_append(c.folder[folder], disk_folder_path(c.base, folder), target.c_str(),
                              st.st_size))
            return;
    }
    printf(GREEN "[FILE  CLOSE] %s(%ld) KByte\n" RESET, target.c_str(), (long)(st.st_size / 1024));
    disk_notify(info.close_notice);
}

}  // namespace

// Searches only after the last slash, so a folder whose name contains the marker is not altered.
// In the normal folder "_c2-normal.avi" becomes "_c2_normal.avi".
std::string disk_final_name(int folder, const std::string& path) {
    const disk_folder_info& info = kDiskFolders[folder];
    if (!info.open_marker) return "";
    size_t slash = path.rfind('/');
    size_t at = path.find(info.open_marker, slash == std::string::npos ? 0 : slash + 1);
    if (at == std::string::npos) return "";
    std::string fin = path;
    fin.replace(at, strlen(info.open_marker), info.final_suffix);
    return fin;
}

std::string disk_unused_name(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return path;
    size_t slash = path.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    struct tm tm {};
    int n = 0;
    // The %n count must be 22 as well: this rejects a name whose fields are shorter than the fixed
    // layout, which would make the cut at name + 22 wrong.
    if (sscanf(path.c_str() + name, "%4d-%2d-%2d-%2dh-%2dm-%2ds%n", &tm.tm_year, &tm.tm_mon,
               &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &n) != 6 ||
        n != 22)
        return "";
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The text is treated as UTC both ways, so only the written digits are moved and no time zone
    // or daylight-saving shift comes in. One second after 23h-59m-59s is 00h-00m-00s of the next
    // day.
    time_t t = timegm(&tm);
    for (int step = 1; step <= 600; step++) {
        time_t u = t + step;
        struct tm v;
        gmtime_r(&u, &v);
        char when[40];
        snprintf(when, sizeof when, "%4d-%02d-%02d-%02dh-%02dm-%02ds", v.tm_year + 1900,
                 v.tm_mon + 1, v.tm_mday, v.tm_hour, v.tm_min, v.tm_sec);
        if (strlen(when) != 22) return "";
        // Only the time text is exchanged; the folder before it and the camera count, kind and
        // extension after it stay.
        std::string cand = path.substr(0, name) + when + path.substr(name + 22);
        if (stat(cand.c_str(), &st) != 0) return cand;
    }
    return "";
}

bool disk_remove_file(const std::string& path) {
    // On FAT another file's sync writes the whole table, freed clusters included, while the
    // removed entry may still wait in the page cache: a power cut between the two leaves an
    // entry on free clusters, and the kernel turns the card read-only when it meets it. An
    // entry with no clusters is harmless, so the file is emptied and synced first.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // A file that cannot be opened is still unlinked below, and that call alone decides the
    // result.
    if (fd >= 0) {
        if (ftruncate(fd, 0) == 0) fsync(fd);
        close(fd);
    }
    if (unlink(path.c_str()) != 0) return false;
    disk_sync_folder_of(path);
    return true;
}

// A file that was already missing counts as gone. This relies on disk_remove_file returning
// straight after a failed unlink, with errno untouched.
bool disk_unlink(const std::string& path) {
    return disk_remove_file(path) || errno == ENOENT;
}

// Cuts the path at its last slash, so a path ending in "/." syncs the folder named before it.
// Failures are not reported to the caller.
void disk_sync_folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void disk_sync_renamed(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    disk_sync_folder_of(path);
}

const char* disk_errno_name(int e) {
    switch (e) {
        case ENOENT:
            return "ENOENT";
        case EIO:
            return "EIO";
        case EACCES:
            return "EACCES";
        case EFAULT:
            return "EFAULT";
        case ENOTDIR:
            return "ENOTDIR";
        case EISDIR:
            return "EISDIR";
        case ETXTBSY:
            return "ETXTBSY";
        case EROFS:
            return "EROFS";
        case ENAMETOOLONG:
            return "ENAMETOOLONG";
        case ELOOP:
            return "ELOOP";
        case EOVERFLOW:
            return "EOVERFLOW";
        default:
            return nullptr;
    }
}

// Code 0 stands for a folder without notices. A failed send is only printed, so it does not affect
// the recording.
void disk_notify(int code) {
    if (code == 0) return;
    msgq_msg m{};
    m.mtype = MSG_TYPE_UI;
    m.code = code;
    if (msgq_send(&m) != 0) fprintf(stderr, "%s:%d::msgsnd error : \n", SRC, __LINE__);
}

void make_normal_file_name(char* out, int cameras) {
    make_name(DISK_NORMAL, out, cameras);
}
void make_parking_file_name(char* out, int cameras) {
    make_name(DISK_PARKING, out, cameras);
}
void make_event_file_name(char* out, int cameras) {
    make_name(DISK_EVENT, out, cameras);
}
void make_manual_file_name(char* out, int cameras) {
    make_name(DISK_CAMCORDER, out, cameras);
}

// The only close that passes on a remove request; the others pass 0, so they delete only files
// below the minimum size.
void bc_file_created_normal(const char* path, int remove) {
    close_file(DISK_NORMAL, path, remove);
}
void bc_file_created_motion(const char* path) {
    close_file(DISK_PARKING, path, 0);
}
void bc_file_created_event(const char* path) {
    close_file(DISK_EVENT, path, 0);
}
void bc_file_created_manual(const char* path) {
    close_file(DISK_CAMCORDER, path, 0);
}
