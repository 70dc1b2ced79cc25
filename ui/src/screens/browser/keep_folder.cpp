#include "screens/browser/keep_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/device_utils.h"
#include "fat_region_abi.h"
#include "screens/browser/recording_name.h"
#include "ui_env.h"
#include "ui_log.h"

const char* const kKeepFolder = "/mnt/SD0/myfolder";

namespace {

const char* const kObj = "PlayerCtrl";

const char* statError(int e) {
    switch (e) {
        case EACCES:
            return "EACCES";
        case EIO:
            return "EIO";
        case ELOOP:
            return "ELOOP";
        case ENAMETOOLONG:
            return "ENAMETOOLONG";
        case ENOENT:
            return "ENOENT";
        case ENOTDIR:
            return "ENOTDIR";
        case EOVERFLOW:
            return "EOVERFLOW";
        default:
            return nullptr;
    }
}

// Entries of the keep folder in alphasort order, without "." and ".."; false when unreadable.
bool keepEntries(std::vector<std::string>& names) {
    struct dirent** entries = nullptr;
    int n = scandir(uiPath(kKeepFolder).c_str(), &entries, nullptr, alphasort);
    if (n < 0) return false;
    for (int i = 0; i < n; i++) {
        if (strcmp(entries[i]->d_name, ".") != 0 && strcmp(entries[i]->d_name, "..") != 0)
            names.push_back(entries[i]->d_name);
        free(entries[i]);
    }
    free(entries);
    return true;
}

// Makes removals and the new copy's directory entry durable.
bool syncKeepFolder() {
    int fd = open(uiPath(kKeepFolder).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool removeKept(const std::string& name) {
    std::string path = uiPath(std::string(kKeepFolder) + "/" + name);
    if (unlink(path.c_str()) != 0) {
        UI_LOG(kObj, "remove %s failed: %s", name.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// The regular files a full-folder answer may remove, in alphasort order with their sizes:
// every ".avi" (yes), or the kept recordings, oldest first (no).
std::vector<std::pair<std::string, uint64_t>> removable(bool allAvi) {
    std::vector<std::pair<std::string, uint64_t>> out;
    std::vector<std::string> names;
    keepEntries(names);
    for (const std::string& name : names) {
        struct stat st;
        if (stat(uiPath(std::string(kKeepFolder) + "/" + name).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        bool take = allAvi ? name.size() > 4 && name.compare(name.size() - 4, 4, ".avi") == 0
                           : isRecordingName(name);
        if (take) out.emplace_back(name, static_cast<uint64_t>(st.st_size));
    }
    return out;
}

uint64_t fileBytes(const std::string& path) {
    struct stat st;
    return stat(uiPath(path).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

uint64_t keepRegionBytes() {
    fat_region_block block;
    if (!readFatRegions(&block)) return 0;
    const fat_region& k = block.region[FAT_REGION_KEP];
    if (k.end < k.start) return 0;
    return (static_cast<uint64_t>(k.end) - k.start + 1) * block.cluster_size;
}

uint64_t keepDirLoading(KeepState& s) {
    s.currentKept = false;
    s.firstKeptName.clear();
    time_t t0 = 0;
    if (!getRecordingTime(pathBaseName(s.currentPath), &t0)) t0 = 0;
    std::vector<std::string> names;
    if (!keepEntries(names)) return 0;
    uint64_t sum = 0;
    for (const std::string& name : names) {
        struct stat st;
        if (stat(uiPath(std::string(kKeepFolder) + "/" + name).c_str(), &st) != 0) {
            int e = errno;
            if (const char* n = statError(e))
                UI_LOG(kObj, "error %s\n", n);
            else
                UI_LOG(kObj, "error UNKNOWN(%d)\n", e);
            continue;
        }
        sum += static_cast<uint64_t>(st.st_size);
        // Only a kept recording may be chosen for removal: never a directory or another file.
        bool recording = S_ISREG(st.st_mode) && isRecordingName(name);
        if (recording && s.firstKeptName.empty()) s.firstKeptName = name;
        time_t t;
        if (recording && getRecordingTime(name, &t) && t == t0) {
            s.currentKept = true;
            s.keepDisabled = true;
        }
    }
    UI_LOG(kObj, "FIRST: %s . CURRKEEPD: %s", s.firstKeptName.c_str(),
           s.keepDisabled ? "YES" : "NO");
    return sum;
}

bool keepCopyFile(const std::string& from, const std::string& to) {
    int in = open(uiPath(from).c_str(), O_RDONLY);
    if (in < 0) {
        UI_LOG(kObj, "copy: cannot open %s: %s", from.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    const std::string dest = uiPath(to);
    int out = -1;
    if (fstat(in, &st) == 0) out = open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = out >= 0;
    off_t copied = 0;
    std::vector<char> buf(1 << 20);
    while (ok) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
        copied += n;
    }
    int err = ok ? 0 : errno;
    if (ok && copied != st.st_size) ok = false;  // the source changed under us: short copy
    if (out >= 0) {
        if (ok && fsync(out) != 0) ok = false, err = errno;
        if (close(out) != 0 && ok) ok = false, err = errno;
    }
    close(in);
    if (ok) ok = syncKeepFolder();
    if (!ok) {
        UI_LOG(kObj, "copy %s ==> %s failed: %s", from.c_str(), to.c_str(),
               err ? strerror(err) : "short copy");
        if (out >= 0) unlink(dest.c_str());
    }
    return ok;
}

int keepRunning(KeepState& s, KeepUi& ui, uint64_t regionBytes) {
    if (s.currentPath.find("my") != std::string::npos) {
        UI_LOG(kObj, "KEEPED File");
        return KEEP_NOTHING;
    }
    uint64_t used = keepDirLoading(s);
    if (s.currentKept) {
        s.currentKept = false;
        UI_LOG(kObj, "%s is Keeped file", s.currentPath.c_str());
        return KEEP_NOTHING;
    }
    const uint64_t totalK = regionBytes / 1024;
    const uint64_t fileB = fileBytes(s.currentPath);
    const uint64_t fileK = fileB / 1024;
    auto freeOf = [&](uint64_t u) { return u / 1024 >= totalK ? 0 : totalK - u / 1024; };
    auto freeK = [&] { return freeOf(used); };
    UI_LOG(kObj, "NAME: %s (%8d MByte) ", s.currentPath.c_str(), static_cast<int>(fileB >> 20));
    UI_LOG(kObj, "KALL(%8d MByte) KUSE(%8d MByte) KFREE(%8d MByte)",
           static_cast<int>(totalK / 1024), static_cast<int>(used >> 20),
           static_cast<int>(freeK() / 1024));
    const std::string dest = std::string(kKeepFolder) + "/" + keptBaseName(s.currentPath);
    auto finish = [&](int result) -> int {
        if (!keepCopyFile(s.currentPath, dest)) return KEEP_FAILED;
        UI_LOG(kObj, "Complete MYFOLDER : %s ==> %s", s.currentPath.c_str(), dest.c_str());
        lcdRefresh();
        return result;
    };
    if (fileK < freeK()) return finish(KEEP_COPIED);
    if (fileK >= totalK) {
        UI_LOG(kObj, "%s does not fit the keep region", s.currentPath.c_str());
        return KEEP_FAILED;
    }

    ui.closeLayer();
    KeepUi::Answer a = ui.askFull(10);
    ui.closeLayer();
    if (a == KeepUi::NONE) {
        UI_LOG(kObj, "keep cancelled: no answer");
        return KEEP_NOTHING;
    }
    // What the answer removes, decided before anything goes: a removal that cannot make room
    // (other files hold the region) would lose kept recordings and keep nothing.
    const bool yes = a == KeepUi::YES;
    std::vector<std::string> plan;
    uint64_t after = used;
    auto fits = [&](uint64_t u) { return fileK < freeOf(u); };
    for (const auto& e : removable(yes)) {
        if (!yes && fits(after)) break;
        plan.push_back(e.first);
        after -= std::min(after, e.second);
    }
    if (!fits(after)) {
        UI_LOG(kObj, "%s does not fit: nothing removed", s.currentPath.c_str());
        return KEEP_FAILED;
    }
    bool ok = true;
    if (yes) {
        ui.showLoading(30);
        UI_LOG(kObj, "Delete MYFOLDER File starting ...");
    } else {
        ui.showReplace(2);
        ui.closeLayer();
        ui.showLoading(30);
    }
    for (const std::string& name : plan) {
        if (!yes) UI_LOG(kObj, "remove %s ...", name.c_str());
        ok = removeKept(name) && ok;
    }
    const int result = yes ? KEEP_EMPTIED : KEEP_REPLACED;
    ok = syncKeepFolder() && ok;
    used = keepDirLoading(s);
    s.currentKept = false;
    if (ok && fileK >= freeK()) {
        UI_LOG(kObj, "%s still does not fit", s.currentPath.c_str());
        ok = false;
    }
    int r = ok ? finish(result) : KEEP_FAILED;
    ui.closeLayer();
    return r;
}
