/*
 * Brings up the long-lived services of the UI, runs the microcontroller link on a thread and turns
 * framework events into calls on the screens. The constructor loads the root window, connects the
 * signals and starts the threads; initialize() follows and applies the stored settings to sound,
 * touch and the recorder's shared memory. onInputEvent() then delivers one event at a time under
 * dispatchMutex. Hardware reports arrive on the report reader's thread, and several handlers
 * ignore them while jackTimerRunning is set.
 */
#include "core/sys_ctrl.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>

#include "audio_play.h"
#include "base/sysinfo.h"
#include "board_contract.h"
#include "clock.h"
#include "core/card_sys.h"
#include "core/debug_timers.h"
#include "core/device_utils.h"
#include "core/micom_link.h"
#include "core/popup_ctrl.h"
#include "core/power_ctrl.h"
#include "core/rcam_link.h"
#include "core/reporter_ctrl.h"
#include "core/sys_pending.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "mmsinput.h"
#include "msg_codes.h"
#include "screens/screen_services.h"
#include "ui_env.h"
#include "ui_log.h"
#include "ui_utils.h"

SysCtrl* sysCtrl = nullptr;

namespace {
std::atomic<bool> g_dispatching{false};
std::atomic<pthread_t> g_dispatchThread{};
const char* const kRootDialog = "main.xml";
}  // namespace

bool SysCtrl::isDispatching() {
    return g_dispatching;
}

bool dispatchRunsOnThisThread() {
    // The flag is needed besides the thread id, because the id keeps its last value after a
    // dispatch has ended.
    return g_dispatching && pthread_equal(g_dispatchThread.load(), pthread_self());
}

bool clockNeedsReset(const struct tm& now) {
    int year = now.tm_year + 1900;
    // tm_mon counts from 0, so 6 is July: June 30, 2013 is reset and July 1 is kept.
    return year < 2013 || (year == 2013 && now.tm_mon < 6);
}

int SysCtrl::checkSystemClock() {
    time_t t = uiEnv().wall_clock();  // the board's clock
    struct tm now {};
    localtime_r(&t, &now);
    if (!clockNeedsReset(now)) return 0;
    struct tm reset {};
    reset.tm_year = 2013 - 1900;
    reset.tm_mon = 6;
    reset.tm_mday = 1;
    // Lets mktime() work out whether daylight saving time applies to that date.
    reset.tm_isdst = -1;
    time_t r = mktime(&reset);
    if (r == static_cast<time_t>(-1)) return -1;
    platform_set_clock(r);
    // Copies the new system time to the hardware clock in UTC, so that it survives a restart.
    uiEnv().run_shell(uiPath("/sbin/hwclock") + " -uw");
    uiEnv().sleep_ms(1000);
    printf("Date & Time Reset to July 1, 2013, 00:00:00AM \n");
    return 0;
}

SysCtrl::SysCtrl() : MMSThread("MMSThread", 0, true) {
    name = "SysCtrl";
    sysCtrl = this;
    saveDefaultSysInfo();
    recorderEvent = 3;
    shutdownEvent = 7;
    setGpsPower(isGpsDetected() != 0);
    loggerStart();
    overlayText = static_cast<char*>(get_shm(1577, 20));
    audioPlayerStart();
    checkSystemClock();
    if (!loadDialog()) UI_LOG(name.c_str(), "%s loadDialog() Error", name.c_str());
    createTouchDefenceTimer();
    new PopupCtrl(&popupDialogManager, nullptr);  // sets popupCtrl
    popupCtrl->touchSignal.connect(sigc::mem_fun(*this, &SysCtrl::onPopupTouchCallback));
    if (!init()) UI_LOG(name.c_str(), "%s init() Error", name.c_str());
    // Cleared before start(), so the link thread cannot have its own change to the flag
    // overwritten here.
    powerDownStarted = 0;
    start();
    while (!isStarted()) uiEnv().sleep_ms(1);
    loadTinyStorage();
    tinyStorageToLanguage();
    if (getTinyStorageRecord()->lcd_boot == 4) {
        silverTheme = 1;
        popupSetSilverTheme(true);
    }
}

SysCtrl::~SysCtrl() {
    delete signup;
}

bool SysCtrl::loadDialog() {
    std::string path =
        std::string(silverTheme ? "share/silver_script/" : "share/script/") + kRootDialog;
    // An exception from the loader ends up as a null window, so the caller sees a plain false and
    // the constructor goes on after a log line.
    try {
        rootWindow = screenDialogManager.loadDialog(path);
    } catch (...) {
        UI_LOG(name.c_str(), "(%s) loading XML Error", path.c_str());
        rootWindow = nullptr;
    }
    if (!rootWindow) return false;
    rootWindow->show();
    return true;
}

bool SysCtrl::init() {
    systemMsgQ = new SystemMsgQ();
    systemMsgQ->open();
    reporterCtrl = new ReporterCtrl();
    // The signals are connected before the reader's thread starts below; a report arriving earlier
    // would find no handler and be lost.
    reporterCtrl->rearCamera.connect(sigc::mem_fun(*this, &SysCtrl::onRearCameraCallback));
    reporterCtrl->mmcRemoved.connect(sigc::mem_fun(*this, &SysCtrl::onMmcRemovedCallback));
    reporterCtrl->parkReport.connect(sigc::mem_fun(*this, &SysCtrl::onParkReportCallback));
    reporterCtrl->gpsConnection.connect(sigc::mem_fun(*this, &SysCtrl::onGpsConnCallback));
    reporterCtrl->naviDetect.connect(sigc::mem_fun(*this, &SysCtrl::onNaviDetectCallback));
    reporterCtrl->gpsPower.connect(sigc::mem_fun(*this, &SysCtrl::onGpsPowerCallback));
    reporterCtrl->uartOverrun.connect(sigc::mem_fun(*this, &SysCtrl::onUartOeCallback));
    reporterCtrl->start();
    registerController();
    signup = new MMSEventSignup();
    signup->add("KERUINPUTEVENT");
    signup->getSignal().connect(sigc::mem_fun(*this, &SysCtrl::onInputEvent));
    signup->executeSignup();
    connectDisplayTimer();
    connectLcdRefreshTimer();
    return true;
}

void SysCtrl::initialize() {
    checkMemoryCardBootSys();
    setupFatRegions();
    keepRegionSize = queryKeepRegionSize();
    tempPolicyEnabled = 1;
    // The small storage is reset when loadSysInfo() returns 0 and the storage is invalid as well;
    // either one being good leaves it alone.
    if (loadSysInfo() == 0 && !tinyStorageValid()) resetTinyStorage();
    SysInfo* rec = getSysInfoRecord();
    setTouchEnable(true);
    setSpeakerVolume(rec->speaker);
    audioPlayerSetVolume(rec->speaker);
    naviDetected = isNaviDetected();
    setMicMute(rec->micMute);
    // Logs the version found in the record before the next lines replace it with the running one,
    // so the log shows what was stored before.
    UI_LOG(name.c_str(), "version: %d.%02d", rec->fwMajorVersion, rec->fwMinorVersion);
    rec->fwMajorVersion = 1;
    rec->fwMinorVersion = 56;
    writeVersionFile("Model=%s\nVersion=%d.%03d", "VQN318", 1, 56);
    UI_LOG(name.c_str(), "MICOM : version [%02X.%02X]", rec->micomMajorVersion,
           rec->micomMinorVersion);
    if (!writeSysInfo(SYSINFO_PATH, rec)) UI_LOG(name.c_str(), "%s not written", SYSINFO_PATH);
    loadDebugConfig();
    if (!debugSwitches.resetTouch && rec->touchCalibrated == 1) {
        // Touch input is off while the six coefficients are replaced, so no touch is converted
        // with a half-changed set.
        setTouchEnable(false);
        MMSInputManager* im = getInputManager();
        if (im) {
            const double* c = rec->touchCoef;
            setTouchCalibration(im, c[0], c[1], c[2], c[3], c[4], c[5]);
            setTouchCalibrationEnable(im, true);
        }
        setTouchEnable(true);
    }
    // The lane record (364 bytes) that the recorder fills.
    laneRecordShm = static_cast<lanefind_shm*>(get_shm(LANE_SHM_KEY, LANE_SHM_SIZE));
    startDebugTimers();
    if (!debugSwitches.debugWatchDog) echoToNode("1", zr::board_contract::kMicomWatchdog);
}

void SysCtrl::threadMain() {
    micomLinkMain();
}

void SysCtrl::onInputEvent(MMSEvent* event) {
    while (dispatchMutex.trylock() != 0) uiEnv().sleep_ms(1);
    // The thread id is stored before the flag is raised, so whoever sees the flag in
    // dispatchRunsOnThisThread() also reads the right id.
    g_dispatchThread = pthread_self();
    g_dispatching = true;
    setDispatching(true);
    const std::string& h = event->getHeading();
    // Shared by the TIMEOUT and MODE events. The browser is called if it wants mode events, the
    // live screen whenever it exists.
    auto timeOutCalls = [] {
        if (browserInstance && browserInstance->wantsModeEvents())
            browserInstance->runTimeOutEvent();
        if (liveCtrl) liveCtrl->runTimeOutEvent();
    };
    if (h == "KERUINPUTEVENT.TIMEOUT") {
        timeOutCalls();
    } else if (h == "KERUINPUTEVENT.MODE") {
        // A mode change closes screens, so touch stays off and the closing flag stays set until
        // the last time-out call is done. The controllers are called from the end of the list to
        // its start.
        setTouchEnable(false);
        setClosingFlag();
        timeOutCalls();
        for (auto it = controllerList.rbegin(); it != controllerList.rend(); ++it)
            if ((*it)->wantsModeEvents()) (*it)->runTimeOutEvent();
        clearClosingFlag();
        setTouchEnable(true);
    } else if (h == "KERUINPUTEVENT.RECORDER") {
        const std::string status = event->getData("status");
        const std::string value = event->getData("value");
        for (BaseCtrl* c : controllerList)
            if (c->wantsRecorderEvents()) c->runRecordEvent(status, value);
        // The live screen gets the notice through its own pointer, after the controllers in the
        // list.
        if (liveCtrl && liveCtrl->wantsRecorderEvents()) liveCtrl->runRecordEvent(status, value);
    } else if (h == "KERUINPUTEVENT.PLAYER") {
        for (BaseCtrl* c : controllerList)
            if (c->wantsPlayerEvents())
                c->runRecordEvent(event->getData("status"), event->getData("value"));
    } else if (h == "KERUINPUTEVENT.SHUTDOWN") {
        // SysCtrl's own runShutDownEvent() does not return, so controllers placed after it in the
        // list are not called once it is reached.
        for (BaseCtrl* c : controllerList)
            if (c->wantsShutdownEvents()) c->runShutDownEvent();
    } else if (h == "KERUINPUTEVENT.PARKSHUTDOWN") {
        loggerWrite("POWER", "PARK-RECOFF\n");
        // Does not return, so the lines below are not run: the dispatch mutex stays locked and no
        // further event is dispatched during the power-down.
        requestShutDown();
    }
    setDispatching(false);
    // Cleared while the mutex is still held; after the unlock it could wipe out the flag of the
    // next dispatch.
    g_dispatching = false;
    dispatchMutex.unlock();
}

void SysCtrl::runRecordEvent(std::string status, std::string) {
    SysInfo* rec = getSysInfoRecord();
    if (status == "initialize") {
        // The location command must not reach the module within 3 s of its power-up, so this may
        // hold up the dispatcher for that long.
        rcam_UpdateWaiting();
        rcamSerialWrite(0, 6, rec->r_location ? 4 : 7);
    } else if (status == "readonly") {
        popupShowMessage("popup_mmc_error.xml", 30);
    } else if (status == "accnotequal") {
        // With this setting the ignition counts as on, so the mismatch leads neither to a mode
        // event nor to the parking limit.
        if (rec->voltage == 4) {
            accState = 1;
            return;
        }
        if (modeCtrl) modeCtrl->postModeEvent(MODE_ACCNOTEQUAL);
        chkBatteryTimerStart();
    } else if (status == "ready") {
        // The rear LED is left alone when no rear camera is detected, or when the ignition is off
        // and rear parking recording is disabled.
        if ((rec->park_r_rec == 0 && accState == 0) || !isRearCameraDetected()) {
            rearLedActive = 0;
            return;
        }
        rearLedActive = 1;
        // Setting 0 sends 1, setting 1 sends 2, and other values send 0.
        rcamSerialWrite(1, 0, rec->r_led == 0 ? 1 : rec->r_led == 1 ? 2 : 0);
    } else if (status == "parking") {
        // A time setting of 4 means no parking limit, so a battery timer that is already running
        // is stopped.
        if (rec->time == 4) stopBatteryTimer();
    }
}

void SysCtrl::runShutDownEvent() {
    runShutDownSequence();
}

void SysCtrl::onPopupTouchCallback(bool on) {
    setBacklight(on);
    // The display time-out is restarted just with the ignition on; a touch with it off lights the
    // screen without restarting the timer.
    if (on && accState == 1) restartDisplayTimer();
}

void SysCtrl::onRearCameraCallback(bool plugged) {
    if (jackTimerRunning) return;
    if (modeCtrl) modeCtrl->postModeEvent(plugged ? MODE_RCAMIN : MODE_RCAMOUT);
}

void SysCtrl::onMmcRemovedCallback() {
    if (jackTimerRunning) return;
    loggerWrite("POWER", "MMC REMOVED\n");
    // Has to come before the reboot request, which never returns.
    if (systemMsgQ) systemMsgQ->sendAlpha(0, alphaCache);
    requestDirectReboot();
}

void SysCtrl::onParkReportCallback() {
    if (jackTimerRunning || recordMode != 2) return;
    unsigned int now = uiEnv().ms_stamp();
    // Lets through one report per 3.5 s: one 3500 ms after the last is dropped, one at 3501 ms is
    // sent. parkReportSent lets the first pass, as lastParkReportMs holds no real stamp until
    // then.
    if (parkReportSent && getMDiff(lastParkReportMs, now) <= 3500) return;
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_PARK_REPORT, 0);
    lastParkReportMs = now;
    parkReportSent = true;
}

void SysCtrl::onGpsConnCallback(bool connected) {
    if (jackTimerRunning) return;
    gpsConnected = connected ? 1 : 0;
    // Without a GPS connection the last speed would stay in place, so it is set to 0.
    if (!connected) recorderSpeed = 0;
}

void SysCtrl::onNaviDetectCallback(bool detected) {
    if (jackTimerRunning) return;
    naviDetected = detected ? 1 : 0;
    // The new state is stored in any case; the live screen is updated at once just while a
    // recording is active and it wants recorder events.
    if (recordingActive == 1 && liveCtrl && liveCtrl->wantsRecorderEvents())
        liveCtrl->applyNaviDetect();
}

void SysCtrl::onGpsPowerCallback(bool on) {
    setGpsPower(on);
}

void SysCtrl::onUartOeCallback() {
    UI_LOG(name.c_str(), "DISABLE");
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_GPS_UART_OE, 0);
}
