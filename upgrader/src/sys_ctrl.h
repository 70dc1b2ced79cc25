// The updater's one controller. Its run (run()) makes the main window, the popups and the
// prompt player, keeps the power microcontroller's link alive on its own thread, shows the
// splash in the user's language, applies the start settings, reads the debug switches and
// flashes the update found on the card.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base_ctrl.h"
#include "mms.h"

class AudioPlayCtrl;

// Debug switches from /mnt/SD0/Configs/debug.xml; only nodelete changes what the updater does.
struct SysStatRecord {
    int32_t temperature = 0;
    int32_t displayTimeoutDisable = 0;
    int32_t nodelete = 0;
    int32_t highTempNoCheck = 0;
    int32_t tempCheckTimeSet = 250;
    int32_t versionDebug = 0;
};
extern SysStatRecord SysStat;

extern MMSWindow* mainWindow;
extern AudioPlayCtrl* audioPlayCtrl;

// The card's files of an update.
constexpr const char* UPDATE_TRIGGER = "VQN318_UPDATE.bin";
constexpr const char* UPDATE_PARKED = "TMP.bin";
// What a failed update leaves instead of its trigger: the board neither flashes in a loop
// nor reports success; the images stay for another try.
constexpr const char* UPDATE_FAILED = "VQN318_UPDATE.fail";

class SysCtrl : public BaseCtrl, public MMSThread {
  public:
    SysCtrl();

    // The whole program after the framework started: returns only once a handled signal
    // (which has already requested the reboot) has ended its final wait.
    void run();

    void reserved0() override {}
    void reserved1() override {}
    void runMicomEvent() override {}
    void reserved3() override {}
    void runRecordEvent(const std::string&, const std::string&) override {}
    void runTimeOutEvent(int) override {}
    void runShutDownEvent() override;
    bool init() override;
    bool loadDialog() override;
    void show(bool) override {}
    int reserved12(int) override { return 1; }
    int reserved13(int) override { return 1; }

    // One command frame to the microcontroller; a reset or power-off first mutes the
    // speaker and waits 250 ms. Dropped while the port is not open.
    void sendMicom(uint8_t command, uint8_t argument);

    // 1: no update on the card; 0: the update failed (shown, trigger renamed, images kept);
    // -1: a signal ended the reboot loop. Otherwise it ends in systemReboot.
    int systemUpgrade();
    // Removes (or parks) the update's files, darkens the screen, then asks for a reset and
    // reboots every 2 s until a signal arrives (or `rebootRounds` rounds, for tests).
    void systemReboot();
    void loadDebugConfig();
    void setDebugFunc(const std::string& key, const char* value);

    // Stops the link thread at its next wake-up (tests).
    void stopLink() { threadQuit = true; }
    int serialFd() const { return serialDesc; }

    int rebootRounds = 0;  // 0: until a signal
    int failPopupSeconds = 10;
    // The progress popup's length: the bar runs over it and the popup stays at least that long.
    int progressSeconds = 90;
    void* overlayShm = nullptr;

  protected:
    void threadMain() override;

  private:
    int serial_open(const char* path, struct termios* saved, speed_t speed);
    bool flashImage(const std::string& image, const char* target);
    void failUpdate(const std::string& why);

    std::atomic<int> serialDesc{0};
    struct termios savedTermios {};
    std::mutex linkMutex;
    std::atomic<bool> threadQuit{false};
    uint8_t txFrame[4] = {0, 0, 0, 0};
    uint8_t rxFrame[7] = {0, 0, 0, 0, 0, 0, 0};
    MMSEventSignup* signup = nullptr;
    MMSTimer* displayTimer = nullptr;
};

extern SysCtrl* sysCtrl;
