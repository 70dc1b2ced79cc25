// The browser's listings and paging, apart from the screen: which card entries are listed, in
// which order, and which four of them a page shows.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// The folders of the tabs 1 to 5 ("all" lists them together, in this order).
extern const char* const kRecordingFolders[5];

// Appends the regular files of `folder` (a board path) whose names are recording names, as
// "folder/name", in alphasort order. With `from` <= `to` given, only those whose start time
// lies in [from, to]. False when the folder cannot be read ("Empty Directory").
bool listRecordings(const std::string& folder, std::vector<std::string>& out,
                    const time_t* from = nullptr, const time_t* to = nullptr);
// The five folders together, sorted by base name (start time first, then the kind).
std::vector<std::string> listAllRecordings();

// Four items a page; a listing opens on its last page, and paging wraps at both ends.
struct Paging {
    static constexpr int kPerPage = 4;
    int count = 0;        // recordings in the listing
    int pageStart = 0;    // index of the page's first item, a multiple of 4
    int currentPage = 0;  // 1-based; 0 with an empty listing

    int pages() const { return (count + kPerPage - 1) / kPerPage; }
    // The last page of a listing of `n`.
    void openLast(int n);
    // One page forward or back; false (nothing changes) with an empty listing.
    bool next();
    bool prev();
    // "2/3", or "0/0".
    std::string label() const;
};
