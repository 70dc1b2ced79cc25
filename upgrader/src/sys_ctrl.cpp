/*
 * Runs the whole updater: it sets up windows, sound and popups, then looks for an update on the
 * card, flashes its images and reboots. Control goes from run to systemUpgrade, which ends in
 * failUpdate or systemReboot, while threadMain keeps the microcontroller link going on its own
 * thread. Both threads send through sendMicom and share serialDesc, set once the port is open, and
 * linkMutex. The debug switches must be read before the update, since systemReboot consults
 * SysStat.nodelete to choose between deleting and parking the files.
 */
#include "sys_ctrl.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_play.h"
#include "board_contract.h"
#include "micom_frame.h"
#include "popup_ctrl.h"
#include "uart.h"
#include "ui_env.h"
#include "ui_log.h"
#include "ui_utils.h"
#include "upg_utils.h"

SysStatRecord SysStat;
MMSWindow* mainWindow = nullptr;
AudioPlayCtrl* audioPlayCtrl = nullptr;
SysCtrl* sysCtrl = nullptr;

namespace {

constexpr const char* kCard = "/mnt/SD0";
constexpr size_t kUpgShmSize = 32;

std::string cardFile(const std::string& file) {
    return std::string(kCard) + "/" + file;
}

// 0..999,999 ms, wrapping.
unsigned elapsedMs(unsigned since) {
    unsigned now = uiEnv().ms_stamp();
    // The stamp starts again at 1,000,000: since 999,900 and now 100 gives 100 + 1,000,000 -
    // 999,900 = 200 ms. The result holds only for spans shorter than one full turn, 1000 s.
    return now >= since ? now - since : now + 1000000 - since;
}

// `base` plus ".bin" is the file's name on the card, `target` the flasher's -t argument.
struct Image {
    const char* base;
    const char* target;
};
// The order here is the order of flashing. systemUpgrade builds its list of names from this table
// and uses one index for both, so the two must stay in step.
const Image kImages[] = {
    {"VQN318_FS", "nand1"}, {"VQN318_LOADER", "bootloader"}, {"VQN318_OS", "mtd"}};

}  // namespace

SysCtrl::SysCtrl() : BaseCtrl(), MMSThread("MMSThread", 0, true) {
    name = "SysCtrl";
    // Subscribes to the shutdown event; BaseCtrl's dispatch then calls runShutDownEvent once init
    // has put this object on controllerList.
    shutdownWord = 5;
    sysCtrl = this;
}

void SysCtrl::run() {
    // The updater's segment is 32 bytes; the UI and the recorder use its first 20.
    overlayShm = get_shm(OVERLAY_SHM_KEY, kUpgShmSize);
    // With 0 sendMicom drops its commands, so nothing is sent before the link thread has opened
    // the port.
    serialDesc = 0;
    start();
    while (!isRunning()) uiEnv().sleep_ms(1);
    uiEnv().sleep_ms(1000);
    audioPlayCtrl = new AudioPlayCtrl();
    audioPlayCtrl->start();
    // A missing main dialog is not fatal: mainWindow stays null, later uses check for that, and
    // the update still runs.
    if (!loadDialog()) UI_LOG(name.c_str(), "%s loadDialog() Error", name.c_str());
    if (!init()) UI_LOG(name.c_str(), "%s init() Error", name.c_str());
    tinyStorageToSysConfig();
    popupCtrl = new PopupCtrl(&popupDialogManager, nullptr);
    int lang = tinyStorage.language;
    if (mainWindow)
        mainWindow->setBgImage(lang == 1   ? "share/images/eng.png"
                               : lang == 2 ? "share/images/jpn.png"
                                           : "share/images/kor.png");
    displayRefresh();
    setTouchEnable(true);
    setBacklight(2);
    setSpeakerVolume(3);
    setLedMode(0);
    // Has to come before systemUpgrade, whose reboot path reads the nodelete switch.
    loadDebugConfig();
    if (systemUpgrade() < 0) return;  // a signal ended the reboot loop
    UI_LOG(name.c_str(), "Creator ... Complete");
    // Reached when there was no update (1) or it failed (0). The microcontroller is asked for a
    // reset, and the program then only waits for a signal.
    sendMicom(MICOM_CMD_RESET, 0);
    while (handledSignals() == 0) pause();
}

bool SysCtrl::loadDialog() {
    const char* path = "share/script/main.xml";
    try {
        mainWindow = screenDialogManager.loadDialog(path, nullptr);
    } catch (const MMSDialogManagerError& e) {
        // Only the dialog manager's own error is turned into a false return; another exception
        // would leave this method.
        UI_LOG(name.c_str(), "(%s) loading XML Error", path);
        return false;
    }
    if (!mainWindow) return false;
    mainWindow->show();
    return true;
}

bool SysCtrl::init() {
    // Each entry on the list is called once per event, so running init twice would deliver every
    // event twice.
    controllerList.push_back(this);
    signup = new MMSEventSignup();
    signup->add("KERUINPUTEVENT");
    signup->getSignal().connect(sigc::ptr_fun(&BaseCtrl::onInputEvent));
    signup->executeSignup();
    displayTimer = new MMSTimer(false);
    displayTimer->timeOut.connect(sigc::ptr_fun(&displayTimeOut));
    return true;
}

void SysCtrl::runShutDownEvent() {
    UI_LOG(name.c_str(), "Post System Shutdown");
    sendMicom(MICOM_CMD_RESET, 0);
    UI_LOG(name.c_str(), "Post System Shutdown");
}

// ---- the microcontroller link

int SysCtrl::serial_open(const char* path, struct termios* saved, speed_t speed) {
    int fd = uartOpenRaw(uiPath(path), speed, 7, saved);
    if (fd < 0) return -1;
    UI_LOG(name.c_str(), "Handle = %d", fd);
    return fd;
}

// May be called from either thread. The mute and its 250 ms wait come before the lock is taken, so
// the link thread can go on reading and sending meanwhile.
void SysCtrl::sendMicom(uint8_t command, uint8_t argument) {
    int fd = serialDesc;
    if (fd <= 0) return;
    if (command == MICOM_CMD_RESET || command == MICOM_CMD_POWEROFF) {
        setSpeakerVolume(0);
        uiEnv().sleep_ms(250);
    }
    // The last of the four bytes is the sum of the others: a status command with argument 0 goes
    // out as 32 01 00 33 in hex.
    auto f = micomCommandFrame(command, argument);
    // Guards txFrame and the line together: without it a status frame from the link thread could
    // mix its bytes with a reset from the main thread.
    std::lock_guard<std::mutex> lk(linkMutex);
    memcpy(txFrame, f.data(), 4);
    for (uint8_t b : txFrame) {
        uiEnv().uart_write(fd, &b, 1);
        uiEnv().sleep_us(1);
    }
}

void SysCtrl::threadMain() {
    int fd;
    while ((fd = serial_open(zr::board_contract::kMicomPort, &savedTermios, B19200)) <= 0 &&
           !threadQuit) {
        UI_LOG(name.c_str(), "Open Serial (%s) Port = %d", zr::board_contract::kMicomPort, fd);
        if (fd == 0) close(fd);
        uiEnv().sleep_ms(500);
    }
    if (fd <= 0) return;
    UI_LOG(name.c_str(), "Open Serial (%s) Port = %d", zr::board_contract::kMicomPort, fd);
    // From here on sendMicom gets through, also for the main thread.
    serialDesc = fd;
    sendMicom(MICOM_CMD_STATUS, 0);
    unsigned period = uiEnv().ms_stamp();
    // A UART hands a frame over in pieces: bytes are collected until a frame is whole, and a
    // short read never stops the link (it would also swallow the final reset).
    MicomReceiver rx;
    while (!threadQuit) {
        unsigned gone = elapsedMs(period);
        // select waits only for the rest of the current second: 300 ms gone leaves 700, and an
        // overdue status gives 0, which returns at once.
        unsigned left = gone >= 1000 ? 0 : 1000 - gone;
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        struct timeval tv = {static_cast<time_t>(left / 1000),
                             static_cast<suseconds_t>((left % 1000) * 1000)};
        int r = select(fd + 1, &rd, nullptr, nullptr, &tv);
        // An interrupted wait is no error; it falls through to the status check below.
        if (r < 0 && errno != EINTR) {
            UI_LOG(name.c_str(), "SERIAL SELECT ERROR =========================>>>>>");
            uiEnv().sleep_ms(100);
        } else if (r > 0) {
            uint8_t buf[64];
            ssize_t n;
            {
                std::lock_guard<std::mutex> lk(linkMutex);
                n = read(fd, buf, sizeof buf);
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                UI_LOG(name.c_str(), "%s:%d : read error", __func__, __LINE__);
                uiEnv().sleep_ms(100);  // a hung-up line stays readable
            } else if (n == 0) {
                // A read of nothing would repeat immediately, so it pauses to keep the loop from
                // spinning.
                uiEnv().sleep_ms(100);
            } else if (n > 0 && !rx.append(buf, static_cast<size_t>(n))) {
                UI_LOG(name.c_str(), "RX BUFFER IS FULL");
            }
            // The answers are kept, never interpreted: the link only has to stay alive.
            while (rx.next(rxFrame)) {
            }
        }
        // Checked on every pass, whatever the read brought, so steady incoming data cannot hold
        // back the status command.
        if (elapsedMs(period) >= 1000) {
            sendMicom(MICOM_CMD_STATUS, 0);
            period = uiEnv().ms_stamp();
        }
    }
}

// ---- debug switches

void SysCtrl::setDebugFunc(const std::string& key, const char* value) {
    // Only the exact word "true" switches on; "TRUE", another value or a missing attribute
    // switches off.
    bool on = value && strcmp(value, "true") == 0;
    if (key == "temperature")
        SysStat.temperature = on;
    else if (key == "displayTimeoutDisable")
        SysStat.displayTimeoutDisable = on;
    else if (key == "nodelete")
        SysStat.nodelete = on;
    else if (key == "highTempNoCheck")
        SysStat.highTempNoCheck = on;
    else if (key == "versionDebug")
        SysStat.versionDebug = on;
    else if (key == "tempCheckTimeSet") {
        // A number past the word's range stays the largest word, never a wrapped negative.
        long long v = value ? strtoll(value, nullptr, 10) : 0;
        // The lower end is 250: a value of 100 becomes 250, and so does a missing or non-numeric
        // one, which reads as 0.
        SysStat.tempCheckTimeSet = static_cast<int32_t>(std::clamp<long long>(v, 250, INT32_MAX));
    }
}

void SysCtrl::loadDebugConfig() {
    std::string path = uiPath("/mnt/SD0/Configs/debug.xml");
    // Without the file every switch keeps its current value.
    if (access(path.c_str(), F_OK) != 0) return;
    LIBXML_TEST_VERSION
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (!doc) {
        UI_LOG(name.c_str(), "Could not parse file: %s", "/mnt/SD0/Configs/debug.xml");
        return;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root || xmlStrcmp(root->name, BAD_CAST "debug") != 0)
        UI_LOG(name.c_str(), "invalid mapfile %s", "/mnt/SD0/Configs/debug.xml");
    for (xmlNodePtr fn = root ? root->children : nullptr; fn; fn = fn->next) {
        // The children include the whitespace between tags as text nodes, so the type is checked
        // before the name.
        if (fn->type != XML_ELEMENT_NODE || xmlStrcmp(fn->name, BAD_CAST "function") != 0) continue;
        xmlChar* fname = xmlGetProp(fn, BAD_CAST "name");
        if (fname && xmlStrcmp(fname, BAD_CAST "active") == 0) {
            for (xmlNodePtr f = fn->children; f; f = f->next) {
                if (f->type != XML_ELEMENT_NODE || xmlStrcmp(f->name, BAD_CAST "func") != 0)
                    continue;
                xmlChar* key = xmlGetProp(f, BAD_CAST "name");
                xmlChar* val = xmlGetProp(f, BAD_CAST "enable");
                if (key)
                    setDebugFunc(reinterpret_cast<const char*>(key),
                                 reinterpret_cast<const char*>(val));
                // xmlGetProp hands out copies that the caller must free; setDebugFunc keeps no
                // pointer to them.
                xmlFree(key);
                xmlFree(val);
            }
        }
        xmlFree(fname);
    }
    xmlFreeDoc(doc);
}

// ---- the update

bool SysCtrl::flashImage(const std::string& image, const char* target) {
    // This line is only for the log. The flasher is started from the argument list below, whose
    // paths go through uiPath.
    std::string line = "/bin/trx4870_fwup -f " + cardFile(image) + " -t " + target;
    UI_LOG(name.c_str(), "%s", line.c_str());
    int st = uiEnv().run_argv(
        {uiPath("/bin/trx4870_fwup"), "-f", uiPath(cardFile(image)), "-t", target});
    // The result is a wait status: only a normal exit with code 0 is success. A flasher ended by
    // signal 9 is logged as 137 (128 + 9).
    if (st == -1 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        UI_LOG(name.c_str(), "===================upgrade fail:%s (status %d)", line.c_str(),
               st == -1        ? -1
               : WIFEXITED(st) ? WEXITSTATUS(st)
                               : 128 + WTERMSIG(st));
        return false;
    }
    return true;
}

void SysCtrl::failUpdate(const std::string& why) {
    UI_LOG(name.c_str(), "===================upgrade fail:%s", why.c_str());
    if (popupCtrl->isShown()) popupCtrl->show(false);
    // The trigger goes, the images stay: no flashing in a loop, no report of success.
    std::string trigger = uiPath(cardFile(UPDATE_TRIGGER));
    if (rename(trigger.c_str(), uiPath(cardFile(UPDATE_FAILED)).c_str()) != 0)
        UI_LOG(name.c_str(), "cannot rename %s: %s", UPDATE_TRIGGER, strerror(errno));
    // The rename must reach the card before the reset that run requests next, or the next start
    // could find the trigger again.
    uiRunOk({uiPath("/bin/sync")});
    // The wait is entered only if the notice really opened; a handled signal ends it early.
    if (popupCtrl->popup_upgrade_fail(failPopupSeconds, tinyStorage.language))
        while (popupCtrl->isOpened() && handledSignals() == 0) {
        }
}

int SysCtrl::systemUpgrade() {
    std::vector<std::string> images;
    for (const Image& im : kImages) images.push_back(std::string(im.base) + ".bin");
    if (!isMmcMounted()) {
        UI_LOG(name.c_str(), "/mnd/SD0:::::::::::::::::::::::::::::::::mount fail.");
        systemReboot();
        return -1;
    }
    UI_LOG(name.c_str(), "/mnd/SD0:::::::::::::::::::::::::::::::::mount success.");
    // Only the trigger's existence counts, not its content, so an empty file starts an update too.
    if (access(uiPath(cardFile(UPDATE_TRIGGER)).c_str(), F_OK) != 0) return 1;
    if (popupCtrl->isShown()) popupCtrl->show(false);
    // Every image must be there before the first is flashed: half an update may not start. A
    // folder of that name or an empty file (a card that filled up during the copy) is none.
    for (const std::string& im : images) {
        const std::string path = uiPath(cardFile(im));
        struct stat st;
        if (access(path.c_str(), R_OK) != 0 || stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || st.st_size == 0) {
            failUpdate(cardFile(im) + " is missing, unreadable, empty or not a file");
            return 0;
        }
    }
    // Up until the flasher has finished, however long it takes: the bar stops short of its
    // end meanwhile, so nobody takes a full bar for permission to cut the power.
    unsigned opened = uiEnv().ms_stamp();
    // Display time 0 keeps the popup open, while progressSeconds sets the bar's pace: 90 s is 900
    // ticks, held at 810 until releaseProgress.
    popupCtrl->popup_firmware_upgrade(0, tinyStorage.language, progressSeconds);
    playSound("sound/036.pcm");
    for (size_t i = 0; i < images.size(); i++)
        if (!flashImage(images[i], kImages[i].target)) {
            // The remaining images are not tried. Steps count from 1, so a failure at step 2 means
            // the first image has already been written.
            failUpdate("step " + std::to_string(i + 1) + " (" + images[i] + ")");
            return 0;
        }
    popupCtrl->releaseProgress();
    // Waits out the rest only: if flashing took 60 of 90 s, the bar gets 30 s more; if it took 90
    // s or longer, the loop is skipped.
    while (elapsedMs(opened) < static_cast<unsigned>(progressSeconds) * 1000) {
        if (handledSignals()) return -1;  // the handler has asked for the reboot
        uiEnv().sleep_ms(100);
    }
    popupCtrl->fillProgress();
    popupCtrl->show(false);
    popupCtrl->popup_sys_off(1, tinyStorage.language);
    printf("SysStat.nodelete: [%d] \n", SysStat.nodelete);
    fflush(stdout);
    systemReboot();
    return -1;
}

void SysCtrl::systemReboot() {
    UI_LOG(name.c_str(), "systemReboot..nodelete: %d", SysStat.nodelete);
    // Parking moves just the trigger, replacing an older parked one, and leaves the images on the
    // card. Without a trigger under its own name the next start finds no update.
    if (SysStat.nodelete == 1) {
        std::string line =
            std::string("/bin/mv ") + cardFile(UPDATE_TRIGGER) + " " + cardFile(UPDATE_PARKED);
        printf("[%s:%d] %s\n", __FILE__, __LINE__, line.c_str());
        uiRunOk({uiPath("/bin/mv"), "-f", uiPath(cardFile(UPDATE_TRIGGER)),
                 uiPath(cardFile(UPDATE_PARKED))});
    } else {
        // Exactly the update's files: the user's own .bin files stay.
        std::vector<std::string> files = {UPDATE_TRIGGER};
        for (const Image& im : kImages) files.push_back(std::string(im.base) + ".bin");
        for (const std::string& f : files) {
            printf("[%s:%d] unlink %s\n", __FILE__, __LINE__, cardFile(f).c_str());
            unlink(uiPath(cardFile(f)).c_str());
        }
    }
    fflush(stdout);
    // Flushes the removal to the card before the reboot; otherwise the trigger could still be
    // there and the same update would be flashed again.
    uiRunOk({uiPath("/bin/sync")});
    if (mainWindow) mainWindow->hide();
    uiEnv().sleep_ms(1000);
    setBacklight(255);
    // Each round tries both ways, a reset by the microcontroller and the system's reboot, and
    // repeats in case neither has taken effect.
    for (int round = 1; handledSignals() == 0; round++) {
        sendMicom(MICOM_CMD_RESET, 0);
        uiEnv().sleep_ms(1000);
        uiRunOk({uiPath("/sbin/reboot")});
        uiEnv().sleep_ms(1000);
        if (rebootRounds && round >= rebootRounds) break;
    }
}
