// The recordings browser's listing and the keep folder's copy: a folder of 2,000 entries
// listed with the recording pattern compiled once against one regcomp per entry, and the
// in-process copy of a 35 MB recording against `cp` and `sync` of the same file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_path.h"
#include "screens/browser/browser_listing.h"
#include "screens/browser/keep_folder.h"
#include "screens/browser/recording_name.h"

namespace {

// A board root with a normal folder of 2,000 entries (recordings, files being written and
// other files) and a 35 MB recording, once per process.
const std::string& root() {
    static std::string r = [] {
        char dir[] = "/tmp/zr-browsebench-XXXXXX";
        if (!mkdtemp(dir)) abort();
        setenv("BOARD_ROOT", dir, 1);
        (void)board_root();
        std::string card = std::string(dir) + "/mnt/SD0";
        std::string cmd = "mkdir -p " + card + "/normal " + card + "/myfolder";
        if (system(cmd.c_str()) != 0) abort();
        for (int i = 0; i < 2000; i++) {
            char name[96];
            const char* kinds[] = {"_c2_normal.avi", "_c1-normal.avi", "_c1_normal.avi", ".txt"};
            snprintf(name, sizeof name, "%s/normal/2014-01-%02d-%02dh-%02dm-%02ds%s", card.c_str(),
                     1 + i / 1440, i / 60 % 24, i % 60, i % 60, kinds[i % 4]);
            if (FILE* f = fopen(name, "w")) fclose(f);
        }
        std::string big = card + "/normal/2015-01-01-00h-00m-00s_c2_normal.avi";
        FILE* f = fopen(big.c_str(), "w");
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 7);
        for (int i = 0; i < 35; i++) fwrite(block.data(), 1, block.size(), f);
        fclose(f);
        return std::string(dir);
    }();
    return r;
}

// The listing as it was: one regcomp for every entry.
size_t listWithRegcompPerEntry(const std::string& folder) {
    struct dirent** entries = nullptr;
    int n = scandir(folder.c_str(), &entries, nullptr, alphasort);
    size_t found = 0;
    for (int i = 0; i < n; i++) {
        std::string name = entries[i]->d_name;
        free(entries[i]);
        if (name == "." || name == ".." || !isRecordingName(kRecordingPattern, name)) continue;
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) found++;
    }
    free(entries);
    return found;
}

void BM_ListOnePattern(benchmark::State& state) {
    root();
    for (auto _ : state) {
        std::vector<std::string> out;
        listRecordings("/mnt/SD0/normal", out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ListOnePattern)->Unit(benchmark::kMillisecond);

void BM_ListRegcompPerEntry(benchmark::State& state) {
    const std::string folder = root() + "/mnt/SD0/normal";
    for (auto _ : state) benchmark::DoNotOptimize(listWithRegcompPerEntry(folder));
}
BENCHMARK(BM_ListRegcompPerEntry)->Unit(benchmark::kMillisecond);

const char* const kBig = "/mnt/SD0/normal/2015-01-01-00h-00m-00s_c2_normal.avi";
const char* const kCopy = "/mnt/SD0/myfolder/2015-01-01-00h-00m-00s_c2_mynormal.avi";

void BM_KeepCopy35MB(benchmark::State& state) {
    root();
    for (auto _ : state)
        if (!keepCopyFile(kBig, kCopy)) state.SkipWithError("copy failed");
    unlink(board_path(kCopy).c_str());
}
BENCHMARK(BM_KeepCopy35MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpAndSync35MB(benchmark::State& state) {
    root();
    const std::string cmd = "cp '" + board_path(kBig) + "' '" + board_path(kCopy) + "' && sync '" +
                            board_path(kCopy) + "'";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    unlink(board_path(kCopy).c_str());
}
BENCHMARK(BM_CpAndSync35MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
