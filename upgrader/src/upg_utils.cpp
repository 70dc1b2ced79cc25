/*
 * Loads a settings record from NAND through a working file and supplies the updater's mount check,
 * screen refresh and crash handling. The global record starts with built-in defaults and is
 * replaced only after a successful copy, a full-length read and a magic match, so readers find
 * usable values whatever the load returned. Crash handling relies on setSignalHandlers having
 * filled the reboot path first; the handler then prints a backtrace, runs that program in a child
 * and restores the default signal actions.
 */
#include "upg_utils.h"

#include <execinfo.h>
#include <mntent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "mms.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

// Clearing the whole struct first gives fields not set here, such as ispMajorVersion, a defined
// zero.
TinyStorage compiledIn() {
    TinyStorage t;
    memset(&t, 0, sizeof t);
    memcpy(t.name, TINY_MAGIC, 4);
    t.language = 0;
    t.utcOffset = 81;
    return t;
}

void logRecord(const TinyStorage& t) {
    const auto* b = reinterpret_cast<const unsigned char*>(t.name);
    UI_LOG_AS("BaseCtrl", "loadTinyStorage", "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
    UI_LOG_AS("BaseCtrl", "loadTinyStorage", "name[] = %c %c %c %c", b[0], b[1], b[2], b[3]);
    UI_LOG_AS("BaseCtrl", "loadTinyStorage", "language = %d", t.language);
    UI_LOG_AS("BaseCtrl", "loadTinyStorage", "utcOffset = %d", t.utcOffset);
    UI_LOG_AS("BaseCtrl", "loadTinyStorage", "ispMajorVersion = %d", t.ispMajorVersion);
    UI_LOG_AS("BaseCtrl", "loadTinyStorage", "ispMinorVersion = %d", t.ispMinorVersion);
}

// Prepared before any signal so the handler only writes and execs.
char rebootPath[512];
// Atomic because the handler increments it while ordinary code may be reading it.
std::atomic<int> signalsTaken{0};
const int kSignals[] = {SIGINT, SIGSEGV, SIGQUIT, SIGABRT, SIGTERM};

void say(const char* s) {
    ssize_t r = write(STDERR_FILENO, s, strlen(s));
    (void)r;
}

void sigHandler(int sig) {
    int savedErrno = errno;
    signalsTaken++;
    void* frames[50];
    int n = backtrace(frames, 50);
    // " %s Obtained %zd stack frames.", formatted without the allocating printf family.
    char count[16];
    char* p = count + sizeof count;
    *--p = 0;
    unsigned v = n > 0 ? static_cast<unsigned>(n) : 0;
    // Digits are stored backwards from the end of the buffer: 37 stores '7', then '3', leaving p
    // at "37". The do-while still yields "0" for zero frames.
    do *--p = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    say("\n\n=============================================\n Zentrova BackTrace Obtained ");
    say(p);
    say(" stack frames.\n");
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    say("=============================================\n");
    const char* what = sig == SIGINT    ? "SIGINT \n"
                       : sig == SIGQUIT ? "SIGQUIT\n"
                       : sig == SIGABRT ? "SIGABRT\n"
                       : sig == SIGSEGV ? "SIGSEGV\n"
                       : sig == SIGTERM ? "SIGTERM\n"
                                        : "";
    if (*what) {
        say("\33[22;32m");
        say(what);
        say("\33[0m");
    }
    say("\33[22;35m[main:sig_handler] Reboot\r\n\33[0m");
    pid_t pid = fork();
    if (pid == 0) {
        char* const argv[] = {rebootPath, nullptr};
        execve(rebootPath, argv, environ);
        // Reached only if execve fails; _exit ends the child without running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    if (pid > 0) {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    // After the return, a faulting instruction runs again and now ends the process by default
    // action instead of looping through this handler.
    for (int s : kSignals) signal(s, SIG_DFL);
    errno = savedErrno;
}

}  // namespace

TinyStorage tinyStorage = compiledIn();

bool readTinyStorage() {
    UI_LOG_AS("BaseCtrl", "readTinyStorage", "/bin/dd if=%s bs=1 skip=%ld of=%s count=1024",
              TINY_DEVICE, TINY_STORAGE_OFFSET, TINY_WORK_FILE);
    return nandBlockRead(TINY_STORAGE_OFFSET, TINY_WORK_FILE);
}

int loadTinyStorage() {
    bool copied = readTinyStorage();
    FILE* f = fopen(uiPath(TINY_WORK_FILE).c_str(), "rb");
    if (!f) {
        UI_LOG("BaseCtrl", "Open Error");
        return 0;
    }
    TinyStorage block;
    memset(&block, 0, sizeof block);
    size_t n = fread(&block, 1, sizeof block, f);
    fclose(f);
    // The file may open even though the copy failed, for example when an earlier run left one
    // behind, so both the copy result and the length must pass. Either failure still returns 1.
    if (!copied || n < sizeof block) {
        UI_LOG("BaseCtrl", "Tiny Storage Empty");
    } else {
        UI_LOG("BaseCtrl", "LOADING BEFORE =================================================");
        logRecord(block);
        UI_LOG("BaseCtrl", "=================================================");
        if (tinyHasMagic(block)) {
            tinyStorage = block;
            UI_LOG("BaseCtrl", "Tiny Storage Load OK");
        } else {
            UI_LOG("BaseCtrl", "Tiny Storage Invalid: defaults kept in memory");
        }
    }
    UI_LOG("BaseCtrl", "LOADING AFTER =================================================");
    logRecord(tinyStorage);
    UI_LOG("BaseCtrl", "=================================================");
    UI_LOG("BaseCtrl", "END");
    return 1;
}

// Returns 1 whatever the load gave, since tinyStorage then still holds its previous values.
int tinyStorageToSysConfig() {
    loadTinyStorage();
    UI_LOG("BaseCtrl", "language = %d", tinyStorage.language);
    return 1;
}

bool isMmcMounted() {
    FILE* f = setmntent(uiPath("/proc/mounts").c_str(), "r");
    // An unreadable mount table counts as not mounted.
    if (!f) return false;
    bool found = false;
    while (struct mntent* m = getmntent(f))
        if (strcmp(m->mnt_dir, "/mnt/SD0") == 0) {
            UI_LOG("main", "sdcard exist");
            found = true;
        }
    endmntent(f);
    return found;
}

void displayRefresh() {
    if (mmsfb && mmsfb->getFBDev()) mmsfb->getFBDev()->refresh();
}

void setSignalHandlers() {
    snprintf(rebootPath, sizeof rebootPath, "%s", uiPath("/sbin/reboot").c_str());
    // The first backtrace loads the unwinder, which may allocate: never inside the handler.
    void* warm[2];
    backtrace(warm, 2);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigHandler;
    sigemptyset(&sa.sa_mask);
    // With zero flags, a signal is blocked during its own handling, and interrupted system calls
    // may fail with EINTR.
    for (int s : kSignals) sigaction(s, &sa, nullptr);
}

void clearSignalHandlers() {
    // Handlers come off before the count is cleared, so later signals cannot raise it again.
    for (int s : kSignals) signal(s, SIG_DFL);
    signalsTaken = 0;
}

int handledSignals() {
    return signalsTaken;
}
