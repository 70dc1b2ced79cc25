/*
 * Writes time-stamped lines to log files on the card and starts a new file after each kFileSeconds
 * of running. threadMain opens the first file, then sleeps on quitCond; a time-out rotates the
 * file through nextHour, and quit wakes it to write the last line and finish. Lines are accepted
 * only while running is set. fileMutex guards currentFile and the writing, quitMutex guards
 * quitAsked, and a timer adds a voltage line every 30 seconds.
 */
#include "core/logger_ctrl.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui_env.h"
#include "ui_log.h"

namespace {

const char* const kLogDir = "/mnt/SD0/log/";
constexpr int kMajor = 1, kMinor = 56;
// Pruning happens before the new file is created, so up to 49 entries can remain.
constexpr size_t kMaxEntries = 48;

struct tm localNow() {
    time_t t = uiEnv().wall_clock();
    struct tm tm;
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

LoggerCtrl::LoggerCtrl() : MMSThread("MMSThread", 0, true) {
    reportTimer = new MMSTimer(false);
    reportTimer->timeOut.connect(sigc::mem_fun(*this, &LoggerCtrl::reportTimeOut));
    reportTimer->start(30000);
    std::string dir = uiPath(kLogDir);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) mkdir(dir.c_str(), 0777);
}

LoggerCtrl::~LoggerCtrl() {
    reportTimer->stop();
    delete reportTimer;
}

std::string LoggerCtrl::getCurrentFile() {
    fileMutex.lock();
    std::string f = currentFile;
    fileMutex.unlock();
    return f;
}

void LoggerCtrl::writeLog(const char* tag, const char* format, ...) {
    // Lines sent before the first file exists or after the closing line are dropped.
    if (!running) return;
    // Held until the line is written, so lines from different threads do not mix and a rotation
    // cannot change the file halfway.
    fileMutex.lock();
    struct tm tm = localNow();
    char prefix[128];
    snprintf(prefix, sizeof prefix, "%02d:%02d:%02d [%s] ", tm.tm_hour, tm.tm_min, tm.tm_sec, tag);
    char message[128];  // 127 characters at most
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    // Opened and closed for every line, so no text stays in the process's own buffers between
    // calls.
    if (FILE* f = fopen(currentFile.c_str(), "a")) {
        fprintf(f, "%s%s\n", prefix, message);
        fclose(f);
    }
    fileMutex.unlock();
}

void LoggerCtrl::setPowerInfo(double voltage, double temperature) {
    reportVoltage = voltage;
    reportTemperature = temperature;
}

void LoggerCtrl::reportTimeOut() {
    if (running) writeLog("RPT", "V:%2.1f", reportVoltage.load());
}

// Only asks the thread to end and does not wait for it.
void LoggerCtrl::quit() {
    if (ended) return;
    reportTimer->stop();
    // The flag changes under the mutex the thread waits with, so the wake-up cannot fall between
    // its test and its sleep.
    std::lock_guard<std::mutex> lk(quitMutex);
    quitAsked = true;
    quitCond.notify_all();
}

int LoggerCtrl::getNextFile() {
    if (ended) return 1;
    fileMutex.lock();
    removeOldLogs();
    struct tm tm = localNow();
    char path[64];
    snprintf(path, sizeof path, "%s%04d%02d%02d_%02d%02d%02d.log", kLogDir, tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    currentFile = uiPath(path);
    uiRunOk({uiPath("/bin/touch"), currentFile});
    UI_LOG(name.c_str(), "%s", currentFile.c_str());
    fileMutex.unlock();
    return 1;
}

void LoggerCtrl::removeOldLogs() {
    if (ended) return;
    std::string dir = uiPath(kLogDir);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    // The names getNextFile makes are zero-padded from year to second, so byte order is age order
    // and the front is the oldest. Other entries in the directory are counted and sorted along
    // with them.
    std::sort(names.begin(), names.end());  // byte order
    while (names.size() > kMaxEntries) {
        printf("==========================================================\n");
        for (size_t i = 0; i < names.size(); i++) printf("[%02zu] : %s\n", i, names[i].c_str());
        printf("==========================================================\n");
        std::string p = dir + names.front();
        if (unlink(p.c_str()) != 0) printf("delete Error %s\n", p.c_str());
        // Dropped from the list even when the deletion failed, otherwise the loop would never end.
        names.erase(names.begin());
    }
}

void LoggerCtrl::nextHour() {
    // Comes before getNextFile so that it lands in the old file.
    writeLog("LOG-CLOSE", "lOGGING CLOSE\n");
    if (running) {
        getNextFile();
        writeLog("LOG-NEXT", "V:%d.%02d LOGGING OPEN\n", kMajor, kMinor);
    }
}

void LoggerCtrl::threadMain() {
    getNextFile();
    // Set after the file exists and before the first line, which writeLog would otherwise discard.
    running = true;
    writeLog("LOG-BOOTUP", "V:%d.%02d LOGGING START\n", kMajor, kMinor);
    while (running) {
        std::unique_lock<std::mutex> lk(quitMutex);
        // Running time, not the wall clock: a clock step never shortens or stretches a file.
        if (!quitCond.wait_for(lk, std::chrono::seconds(kFileSeconds),
                               [this] { return quitAsked; })) {
            // Runs with quitMutex held, so a quit during a rotation blocks until it is done; the
            // wait then sees the flag at once.
            nextHour();
        } else {
            // Must precede clearing running, or the line would be dropped.
            writeLog("LOG-QUIT", "LOGGING EXIT\n");
            running = false;
        }
    }
    UI_LOG(name.c_str(), "LOG-QUIT LOGGING EXIT");
    // From here on quit, getNextFile and removeOldLogs return without doing anything.
    ended = true;
}
