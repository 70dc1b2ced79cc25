// The UI's event log on the card: /mnt/SD0/log/YYYYMMDD_HHMMSS.log, a new file every 3600 s of
// running time, lines "HH:MM:SS [TAG] message" (message cut at 127 characters), a voltage
// report every 30 s. Each line is opened, appended and closed on its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "mms.h"

class LoggerCtrl : public MMSThread {
  public:
    LoggerCtrl();
    ~LoggerCtrl() override;

    void writeLog(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void setPowerInfo(double voltage, double temperature);
    void reportTimeOut();
    bool isLogging() const { return running; }
    bool isQuit() const { return ended; }
    void quit();
    // Prunes the folder to 48 entries and starts a new file named by the wall clock.
    int getNextFile();
    void removeOldLogs();
    // One change of file as the hourly wait does it: "LOG-CLOSE", a new file, "LOG-NEXT".
    void nextHour();
    std::string getCurrentFile();

    // Seconds of running time per file.
    static constexpr int kFileSeconds = 3600;

  protected:
    void threadMain() override;

  private:
    std::string name = "LoggerCtrl";
    std::string currentFile;
    double reportTemperature = 0;
    std::atomic<double> reportVoltage{0};
    MMSMutex fileMutex{MMSMUTEX_ERRORCHECK};
    MMSTimer* reportTimer = nullptr;
    std::condition_variable quitCond;
    std::mutex quitMutex;
    bool quitAsked = false;  // under quitMutex: the predicate of the hourly wait
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
};
