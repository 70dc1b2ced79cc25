// The keep folder /mnt/SD0/myfolder: copies of recordings that the recorder's rotation never
// removes, in the keep region of the card. The player's keep button runs keepRunning on its
// input timer thread; the questions go through KeepUi, so tests can answer them.
#pragma once

#include <cstdint>
#include <string>

extern const char* const kKeepFolder;

// What the player keeps between a scan and the keep decision.
struct KeepState {
    std::string currentPath;    // board path of the playing recording
    std::string firstKeptName;  // the oldest kept recording (alphasort order), or ""
    bool currentKept = false;   // the keep folder holds a copy of currentPath
    bool keepDisabled = false;  // the keep button is inert until the player is shown again
};

// Results of keepRunning.
enum KeepResult {
    KEEP_FAILED = -1,   // refused (larger than the region) or the copy failed: nothing kept
    KEEP_NOTHING = 0,   // a kept recording, one kept already, or the question cancelled
    KEEP_COPIED = 1,    // copied into free space
    KEEP_EMPTIED = 2,   // the folder's ".avi" files removed, then copied
    KEEP_REPLACED = 3,  // the oldest kept recordings removed until it fitted, then copied
};

// The popup layer as the keep decision uses it.
class KeepUi {
  public:
    enum Answer { YES, NO, NONE };  // NONE: not shown, or no answer in time
    virtual ~KeepUi() = default;
    virtual void closeLayer() = 0;
    virtual void showLoading(int seconds) = 0;
    // The "folder full" question for at most `seconds`; returns once it has closed.
    virtual Answer askFull(int seconds) = 0;
    // The "replacing the oldest file" notice; returns once it has closed.
    virtual void showReplace(int seconds) = 0;
};

// Bytes of the keep region: its own cluster size times its clusters (end - start + 1), from
// the card's storage-region request; 0 when the card does not answer.
uint64_t keepRegionBytes();

// Scans the keep folder: sets currentKept, keepDisabled and firstKeptName; returns the sum of
// the entries' sizes in bytes.
uint64_t keepDirLoading(KeepState& s);

// Keeps the playing recording (KeepResult). `regionBytes` is the keep region's capacity.
int keepRunning(KeepState& s, KeepUi& ui, uint64_t regionBytes);

// Copies `from` to `to` (board paths) in this process: a new file, flushed to the card; a
// failed or short copy is removed. False on any failure.
bool keepCopyFile(const std::string& from, const std::string& to);
