/*
 * Moves fixed-size blocks between the NAND device and working files by running dd through the
 * environment's command runner. Both directions share ddCopy, and a write is followed by a sync
 * and a read-back that is compared with the bytes meant to be stored.
 */
#include "tiny_storage.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "ui_env.h"
#include "ui_log.h"

namespace {

// A file that cannot be opened gives an empty string, which the length check in nandBlockWrite
// then rejects.
std::string readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool ddCopy(const std::string& in, const std::string& out, const char* offsetArg, long offset,
            bool toNand) {
    // With bs=1, offset and count are plain bytes. offsetArg is "skip" to pass over input (reading
    // the NAND) or "seek" to pass over output (writing it).
    std::vector<std::string> argv = {uiPath("/bin/dd"),
                                     "if=" + in,
                                     "of=" + out,
                                     "bs=1",
                                     std::string(offsetArg) + "=" + std::to_string(offset),
                                     "count=" + std::to_string(TINY_BLOCK_SIZE)};
    // A plain file (the simulated NAND) would be cut at the block without notrunc.
    if (toNand) argv.push_back("conv=notrunc");
    argv.push_back("status=none");
    return uiRunOk(argv);
}

void syncDisks() {
    uiRunOk({uiPath("/bin/sync")});
}

}  // namespace

bool tinyHasMagic(const TinyStorage& t) {
    // The name has no terminator, so exactly four bytes are compared and not a C string.
    return memcmp(t.name, TINY_MAGIC, 4) == 0;
}

bool nandBlockRead(long offset, const char* workFile) {
    bool ok = ddCopy(uiPath(TINY_DEVICE), uiPath(workFile), "skip", offset, false);
    syncDisks();
    return ok;
}

bool nandBlockWrite(const char* workFile, long offset) {
    std::string work = uiPath(workFile);
    std::string want = readBytes(work).substr(0, TINY_BLOCK_SIZE);
    // Checked before dd starts, so a missing or short working copy leaves the NAND untouched.
    if (want.size() != static_cast<size_t>(TINY_BLOCK_SIZE)) {
        UI_LOG("BaseCtrl", "Short working copy %s (%zu bytes)", workFile, want.size());
        return false;
    }
    if (!ddCopy(work, uiPath(TINY_DEVICE), "seek", offset, true)) {
        UI_LOG("BaseCtrl", "Write Error");
        return false;
    }
    syncDisks();
    std::string check = work + ".check";
    bool same =
        ddCopy(uiPath(TINY_DEVICE), check, "skip", offset, false) && readBytes(check) == want;
    // The read-back file goes away whether or not the comparison succeeded.
    unlink(check.c_str());
    if (!same) UI_LOG("BaseCtrl", "Verify Error");
    return same;
}
