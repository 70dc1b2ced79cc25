/*
 * Finds recordings on the card and does the page arithmetic for showing them. Listings hold board
 * paths, mapped with uiPath only for the file calls. Paging keeps a count, the index of the page's
 * first item and a page number from 1; all three are 0 when nothing is listed.
 */
#include "screens/browser/browser_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screens/browser/recording_name.h"
#include "ui_env.h"
#include "ui_log.h"
#include "ui_utils.h"

const char* const kRecordingFolders[5] = {"/mnt/SD0/normal", "/mnt/SD0/parking", "/mnt/SD0/event",
                                          "/mnt/SD0/camcorder", "/mnt/SD0/myfolder"};

// Appends to out, so several folders can share one vector. The time filter needs both ends.
bool listRecordings(const std::string& folder, std::vector<std::string>& out, const time_t* from,
                    const time_t* to) {
    struct dirent** entries = nullptr;
    int n = scandir(uiPath(folder).c_str(), &entries, nullptr, alphasort);
    if (n < 0) {
        UI_LOG("BrowserCtrl", "Empty Directory");
        return false;
    }
    for (int i = 0; i < n; i++) {
        std::string name = entries[i]->d_name;
        // The name is copied first, because each entry is freed even when it is skipped.
        free(entries[i]);
        if (name == "." || name == ".." || !isRecordingName(name)) continue;
        std::string path = folder + "/" + name;
        struct stat st;
        if (stat(uiPath(path).c_str(), &st) != 0) {
            printf("stat error for %s ---> %s\n", path.c_str(), strerror(errno));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            printf("Directory : %s\n", name.c_str());
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (from && to) {
            time_t t;
            // The time comes from the file name; a name that yields none is dropped.
            if (!getRecordingTime(name, &t) || t < *from || t > *to) continue;
        }
        out.push_back(path);
    }
    free(entries);
    return true;
}

std::vector<std::string> listAllRecordings() {
    std::vector<std::string> all;
    for (const char* f : kRecordingFolders) listRecordings(f, all);
    // Each folder arrives sorted by itself, so the merged list is sorted again by base name.
    std::sort(all.begin(), all.end(), compareBaseName);
    return all;
}

void Paging::openLast(int n) {
    count = n;
    if (n <= 0) {
        count = pageStart = currentPage = 0;
        return;
    }
    // Ten items start at 8 on page 3; eight fill their last page and start at 4 on page 2.
    pageStart = n - (n % kPerPage ? n % kPerPage : kPerPage);
    currentPage = (n - 1) / kPerPage + 1;
}

bool Paging::next() {
    if (count <= 0) return false;
    // The last page wraps to the first.
    if (pageStart / kPerPage + 1 == pages())
        pageStart = 0;
    else
        pageStart += kPerPage;
    currentPage = pageStart / kPerPage + 1;
    return true;
}

bool Paging::prev() {
    if (count <= 0) return false;
    if (pageStart != 0) {
        pageStart -= kPerPage;
        currentPage = pageStart / kPerPage + 1;
    } else {
        // The first page wraps to the last.
        openLast(count);
    }
    return true;
}

std::string Paging::label() const {
    return std::to_string(currentPage) + "/" + std::to_string(count > 0 ? pages() : 0);
}
