// The screen base's device functions: board nodes switched with "/bin/echo" commands, the
// microphone through the mixer, the touch panel with its safety time-out, prompts, the display
// time-out, theme and language.
#include <mntent.h>
#include <sys/wait.h>

#include <cstring>

#include "audio_play.h"
#include "base/base_ctrl.h"
#include "base/sysinfo.h"
#include "board_contract.h"
#include "clock.h"
#include "core/core_services.h"
#include "core/device_utils.h"
#include "core/rcam_link.h"
#include "core/ui_state.h"
#include "tiny_storage.h"
#include "ui_env.h"
#include "ui_log.h"

// Holds the last state setBacklight asked for, as 1 or 0, not a value read back from the node.
std::atomic<int32_t> backlightOn{0};
MMSTimer* touchDefenceTimer = nullptr;
AudioPlayCtrl* audioPlayCtrl = nullptr;
LoggerCtrl* loggerCtrl = nullptr;

namespace bc = zr::board_contract;

namespace {

// The folder follows the translator's language at the time of the call: with language 3, "a.pcm"
// gives "share/themes/Japan/a.pcm".
std::string themeFile(const char* file) {
    int lang = mmsWindowManager()->getTranslator()->getTargetLang();
    return std::string("share/themes/") + BaseCtrl::getThemeDir(lang) + file;
}

// Theme sounds also play with the speaker setting at 0 while lcdHeatOff is 1; playClick and
// playSound look at the speaker setting alone.
bool themeSoundOn() {
    return getSysInfoRecord()->speaker != 0 || lcdHeatOff == 1;
}

}  // namespace

int BaseCtrl::setRearCameraEnable(int on) {
    return echoToNode(on ? 1 : 0, bc::kRearCameraPower);
}

// The node takes the opposite sense of the argument: muted writes 0.
void BaseCtrl::setAudioLed(int muted) {
    echoToNode(muted ? 0 : 1, bc::kAudioLed);
}

// Both mixer controls get the same inverted value, "0" for muted. An argument other than 0 or 1
// leaves the mixer as it is.
void BaseCtrl::setMicMute(int muted) {
    if (muted != 0 && muted != 1) return;
    const std::string v = muted ? "0" : "1";
    uiRunOk({uiPath("/usr/bin/amixer"), "-q", "cset", "numid=59", v});
    uiRunOk({uiPath("/usr/bin/amixer"), "-q", "cset", "numid=66", v});
}

void BaseCtrl::setGpsPower(int on) {
    echoToNode(on ? 1 : 0, bc::kGpsEnable);
}

// Only exactly 1 lights the display, with the value 180; anything else, 2 included, writes 0.
void BaseCtrl::setBacklight(int on) {
    echoToNode(on == 1 ? 180 : 0, bc::kBacklight);
    backlightOn = on == 1 ? 1 : 0;
}

// f_led picks the value: 0 gives 350, 1 gives 750, and 2 gives 0, so the LED stays off even when
// `on` is set. An f_led outside 0..2 is read as 0.
void BaseCtrl::setFrontLedEvent(int on) {
    static const int modes[3] = {350, 750, 0};
    int f = getSysInfoRecord()->f_led;
    echoToNode(on ? modes[f >= 0 && f <= 2 ? f : 0] : 0, bc::kLedMode);
}

// Writes the same node as setFrontLedEvent, so the later of the two calls decides.
void BaseCtrl::setFrontLedNormal(int on) {
    static const int modes[3] = {1000, 1500, 0};
    int f = getSysInfoRecord()->f_led;
    echoToNode(on ? modes[f >= 0 && f <= 2 ? f : 0] : 0, bc::kLedMode);
}

namespace {
// Sends nothing while rearLedActive is 0. Switching off sends 0 whatever the setting; switching on
// with r_led outside 0..2 sends nothing, where the front LED would fall back to its first value.
void rearLed(int on, const uint8_t (&values)[3]) {
    if (rearLedActive == 0) return;
    if (!on) {
        rcamSerialWrite(1, 0, 0);
        return;
    }
    int r = getSysInfoRecord()->r_led;
    if (r >= 0 && r <= 2) rcamSerialWrite(1, 0, values[r]);
}
}  // namespace

// With r_led at 1 this sends 2, where setRearLedNormal sends 4; with r_led at 2 both send 0, the
// same value as off.
void BaseCtrl::setRearLedEvent(int on) {
    static const uint8_t v[3] = {1, 2, 0};
    rearLed(on, v);
}

void BaseCtrl::setRearLedNormal(int on) {
    static const uint8_t v[3] = {3, 4, 0};
    rearLed(on, v);
}

// The report can be enabled only while park_r_rec or accState is nonzero; otherwise it is switched
// off whatever `enable` says. The clear is written before the enable, so reporting starts from a
// cleared state.
void BaseCtrl::setRearCameraPlugOutCheck(int enable) {
    UI_LOG(name.c_str(), "Enable = %d", enable);
    if (getSysInfoRecord()->park_r_rec != 0 || accState != 0) {
        if (enable) {
            UI_LOG(name.c_str(), "Mux Rear Camera Out Clear");
            echoToNode(1, bc::kReportClear);
            UI_LOG(name.c_str(), "Mux Rear Camera Report Enable");
            echoToNode(1, bc::kRearOutReport);
        } else {
            echoToNode(0, bc::kRearOutReport);
        }
    } else {
        echoToNode(0, bc::kRearOutReport);
    }
}

void BaseCtrl::setRearCameraPluginCheck(int enable) {
    UI_LOG(name.c_str(), "Enable = %d", enable);
    if (getSysInfoRecord()->park_r_rec != 0 || accState != 0) {
        echoToNode(enable ? 1 : 0, bc::kRearInReport);
        echoToNode(enable ? "1" : "0", bc::kRearCameraCheck);
    } else {
        // As the unplug report: off while nothing records the rear camera.
        echoToNode(0, bc::kRearOutReport);
    }
}

// `buffer` must hold at least 32 bytes. It is written only when /mnt/SD0 is mounted; on 0 the
// caller's bytes are unchanged.
int BaseCtrl::getSdDevice(char* buffer) {
    FILE* f = setmntent(uiPath("/proc/mounts").c_str(), "r");
    if (!f) return 0;
    int found = 0;
    while (struct mntent* m = getmntent(f)) {
        if (strcmp(m->mnt_dir, "/mnt/SD0") == 0) {
            strncpy(buffer, m->mnt_fsname, 31);
            // strncpy adds no terminator when the name has 31 or more characters, so the last byte
            // is set by hand.
            buffer[31] = 0;
            found = 1;
            break;
        }
    }
    endmntent(f);
    return found;
}

// Later calls keep the first timer. Until it exists, setTouchEnable works without a time-out.
void createTouchDefenceTimer() {
    if (touchDefenceTimer) return;
    touchDefenceTimer = new MMSTimer(true);
    touchDefenceTimer->timeOut.connect(sigc::ptr_fun(&touchTimeOut));
}

// Writes the same "i" as setTouchEnable(true), so the panel comes back even if the code that
// switched it off never does so.
void touchTimeOut() {
    echoToNode("i", bc::kTouchSwitch);
    UI_LOG("BaseCtrl", "Touch Defence TimeOut");
}

// Switching off arms the five-second time-out and switching on disarms it. The stop before the
// start makes a repeated switch-off begin a full period again.
void BaseCtrl::setTouchEnable(bool on) {
    if (on) {
        echoToNode("i", bc::kTouchSwitch);
        if (touchDefenceTimer) touchDefenceTimer->stop();
    } else {
        echoToNode("d", bc::kTouchSwitch);
        if (touchDefenceTimer) {
            touchDefenceTimer->stop();
            touchDefenceTimer->start(5000);
        }
        uiEnv().sleep_ms(5);
    }
}

void BaseCtrl::playClick(bool restart) {
    if (getSysInfoRecord()->speaker == 0)
        UI_LOG(name.c_str(), "Off");
    else if (audioPlayCtrl)
        audioPlayCtrl->playIfIdle("share/sound/waterdrop.pcm");
    // The display time-out restarts even when the click itself is silent.
    if (restart) restartDisplayTimer();
}

void BaseCtrl::playSound(const char* file) {
    if (getSysInfoRecord()->speaker != 0 && audioPlayCtrl)
        audioPlayCtrl->playIfIdle((std::string("share/") + file).c_str());
}

void BaseCtrl::playThemeSound(const char* file) {
    if (themeSoundOn() && audioPlayCtrl) audioPlayCtrl->playIfIdle(themeFile(file).c_str());
}

void BaseCtrl::queueThemeSound(const char* file) {
    if (themeSoundOn() && audioPlayCtrl) audioPlayCtrl->play(themeFile(file).c_str());
}

// The stop comes before the sound check, so whatever is playing ends even when theme sounds are
// off.
void BaseCtrl::playFinalThemeSound(const char* file) {
    if (!audioPlayCtrl) return;
    audioPlayCtrl->stop();
    if (themeSoundOn()) audioPlayCtrl->playForce(themeFile(file).c_str());
}

void stopDisplayTimer() {
    displayTimerStop();
}

void restartDisplayTimer() {
    // Seconds by lcd_off: only choice 1 gives 180. An lcd_off of 7 takes entry 0, 60 seconds;
    // debugIntegrate overrides them all with 5.
    static const int periods[4] = {60, 180, 60, 60};
    int off = getSysInfoRecord()->lcd_off;
    // A value outside the display screen's four choices takes the first one.
    int seconds = debugIntegrate ? 5 : periods[off >= 0 && off <= 3 ? off : 0];
    displayTimerStart(seconds);
}

// The names end in a slash because themeFile appends the file name directly. Keep the codes in
// step with setLanguage, or sounds and theme would come from different languages.
const char* BaseCtrl::getThemeDir(int code) {
    switch (code) {
        case 1:
            return "Korea/";
        case 3:
            return "Japan/";
        case 12:
            return "China/";
        case 16:
            return "Russia/";
        default:
            return "default/";
    }
}

void BaseCtrl::setLanguage(int code) {
    const char* theme;
    switch (code) {
        case 1:
            theme = "Korea";
            break;
        case 3:
            theme = "Japan";
            break;
        case 12:
            theme = "China";
            break;
        case 16:
            theme = "Russia";
            break;
        default:
            theme = "default";
            // An unlisted code is replaced before it reaches the translator: 7 loads "default" and
            // sets language 2.
            code = 2;
            break;
    }
    mmsWindowManager()->getThemeManager()->loadTheme(theme);
    mmsWindowManager()->getTranslator()->setTargetLang(code);
}

void BaseCtrl::setDefaultLanguage(int) {
    mmsWindowManager()->getThemeManager()->loadTheme("default");
    mmsWindowManager()->getTranslator()->setTargetLang(2);
}

int BaseCtrl::tinyStorageToLanguage() {
    UI_LOG("BaseCtrl", "language = %d", getTinyStorageRecord()->language);
    setDefaultLanguage(getTinyStorageRecord()->language);
    return 1;
}

// Returns the raw wait status, not the exit code: a command that exits with 1 gives 256. -1 means
// that it could not be started.
int BaseCtrl::runAndWait(const std::string& command) {
    pid_t pid = executeCmd(command);
    if (pid < 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int BaseCtrl::resetClock() {
    time_t now = uiEnv().wall_clock();
    struct tm tm;
    localtime_r(&now, &tm);
    if (tm.tm_year + 1900 > 2014 || tm.tm_mon + 1 > 6) return 0;
    struct tm set = {};
    set.tm_year = 2015 - 1900;
    // tm_mon counts from 0, so 6 is July: the clock is set to 1 July 2015, 00:00 local time. That
    // year passes the test above, so a second call changes nothing.
    set.tm_mon = 6;
    set.tm_mday = 1;
    set.tm_isdst = -1;
    time_t t = mktime(&set);
    if (t == static_cast<time_t>(-1)) return -1;
    platform_set_clock(t);
    // hwclock -w copies the system clock into the hardware clock, so the system clock has to be
    // set first; -u stores it as UTC.
    uiRunOk({uiPath("/sbin/hwclock"), "-uw"});
    uiEnv().sleep_ms(1000);
    return 0;
}
