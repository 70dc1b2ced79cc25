/*
 * Small helpers for shared memory, /proc queries, files on the card, exFAT figures and strings.
 * Card files are reached through uiPath and copies run through uiRunOk, so a replaced environment
 * table redirects both, while /proc is opened directly. Most functions stand alone; the pairs that
 * depend on each other are backupConfigs with restoreConfigs, through /tmp/Configs, and
 * writeNoEraseFirmware with readNoEraseFirmware, through the file's hex text.
 */
#include "ui_utils.h"

#include <dirent.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui_env.h"
#include "ui_log.h"

namespace {

const char* const SYSENV_PATH = "/mnt/SD0/Configs/sysenv.cfg";
const char* const NO_ERASE_PATH = "/mnt/SD0/no_erase_firmware.txt";

// "/n/2015-01-01" gives "2015-01-01"; a name without a slash is returned whole, and a trailing
// slash gives an empty string.
std::string baseName(const std::string& p) {
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// Reads n bytes, at most 8, as a little-endian number, whatever the host's byte order or the
// pointer's alignment. Bytes 34 12 (hex) give 0x1234, as the loop starts from the last, most
// significant byte.
uint64_t le(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

}  // namespace

void* get_shm(int key, size_t size) {
    int id = shmget(static_cast<key_t>(key), size, IPC_CREAT | 0666);
    if (id < 0) {
        UI_LOG("Utils", "shmget Error");
        return nullptr;
    }
    void* p = shmat(id, nullptr, 0);
    // shmat reports failure as the address -1, not as null.
    if (p == reinterpret_cast<void*>(-1)) {
        UI_LOG("Utils", "shmat Error");
        return nullptr;
    }
    // This also wipes what other attached processes have stored, so attach once and keep the
    // pointer instead of calling again to look at the data.
    memset(p, 0, size);
    return p;
}

void release_shm(void* addr) {
    if (shmdt(addr) != 0) fputs("Could not close memory segment.\n", stderr);
}

bool isProcessAlive(pid_t pid) {
    if (pid <= 0) return false;
    // Signal 0 only tests for the target. EPERM means that the process exists but belongs to
    // someone else.
    return kill(pid, 0) == 0 || errno == EPERM;
}

pid_t getProcIdByName(const std::string& name) {
    DIR* d = opendir("/proc");
    if (!d) return -1;
    pid_t found = -1;
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Keeps only entries that are a number to the end; "self" or "meminfo" parse as 0 and are
        // skipped.
        if (pid <= 0 || *end != '\0') continue;
        std::string path = std::string("/proc/") + e->d_name + "/cmdline";
        FILE* f = fopen(path.c_str(), "r");
        // A process may end between readdir and fopen, so a failed open is passed over.
        if (!f) continue;
        char line[512];
        size_t n = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        line[n] = '\0';  // the first argument ends at the first zero byte
        if (baseName(line) == name) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(d);
    return found;
}

// Returns 1 only when both figures were found. Otherwise it returns 0 with both outputs 0, never
// one of them alone.
int getProcessMemory(int* rss, int* vsize) {
    *rss = 0;
    *vsize = 0;
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    int r = -1, v = -1;
    while (fgets(line, sizeof line, f)) {
        int x;
        if (sscanf(line, "VmSize: %d kB", &x) == 1) v = x;
        if (sscanf(line, "VmRSS: %d kB", &x) == 1) r = x;
    }
    fclose(f);
    if (r < 0 || v < 0) return 0;
    *rss = r;
    *vsize = v;
    return 1;
}

int getMemTotal(void) {
    FILE* f = fopen("/proc/meminfo", "r");
    if (!f) return 1;
    char line[256];
    // The fallback is 1 and not 0 because printMemoryUsage divides by the result.
    int total = 1;
    while (fgets(line, sizeof line, f)) {
        int x;
        if (sscanf(line, "MemTotal: %d", &x) == 1 && x > 0) {
            total = x;
            break;
        }
    }
    fclose(f);
    return total;
}

void printMemoryUsage(void) {
    int rss, vsize;
    getProcessMemory(&rss, &vsize);
    printf("VIRT : %8d KByte  RSS: %8d KByte %%MEM : %3.1f%%\n", vsize, rss,
           rss * 100.0 / getMemTotal());
}

int writeVersionFile(const char* fmt, ...) {
    FILE* f = fopen(uiPath("/mnt/SD0/ver.cfg").c_str(), "w");
    if (!f) return 0;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
    fputc('\n', f);
    fclose(f);
    return 1;
}

// Shared by the two functions below; each passes its own name so that the log line shows which one
// failed. *out is written only on success.
static bool sysinfoTime(const char* function, time_t* out) {
    struct stat st;
    if (stat(uiPath(SYSENV_PATH).c_str(), &st) != 0) {
        UI_LOG_AS("Utils", function, "ERROR : %s: %s", SYSENV_PATH, strerror(errno));
        return false;
    }
    *out = st.st_mtime;
    return true;
}

time_t getSysinfoMTime(void) {
    time_t t = 0;
    return sysinfoTime("getSysinfoMTime", &t) ? t : 0;
}

bool isSysinfoModified(time_t since) {
    time_t t = 0;
    if (!sysinfoTime("isSysinfoModified", &t)) return false;
    char a[64], b[64];
    printf("old time %s", ctime_r(&since, a));
    printf("new time %s", ctime_r(&t, b));
    // Both ends are inclusive: a file stamped exactly at since counts as modified, while one
    // stamped later than the present does not.
    return t <= time(nullptr) && t >= since;
}

void backupConfigs(void) {
    // Copying the folder itself into /tmp creates /tmp/Configs, the path restoreConfigs looks for.
    uiRunOk({uiPath("/bin/cp"), "-a", uiPath("/mnt/SD0/Configs"), uiPath("/tmp")});
    uiRunOk({uiPath("/bin/sync")});
}

void restoreConfigs(void) {
    struct stat st;
    // Without a backup there is nothing to put back, and no command is run.
    if (stat(uiPath("/tmp/Configs").c_str(), &st) != 0) return;
    uiRunOk({uiPath("/bin/cp"), "-a", uiPath("/tmp/Configs"), uiPath("/mnt/SD0/")});
    uiRunOk({uiPath("/bin/sync")});
}

uint32_t getFileSize(const std::string& path) {
    struct stat st;
    if (stat(uiPath(path).c_str(), &st) != 0) return 0;
    // Only the low 32 bits are kept, so a file of exactly 4 GiB reports 0, the same as a missing
    // one.
    return static_cast<uint32_t>(st.st_size);
}

int countKdumpFiles(void) {
    DIR* d = opendir(uiPath("/mnt/SD0").c_str());
    if (!d) return 0;
    int n = 0;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        if (strstr(e->d_name, "kdump")) n++;
    }
    closedir(d);
    return n;
}

int writeNoEraseFirmware(int value) {
    std::string p = uiPath(NO_ERASE_PATH);
    FILE* f = fopen(p.c_str(), "w");
    if (!f) {
        fprintf(stderr, "Error opening %s: %s\n", p.c_str(), strerror(errno));
        return -1;
    }
    char buf[8];
    // The mask limits the text to three hex digits, which is what readNoEraseFirmware reads back:
    // 0x2a is stored as "2a" and 0x12345 as "345".
    int len = snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(value) & 0xFFF);
    int rc = 0;
    if (fwrite(buf, 1, static_cast<size_t>(len), f) != static_cast<size_t>(len)) {
        fprintf(stderr, "Error writing to %s: %s\n", p.c_str(), strerror(errno));
        rc = -1;
    }
    fclose(f);
    return rc;
}

int readNoEraseFirmware(void) {
    std::string p = uiPath(NO_ERASE_PATH);
    FILE* f = fopen(p.c_str(), "r");
    if (!f) {
        fprintf(stderr, "Error opening %s: %s\n", p.c_str(), strerror(errno));
        return -1;
    }
    char buf[8] = {0};
    // Three bytes at most into a zeroed buffer of eight keep the text terminated for strtol.
    // Stored values end at 0xFFF, so -1 can only mean an error.
    size_t n = fread(buf, 1, 3, f);
    fclose(f);
    if (n == 0) {
        fprintf(stderr, "Error Read to %s: %s\n", p.c_str(), strerror(errno));
        return -1;
    }
    return static_cast<int>(strtol(buf, nullptr, 16));
}

int printExfatInfo(const unsigned char* bs, uint16_t* out) {
    if (memcmp(bs + 3, "EXFAT   ", 8) != 0) return 1;
    unsigned sectorShift = bs[108];
    // Both bytes are exponents of two; beyond 31 the 32-bit shifts below would be undefined. On
    // this return, as on the one above, *out is not touched.
    if (sectorShift > 31 || bs[109] > 31) return 1;
    uint32_t sectorSize = 1u << sectorShift;
    uint64_t sectors = le(bs + 72, 8);
    uint32_t clusters = static_cast<uint32_t>(le(bs + 92, 4));
    // bytes / 2^20 without a 128-bit product
    uint64_t mb64 =
        sectorShift >= 20 ? sectors << (sectorShift - 20) : sectors >> (20 - sectorShift);
    // With 512-byte sectors the shift is 20 - 9 = 11, so 15523840 sectors give 7580 MB.
    uint32_t mb = static_cast<uint32_t>(mb64);
    *out = static_cast<uint16_t>(mb);
    printf("Sector size               %10u\n", sectorSize);
    printf("Cluster size              %10u\n", static_cast<uint32_t>(sectorSize << bs[109]));
    printf("Sectors count             %10llu\n", static_cast<unsigned long long>(sectors));
    printf("Clusters count            %10u\n", clusters);
    printf("Capacity                  %10u MByte\n", mb);
    return 0;
}

void splitString(const std::string& text, std::vector<std::string>& tokens,
                 const std::string& delimiters) {
    // Traced on "a,,b,": the first run spans 0 to 1, the search then skips both commas to 3 and
    // takes "b", and after the last comma it finds nothing and stops.
    size_t pos = text.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        size_t end = text.find_first_of(delimiters, pos);
        tokens.push_back(
            text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        // When the last run reaches the end of the text, end is npos and this search returns npos
        // too, which ends the loop.
        pos = text.find_first_not_of(delimiters, end);
    }
}

bool compareBaseName(const std::string& a, const std::string& b) {
    // Equal base names give false both ways round, so the folder part never decides the order.
    return baseName(a) < baseName(b);
}
