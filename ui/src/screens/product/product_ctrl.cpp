/*
 * Runs one screen of hardware checks and fills each row as its result arrives. A single-shot timer
 * does the camera, version and G-sensor checks once, while the microcontroller link reports
 * temperature and ignition through onStatus. Status refreshes and button releases both end in
 * runHandleInput: action tells them apart (1 refresh, 0 button) and busy keeps a second one from
 * starting meanwhile. The GPS loop sets the clock, which a later refresh then shows. The
 * destructor must set stop_ before it joins or waits, because the loops end only on that flag.
 */
#include "screens/product/product_ctrl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_contract.h"
#include "clock.h"
#include "core/core_services.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/reporter_ctrl.h"
#include "core/sys_pending.h"
#include "core/ui_state.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

const char* const kName = "ProductCtrl";
const char* const kRootDialog = "share/script/main.xml";
const char* const kDialog = "share/script/product/main_menu.xml";
constexpr int kGsensorTries = 10;
constexpr int kGsensorRetryMs = 250;
constexpr MMSFBColor kBlue = {0, 0, 255, 255};
constexpr MMSFBColor kRed = {255, 0, 0, 255};

// The path comes back without the root prefix, so callers pass it through uiPath before opening
// it.
std::string gsensorNode(const char* node) {
    return std::string(zr::board_contract::kGsensorDir) + "/" + node;
}

// The node holds hexadecimal text: "ff" gives 255, which productCameraText turns into BLACK1. At
// most 16 of the 17 buffer bytes are read, so the text stays terminated.
unsigned long readTrigger() {
    int fd = open(uiPath(zr::board_contract::kFrontSensorTrigger).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[17] = {};
    ssize_t n = read(fd, buf, 16);
    close(fd);
    if (n <= 0) return 0;
    return strtoul(buf, nullptr, 16);
}

// A short write counts as a failure too. Both messages use %m, so they must be printed before
// another call can change errno.
bool writeGsensorNode(const char* node, const char* value) {
    std::string path = uiPath(gsensorNode(node));
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "FAILED: Cannot open %s for writing: %m\n", path.c_str());
        return false;
    }
    size_t len = strlen(value);
    bool ok = write(fd, value, len) == (ssize_t)len;
    if (!ok) fprintf(stderr, "FAILED: Error writing %s to %s: %m\n", value, path.c_str());
    close(fd);
    return ok;
}

// ok is sticky: after one missing or wrongly typed widget, each later lookup returns null without
// searching. init can therefore fetch the whole list and test ok once at the end.
template <class T>
T* findAs(MMSWindow* w, const char* name, bool& ok) {
    T* found = ok && w ? dynamic_cast<T*>(w->findWidget(name)) : nullptr;
    if (!found) ok = false;
    return found;
}

void showWidget(MMSWidget* w) {
    if (w && !w->isVisible()) w->setVisible(true);
}

// The constructor carries on after a failed init, so a label may still be null when the checks or
// a refresh write to it.
void setLabel(MMSLabelWidget* l, const std::string& text) {
    if (l) l->setText(text);
}

}  // namespace

// runProductChecks compares these strings to pick the label's colour, so a changed name has to be
// changed there as well.
const char* productCameraText(unsigned long trigger) {
    if (trigger == 1) return "PRODUCT_FCAM_BLACK0";
    if (trigger == 255) return "PRODUCT_FCAM_BLACK1";
    return "PRODUCT_FCAM_BLACK2";
}

bool productSetupGsensor() {
    std::string name = uiPath(gsensorNode("name"));
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        printf("FAILED: Cannot open %s \n", name.c_str());
        return false;
    }
    // Only a probing node that reads as 0 fails the set-up. If it cannot be opened or gives no
    // bytes, the writes below decide.
    int fd = open(uiPath(gsensorNode("probing")).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[9] = {};
        ssize_t n = read(fd, buf, 8);
        close(fd);
        if (n > 0 && atoi(buf) == 0) return false;  // the driver did not find its chip
    }
    // The writes run in this order and stop at the first that fails; the next try begins again
    // with enable.
    return writeGsensorNode("enable", "1") && writeGsensorNode("bandwidth", "2") &&
           writeGsensorNode("delay", "50") && writeGsensorNode("range", "0");
}

ProductCtrl::ProductCtrl()
    : ScreenCtrl(kName, "product/main_menu.xml", NO_NOTICES, false),
      micom_([this](double t, int on) { onStatus(t, on); }) {
    // The link's thread starts on the next line and may report before the dialog exists. While
    // busy is set, postRefresh holds such a report back and drops it after its wait, but onStatus
    // has already stored the values.
    busy = true;
    micomThread_ = std::thread([this] { micom_.threadMain(stop_); });
    setLanguage(1);                                               // theme "Korea", language 1
    if (!popupCtrl) new PopupCtrl(&popupDialogManager, nullptr);  // sets popupCtrl; unused here
    if (!loadDialog()) UI_LOG(kName, "%s loadDialog() Error", kName);
    if (!init()) UI_LOG(kName, "%s init() Error", kName);
    if (rootWindow) rootWindow->show();
    // This timer repeats every 100 ms, unlike the two single-shot timers below.
    refreshTimer = new MMSTimer(false);
    refreshTimer->timeOut.connect([] {
        if (mmsfb && mmsfb->getFBDev()) mmsfb->getFBDev()->refresh();
    });
    refreshTimer->start(100);
    audioPlayerStart();
    if (!reporterCtrl) {
        reporterCtrl = new ReporterCtrl();
        reporterCtrl->start();
    }
    blackTestTimer = new MMSTimer(true);
    blackTestTimer->timeOut.connect(sigc::mem_fun(*this, &ProductCtrl::runProductChecks));
    blackTestTimer->start(100);
    // Fires once; its callback then stays in the GPS loop until stop_ is set.
    gpsTimer = new MMSTimer(true);
    gpsTimer->timeOut.connect([this] { gps_.gpsTestThread(stop_); });
    gpsTimer->start(100);
    busy = false;
}

ProductCtrl::~ProductCtrl() {
    // Has to come first: the link's thread, the G-sensor retries and the GPS loop all watch this
    // flag, and the join below would otherwise not return.
    stop_.store(true);
    micomThread_.join();
    // The callbacks write to the window's labels, so each timer must have finished before the
    // window is deleted further down.
    for (MMSTimer* t : {refreshTimer, blackTestTimer, gpsTimer}) {
        t->stop();
        while (t->isRunning()) uiEnv().sleep_ms(5);
        delete t;
    }
    while (inputTimer && inputTimer->isRunning()) uiEnv().sleep_ms(5);
    destroyTimer();
    for (const std::string& n : buttonNames()) setButtonsDisConn(n);
    inputConnection.disconnect();
    if (window) window->hide();
    delete window;
    window = nullptr;
    if (rootWindow) rootWindow->hide();
    delete rootWindow;
}

// The root dialog is loaded first because the menu is loaded as its child. A missing file becomes
// a false return, which the constructor logs before going on.
bool ProductCtrl::loadDialog() {
    try {
        rootWindow = screenDialogManager.loadDialog(kRootDialog);
    } catch (const MMSDialogManagerError&) {
        printf("Don't have local %s\n", kRootDialog);
        return false;
    }
    if (!rootWindow) return false;
    try {
        window = screenDialogManager.loadChildDialog(kDialog);
    } catch (const MMSDialogManagerError&) {
        printf("Don't have local %s\n", kDialog);
        window = nullptr;
    }
    return window != nullptr;
}

bool ProductCtrl::init() {
    // Dropping the old connection first keeps a repeated init from handling each input twice.
    inputConnection.disconnect();
    if (window)
        inputConnection =
            window->onBeforeHandleInput.connect(sigc::mem_fun(*this, &ProductCtrl::onProductInput));
    bool ok = window != nullptr;
    cam = findAs<MMSWidget>(window, "cam", ok);
    cam_label = findAs<MMSLabelWidget>(window, "cam_label", ok);
    version = findAs<MMSWidget>(window, "version", ok);
    version_label = findAs<MMSLabelWidget>(window, "version_label", ok);
    audio = findAs<MMSWidget>(window, "audio", ok);
    audio_label = findAs<MMSLabelWidget>(window, "audio_label", ok);
    gsensor = findAs<MMSWidget>(window, "gsensor", ok);
    volt = findAs<MMSWidget>(window, "volt", ok);
    volt_label = findAs<MMSLabelWidget>(window, "volt_label", ok);
    temp = findAs<MMSWidget>(window, "temp", ok);
    temp_label = findAs<MMSLabelWidget>(window, "temp_label", ok);
    exitButton = findAs<MMSWidget>(window, "exit", ok);
    timeRow = findAs<MMSWidget>(window, "time", ok);
    time_label = findAs<MMSLabelWidget>(window, "time_label", ok);
    // Buttons, input timer, mixer, backlight and stored settings are set up only when every widget
    // was found.
    if (!ok) return false;
    setButtonsConn(window, 0, "audio", 1);
    setButtonsConn(window, 0, "exit", 1);
    initTimer();
    uiEnv().run_shell(uiPath("/usr/bin/amixer") + " -q cset numid=12 31");
    setBacklight(1);
    loadTinyStorage();
    return true;
}

// Blocks until the window reports the requested state; without a window it returns at once.
void ProductCtrl::show(bool open) {
    if (!window) return;
    if (open) {
        window->show();
        while (!window->isShown()) uiEnv().sleep_ms(10);
    } else {
        window->hide();
        while (window->isShown()) uiEnv().sleep_ms(10);
    }
}

bool ProductCtrl::onProductInput(MMSWindow* w, MMSInputEvent* event) {
    MMSWidget* released = handleButtonInput(w, event);
    // A release during a running action is ignored, not queued. action and pressedWidget are set
    // before startTimer because runHandleInput reads both.
    if (released && !busy.load()) {
        action = 0;  // a button, where a refresh left 1
        pressedWidget = released;
        busy = true;
        startTimer();
    }
    return true;
}

// Runs on the caller's thread, for status reports that of the link. It sleeps at most 51 times 5
// ms, 255 ms in all, and then gives up.
void ProductCtrl::postRefresh(int code) {
    int checks = 0;
    while (busy.load()) {
        if (++checks > 51) return;  // an action still runs (the audio test): dropped
        uiEnv().sleep_ms(5);
    }
    busy = true;
    action = code;
    startTimer();
}

// The values are stored before the refresh is asked for, so a dropped refresh loses only the
// redraw and the next one shows them.
void ProductCtrl::onStatus(double temperature, int ignition) {
    boardTemperature = temperature;
    accState = ignition;
    postRefresh(1);
}

void ProductCtrl::runProductChecks() {
    const char* text = productCameraText(readTrigger());
    setLabel(cam_label, text);
    // BLACK0 keeps the label's own colours; BLACK1 turns it blue and BLACK2, which also covers an
    // unreadable node, red.
    if (cam_label && strcmp(text, "PRODUCT_FCAM_BLACK0") != 0) {
        const MMSFBColor& c = strcmp(text, "PRODUCT_FCAM_BLACK1") == 0 ? kBlue : kRed;
        cam_label->setColor(c);
        cam_label->setSelColor(c);
    }
    showWidget(cam);
    char v[16];
    // %3d pads with a space, so the text is "V1. 56".
    snprintf(v, sizeof v, "V%d.%3d", 1, 56);
    setLabel(version_label, v);
    showWidget(version);
    // Ten failed tries with a 250 ms pause after each take about 2.5 s. Only a success shows the
    // row, and stop_ ends the retries early.
    bool gsensorOk = false;
    for (int i = 0; i < kGsensorTries && !stop_.load(); i++) {
        if ((gsensorOk = productSetupGsensor())) break;
        uiEnv().sleep_ms(kGsensorRetryMs);
    }
    if (gsensorOk) showWidget(gsensor);
    lcdRefresh();
    checksDone_ = true;
    // The board suspends this thread for good here; ending the single-shot callback is the same.
}

void ProductCtrl::refreshRows() {
    // Until the link has heard from the microcontroller, the stored values are no measurement, so
    // both rows are left alone. A temperature of 23.46 is shown as "T:23.5".
    if (micom_.micomSeen()) {
        setLabel(volt_label, accState.load() == 1 ? "HI" : "LOW");
        char t[32];
        snprintf(t, sizeof t, "T:%3.1f", boardTemperature.load());
        setLabel(temp_label, t);
        showWidget(volt);
        showWidget(temp);
    }
    // The row stands for the GPS result, so it waits for the receiver to set the clock. 5 March
    // 2024, 09:07:02 reads "20240305-090702".
    if (gps_.clockSet()) {
        time_t now = platform_wall_clock().tv_sec;
        struct tm tm;
        localtime_r(&now, &tm);
        char t[32];
        snprintf(t, sizeof t, "%4d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        setLabel(time_label, t);
        showWidget(timeRow);
    }
}

// Blocks for the whole record and playback, with busy still set, so status refreshes that arrive
// meanwhile time out in postRefresh. The old recording is deleted first so that a failed capture
// cannot replay an earlier one. Raw files carry no header, hence the same rate and format in both
// commands.
void ProductCtrl::runAudioTest() {
    const std::string rec = uiPath("/tmp/test.pcm");
    const std::string aplay = uiPath("/usr/bin/aplay") + " -Dplug:tcc -t raw -r 22050 -f S16_LE ";
    uiEnv().run_shell(uiPath("/bin/rm") + " " + rec);
    setLabel(audio_label, "PRODUCT_AUDIO_RECORD");
    uiEnv().sleep_ms(250);
    // Two seconds from the microphone while the prompt plays on the speaker.
    uiEnv().run_shell(uiPath("/usr/bin/arecord") + " -Dplug:tcc -d2 -traw -r22050 -fS16_LE " + rec +
                      " | " + aplay + "./share/sound/002.pcm");
    setLabel(audio_label, "PRODUCT_AUDIO_PLAY");
    uiEnv().sleep_ms(250);
    uiEnv().run_shell(aplay + rec);
    setLabel(audio_label, "PRODUCT_AUDIO");
}

void ProductCtrl::runHandleInput() {
    if (action.load() == 1) {
        refreshRows();
    } else if (MMSWidget* w = pressedWidget.load()) {
        if (w == audio) runAudioTest();
        if (w == exitButton) micom_.serial_m3poweroff();
    }
    // Back to refresh, the state onProductInput expects to overwrite with 0 for a button.
    action = 1;
    finishInput();
}

void runProductScreen() {
    static ProductCtrl* screen = new ProductCtrl();
    screen->show(true);
    // pause returns after a handled signal, so the loop is what keeps this function from
    // returning.
    for (;;) pause();
}
