// card_format: the board's card formatter on the simulated board. It makes a real FAT32 volume
// on the card image (host mkfs.fat), marks it as the board's formatter does, writes the card's
// storage-region table from the -N/-P/-E/-U/-K percentages and empties the card's folders.
//
//   card_format [--plain] [--keep-files] -n LABEL -F 32 -s 128 DEVICE -N n -P p -E e -U u -K k
//
// --plain: an ordinary FAT32 volume (no marks); --keep-files: leave the card's folders alone.
// A non-zero run/stub-status/mkfs.fat makes it fail as a card in use does ("busy").
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "card_marks.h"
#include "fat/fat_region.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr long long kDefaultSize = 4ll << 30;

int fail(const std::string& msg) {
    fprintf(stderr, "card_format: %s\n", msg.c_str());
    return 1;
}

std::string hostMkfs() {
    for (const char* p : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) < 0) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The region table: a small settings and log region, the rest shared by the percentages.
zr::sim::FatRegionTable regionTable(uint32_t clusters, uint32_t clusterSize, const int pct[5]) {
    const uint32_t cft = std::max<uint32_t>(1, (2u << 20) / clusterSize);
    const uint32_t log = std::max<uint32_t>(1, (20u << 20) / clusterSize);
    const uint64_t rest = clusters > cft + log ? clusters - cft - log : 0;
    uint32_t size[FAT_REGION_COUNT] = {cft, 0, 0, 0, 0, 0, log};
    for (int i = 0; i < 5; i++) size[1 + i] = std::max<uint32_t>(1, uint32_t(rest * pct[i] / 100));
    return zr::sim::fat_region_table_of(clusterSize, size);
}

}  // namespace

int main(int argc, char** argv) {
    const char* rootEnv = getenv("BOARD_ROOT");
    if (!rootEnv || !*rootEnv) return fail("BOARD_ROOT is not set");
    const std::string root = rootEnv;
    bool plain = false, keep = false;
    std::string label = "NO NAME", device;
    std::map<std::string, int> pct = {{"-N", -1}, {"-P", -1}, {"-E", -1}, {"-U", -1}, {"-K", -1}};
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--plain")
            plain = true;
        else if (a == "--keep-files")
            keep = true;
        else if (a == "-n" && i + 1 < argc)
            label = argv[++i];
        else if ((a == "-F" || a == "-s") && i + 1 < argc)
            ++i;  // always FAT32, 64 KiB clusters
        else if (pct.count(a) && i + 1 < argc)
            pct[a] = atoi(argv[++i]);
        else if (a[0] != '-' && device.empty())
            device = a;
        else
            return fail("unknown argument " + a);
    }
    if (device.rfind("/dev/", 0) != 0 || device.find("..") != std::string::npos)
        return fail("not a card device: " + device);

    std::ifstream status(root + "/run/stub-status/mkfs.fat");
    int st = 0;
    if (status >> st && st != 0) {
        printf("mkfs.fat: unable to open %s: Device or resource busy\n", device.c_str());
        return st;
    }

    int shares[5];
    int sum = 0, k = 0;
    for (const char* o : {"-N", "-P", "-E", "-U", "-K"}) sum += shares[k++] = pct[o];
    const bool split = pct["-N"] >= 0;
    if (split && sum != 100) return fail("the region percentages do not add up to 100");

    const std::string image = root + device;
    const std::string mkfs = hostMkfs();
    if (mkfs.empty()) return fail("mkfs.fat (dosfstools) is not installed");
    std::error_code ec;
    long long size = fs::exists(image, ec) ? (long long)fs::file_size(image, ec) : 0;
    if (size < (1ll << 30)) size = kDefaultSize;
    if (truncate(image.c_str(), 0) != 0 && errno != ENOENT) return fail("cannot clear " + image);
    { std::ofstream make(image, std::ios::app); }
    if (truncate(image.c_str(), size) != 0) return fail("cannot size " + image);
    fflush(stdout);
    if (run({mkfs, "-F", "32", "-s", "128", "-n", label, image}) != 0)
        return fail("mkfs.fat failed on " + image);

    int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + image);
    uint8_t boot[512];
    bool ok = pread(fd, boot, sizeof boot, 0) == ssize_t(sizeof boot);
    if (ok && !plain) ok = card_marks::markVolume(fd);
    close(fd);
    if (!ok) return fail("cannot mark " + image);

    if (!keep) {
        for (const auto& e : fs::directory_iterator(root + "/mnt/SD0", ec)) fs::remove_all(e, ec);
    }
    if (split) {
        using namespace card_marks;
        const uint32_t bps = le16(boot + BYTES_PER_SECTOR), spc = boot[SECTORS_PER_CLUSTER];
        const uint64_t meta =
            le16(boot + RESERVED_SECTORS) + uint64_t(boot[NUM_FATS]) * le32(boot + FAT_SECTORS_32);
        const uint64_t total = le32(boot + TOTAL_SECTORS_32);
        const uint32_t clusters = uint32_t(total > meta ? (total - meta) / spc : 0);
        fs::create_directories(root + "/mnt/SD0", ec);
        std::ofstream(root + "/mnt/SD0/.fat_regions")
            << zr::sim::fat_region_table_text(regionTable(clusters, bps * spc, shares));
    }
    printf("%s: FAT32 volume \"%s\"%s\n", device.c_str(), label.c_str(), plain ? "" : ", marked");
    return 0;
}
