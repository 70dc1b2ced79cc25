/*
 * Runs the live picture screen: its buttons, clock view, recording icon and LEDs, and the switch
 * between driving and parking. Touches, the one-second timer, display time-outs and many recorder
 * notices are turned into numbered codes, which the queue hands to handleCode one after another,
 * so slow steps such as waiting for a popup hold up the queue and not the sender. Some notices and
 * the calls at the end also act directly. The parts share a few state values: recState and
 * ledState for recording, recordMode for driving (1) or parking (2), displayMode for the layout
 * and liveStartPending until the first start is done. These must be set before the code that reads
 * them is posted.
 */
#include "screens/live/live_ctrl.h"

#include <cctype>
#include <cstdio>

#include "audio_play.h"
#include "base/sysinfo.h"
#include "core/core_services.h"
#include "core/debug_switches.h"
#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "lane_record.h"
#include "msg_codes.h"
#include "screens/menu/menu_main_ctrl.h"
#include "screens/mode/mode_ctrl.h"
#include "screens/mode/screen_waits.h"
#include "ui_env.h"
#include "ui_log.h"

// Set by the constructor; the destructor clears it only if it still points to the same object, so
// a newer screen's pointer survives.
LiveCtrl* liveCtrl = nullptr;

namespace {

const char* const kLogo = "share/images/player/logo.png";

// Looked up at each use, so a changed theme shows at the next image update without reloading the
// dialog.
std::string imageDir() {
    return silverTheme ? "share/silver_images/live/" : "share/images/live/";
}

// Widgets may be null here, because init stops at the first one it can't find. The false argument
// leaves the repaint to the caller, who changes several widgets and then refreshes the window
// once.
void setVisible(MMSWidget* w, bool on) {
    if (w) w->setVisible(on, false);
}
void setSelected(MMSWidget* w, bool on) {
    if (w) w->setSelected(on, false);
}
// The right and lower edges don't belong to the widget: with x 100 and width 50 it takes 100 to
// 149, so two buttons side by side never both claim a touch.
bool contains(MMSWidget* w, int x, int y) {
    if (!w) return false;
    MMSFBRectangle r = w->getGeometry();
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}
// Brackets a change of several widgets or windows so that the half-built screen isn't shown. Each
// refreshOff here is followed by refreshOn on the same path; a return put between them would leave
// the LCD's refresh disabled.
void refreshOff() {
    setLcdRefreshEnable(false);
}
void refreshOn() {
    setLcdRefreshEnable(true);
}

}  // namespace

LiveCtrl::LiveCtrl() : ScreenCtrl("LiveCtrl", "live.xml", RECORDER_NOTICES, false) {
    liveCtrl = this;
    liveQueue = std::make_unique<QueueingLiveThread>(60);
    liveQueue->signal.connect(sigc::mem_fun(*this, &LiveCtrl::onQueuingCallback));
    liveQueue->start();
    setModeEvent();
    setRecorderEvent();
    window = nullptr;
    // 10 is neither of the LED states onRefreshTimer compares with (0 and 4), so the first tick
    // posts code 8 and sets the LEDs afresh.
    recState = ledState = 10;
    refreshTimer = new MMSTimer(false);
    refreshTimer->timeOut.connect(sigc::mem_fun(*this, &LiveCtrl::onRefreshTimer));
    menuCtrl = new MenuMainCtrl();
    menuCtrl->closedSignal.connect(sigc::mem_fun(*this, &LiveCtrl::onMenuClosed));
    loadingCurrentWindows();
    timeoutStage = 1;
    // Connected only here, so popupCtrl has to exist before this screen is built; otherwise the
    // answer to the parking events popup doesn't reach it.
    if (popupCtrl)
        popupCtrl->eventCountSignal.connect(sigc::mem_fun(*this, &LiveCtrl::onEventPopupResult));
    // Used at both ends of a parking: events this soon after parking aren't noted, and events this
    // recent when driving resumes aren't counted.
    eventGuardSeconds = 120;
    eventPopupShown = 0;
}

LiveCtrl::~LiveCtrl() {
    // The queue's codes use the timer and the menu, so the queue is stopped before either is
    // deleted.
    liveQueue->stop();
    refreshTimer->stop();
    delete refreshTimer;
    delete menuCtrl;
    if (liveCtrl == this) liveCtrl = nullptr;
}

void LiveCtrl::connectModeSignal() {
    // Does nothing while modeCtrl is null, so it has to be called after that object exists, and
    // only once: a second call would connect the handler twice.
    if (modeCtrl)
        modeCtrl->rearCameraSignal.connect(sigc::mem_fun(*this, &LiveCtrl::onRearCameraChanged));
}

// ---- loading -------------------------------------------------------------------------------

bool LiveCtrl::loadingCurrentWindows() {
    // A loaded dialog is kept, so the widget pointers stay valid; a second call changes nothing
    // and returns false.
    if (window) {
        UI_LOG(name.c_str(), "Already Loading");
        return false;
    }
    if (!loadDialog()) UI_LOG(name.c_str(), "%s loadDialog() Error", name.c_str());
    bool ok = init();
    // Without its widgets the screen still answers the recorder and keeps the worker, so the
    // recorder's mode changes end; the touches then only wake the screen.
    if (!ok) UI_LOG(name.c_str(), "%s init() Error", name.c_str());
    setModeEvent();
    setInputEvent();
    setRecorderEvent();
    return ok;
}

bool LiveCtrl::init() {
    if (!window) return false;
    // The old connection is dropped first, or a repeated init would handle each touch twice.
    // Connecting before the widget search keeps touches arriving even when a widget is missing.
    inputConnection.disconnect();
    inputConnection =
        window->onBeforeHandleInput.connect(sigc::mem_fun(*this, &LiveCtrl::onBeforeHandleInput));
    struct Find {
        const char* name;
        MMSWidget** widget;
    } const widgets[] = {{"rec", &rec},
                         {"menu", &menu},
                         {"mic", &mic},
                         {"cvbs", &cvbs},
                         {"rec_icon", &recIcon},
                         {"tavrel_icon", &tavrelIcon},
                         {"live_gps_top", &liveGpsTop},
                         {"live_window_bg", &liveWindowBg}};
    // The pointer is stored before it is tested, so a widget that isn't found leaves its member
    // null and ends init.
    for (const Find& f : widgets)
        if (!(*f.widget = window->findWidget(f.name))) return false;
    struct FindLabel {
        const char* name;
        MMSLabelWidget** label;
    } const labels[] = {{"ampm", &ampm},
                        {"live_time", &liveTime},
                        {"live_date", &liveDate},
                        {"gps_speed", &gpsSpeed}};
    // A widget of the right name that isn't a label fails the cast and counts as missing.
    for (const FindLabel& f : labels)
        if (!(*f.label = dynamic_cast<MMSLabelWidget*>(window->findWidget(f.name)))) return false;
    updateClock();
    setClockView(false);
    showButtons(true);
    updateInfoLabel();
    liveWindowBg->setSelImage(kLogo, true, false);
    getSysInfo();
    return true;
}

void LiveCtrl::getSysInfo() {
    int boot = getSysInfoRecord()->lcd_boot;
    // Setting 4 starts in mode 2; other values are taken as they are, so 3 starts in the clock
    // view. A value outside 0 to 3 gets layout 2 in applyDisplayMode.
    displayMode = boot == 4 ? 2 : boot;
}

// ---- show ----------------------------------------------------------------------------------

void LiveCtrl::show(bool open) {
    // Held for the whole change, including the waits for the window, so two opens or closes can't
    // interleave. Opening a screen that is already shown only resets the flags.
    uiMutex.lock();
    if (open) {
        // Ends the touch block that code 2 starts when it opens the menu.
        menuOpening = 0;
        if (window && !window->isShown()) {
            setRecorderEvent();
            updateMicImages();
            recButtonState = 0;
            updateRecImages(false);
            // Until the first start is done there is no picture to show, so the logo covers the
            // window.
            if (liveStartPending)
                selectLogo();
            else
                applyDisplayMode();
            window->show();
            window->waitUntilShown();
            restartDisplayTimer();
        }
        liveVisible = 1;
    } else {
        refreshTimer->stop();
        // Back to the value that matches no LED state, so the first tick after reopening sets the
        // LEDs again.
        recState = ledState = 10;
        if (window && window->isShown()) {
            window->hide();
            window->waitUntilHidden();
            // Only a real hide rewinds the time-outs. Stage 0 then brings the recorder and the
            // live screen back when the user leaves another screen idle.
            timeoutStage = 0;
        }
        liveVisible = 0;
    }
    // Cleared on both paths, even if the window was already in the wanted state, so that a mode
    // change can't stay marked as busy.
    modeChangeBusy = 0;
    uiMutex.unlock();
    lcdRefresh();
}

// ---- touch ---------------------------------------------------------------------------------

bool LiveCtrl::popupOpen() const {
    return popupCtrl && popupCtrl->isOpened();
}

bool LiveCtrl::onBeforeHandleInput(MMSWindow*, MMSInputEvent* event) {
    const bool press = event->type == MMSINPUTEVENTTYPE_BUTTONPRESS;
    const bool release = event->type == MMSINPUTEVENTTYPE_BUTTONRELEASE;
    // The tests below run in a fixed order: menu opening, LCD off for heat, parked, start pending
    // or popup open, then the buttons. The first that matches ends the touch, so the later steps
    // can rely on the earlier states not holding.
    if (!press && !release) return true;
    if (menuOpening) return false;
    if (lcdHeatOff == 1) {
        // The press is ignored so that one touch gives one reaction, on its release. It puts the
        // backlight out again if something lit it and sounds the warning unless audio is playing.
        if (!release) return true;
        if (backlightOn == 1) {
            setBacklight(0);
            stopDisplayTimer();
        }
        if (!audioPlayCtrl || !audioPlayCtrl->isPlaying()) {
            UI_LOG(name.c_str(), "HOT TEMP");
            playThemeSound("sound/011.pcm");
        }
        return true;
    }
    // While parked a touch only asks for the parking popup; debugParkingSet lets the buttons work
    // for tests.
    if (accState == 0 && !debugSwitches.debugParkingSet) {
        if (!popupOpen()) postCode(19);
        return true;
    }
    if (liveStartPending || popupOpen()) return true;
    const int x = event->posx, y = event->posy;
    if (press) {
        pressButtons(x, y);
        lcdRefresh();
        return true;
    }
    // Called before the backlight is looked at, so the pressed look is cleared even when the touch
    // does no more than wake the screen.
    MMSWidget* hit = releaseButtons(x, y);
    if (backlightOn == 0) {
        // The touch only wakes the screen.
        if (buttonHideCountdown == -1) showButtons(true);
        setBacklight(1);
    } else if (buttonHideCountdown == -1) {
        // With the buttons hidden a touch brings them back and isn't also taken as a tap on the
        // picture, which would change the display mode.
        showButtons(true);
    } else if (hit) {
        postCode(hit == rec ? 1 : hit == menu ? 2 : hit == mic ? 3 : 4);
    } else if (!contains(rec, x, y) && !contains(menu, x, y) && !contains(mic, x, y) &&
               !(cvbs && cvbs->isVisible() && contains(cvbs, x, y))) {
        // Reached only by a release outside the buttons. One on a button that gave no hit, such as
        // rec during an event, must not change the display mode.
        postCode(11);
    }
    if (window) window->refresh();
    lcdRefresh();
    restartDisplayTimer();
    return true;
}

void LiveCtrl::pressButtons(int x, int y) {
    // releaseButtons accepts only buttons marked as pressed here, so a touch that begins while the
    // worker is busy has no effect on release either.
    if (liveStartPending == 1 || isWorkerBusy()) return;
    for (MMSWidget* b : {rec, menu, mic, cvbs}) {
        if (!b || !b->isVisible()) continue;
        // After a manual event the button stays locked until recButtonState returns to 0.
        if (b == rec && recButtonState == 1) continue;
        if (contains(b, x, y)) b->setPressed(true);
    }
}

MMSWidget* LiveCtrl::releaseButtons(int x, int y) {
    MMSWidget* found = nullptr;
    for (MMSWidget* b : {rec, menu, mic, cvbs}) {
        if (!b || !b->isVisible() || !b->isPressed() || !contains(b, x, y)) continue;
        // Tested again on release, because a notice from the recorder may have started an event
        // (4) or motion recording (2) since the press.
        if (b == rec && (recButtonState == 1 || recState == 4 || recState == 2)) continue;
        found = b;
    }
    if (found) {
        pressedWidget = found;
        playClick(false);
    }
    // Clears all four, including a button the finger slid off, which would otherwise stay drawn as
    // pressed and accept a later release.
    for (MMSWidget* b : {rec, menu, mic, cvbs})
        if (b) b->setPressed(false);
    return found;
}

// ---- the worker ----------------------------------------------------------------------------

void LiveCtrl::postCode(int code) {
    liveQueue->pushEvent(code);
}

void LiveCtrl::onQueuingCallback(int code) {
    // While the LCD is off for heat only the heat codes and the return are taken.
    if (lcdHeatOff == 1 && code != 15 && code != 16 && code != 17) return;
    handleCode(code);
}

void LiveCtrl::handleCode(int code) {
    const SysInfo* set = getSysInfoRecord();
    // Cases that break share the window refresh at the end. Codes 15, 16 and 17 return instead and
    // have to bring the LCD up to date themselves.
    switch (code) {
        case 17:
            // Coming back from another screen: the mode screens are closed before the live one
            // opens. If it is already visible, only its look is redone below.
            if (liveVisible == 0) {
                stopDisplayTimer();
                closeModeCtrls();
                show(true);
                displayTimeOut();
                return;
            }
            refreshOff();
            // A popup that is on the screen is closed instead of redrawing beneath it, but not
            // while a mode event is pending, since that popup may belong to the change in
            // progress.
            if (liveStartPending == 1 || !(popupCtrl && popupCtrl->isShown())) {
                updateMicImages();
                recButtonState = 0;
                updateRecImages(false);
                applyDisplayMode();
            } else if (!(modeCtrl && modeCtrl->isModeEventPending())) {
                closePopupAndWait(name.c_str());
            }
            refreshOn();
            lcdRefresh();
            return;
        case 15:
            // Buttons and clock go first, so the heat popup stands alone. The backlight goes out
            // only after the popup is gone, and the display timer is stopped because a later
            // time-out could light the screen again through applyLcdOffSetting.
            queueThemeSound("sound/014.pcm");
            showButtons(false);
            setClockView(false);
            lcdRefresh();
            if (popupCtrl) popupCtrl->popup_lcd_off(3);
            waitPopupGone(name.c_str());
            setBacklight(1);
            if (popupCtrl) popupCtrl->show(false);
            if (audioPlayCtrl) audioPlayCtrl->setVolume(set->speaker);
            setBacklight(0);
            stopDisplayTimer();
            return;
        case 16:
            // The heat is over. While driving, the lcd_off setting decides about the backlight;
            // while parked the screen stays dark.
            applyDisplayMode();
            if (recordMode == 1) {
                showButtons(true);
                applyLcdOffSetting();
            } else {
                showButtons(false);
                setBacklight(0);
            }
            lcdRefresh();
            return;
        case 1:
            if (recButtonState == 0) {
                // Set without waiting for the recorder's notice, so the next tick already wants
                // the event LEDs and releaseButtons refuses a second tap.
                recState = 4;
                playSound("sound/event.pcm");
                send(MSG_UI_MANUAL_EVENT, 0);
                recButtonState = 1;
                updateRecImages(true);
            } else {
                playSound("sound/002.pcm");
            }
            break;
        case 2:
            // Blocks touches on this screen until show(true), normally after the menu has closed.
            // The menu opens before the live window hides, so there is no moment without a screen,
            // and the recorder is stopped only after that.
            menuOpening = 1;
            if (popupCtrl) popupCtrl->popup_stop_drive(35);
            refreshOff();
            menuCtrl->show(true);
            show(false);
            refreshOn();
            lcdRefresh();
            if (modeCtrl) modeCtrl->postModeEvent(MODE_STOP);
            waitPopupGone(name.c_str());
            break;
        case 3: {
            SysInfo* rw = getSysInfoRecord();
            // Flips between 0 and 1. Picture, LED and microphone follow first, then the whole
            // record is written so the choice outlasts a restart.
            rw->micMute = 1 - rw->micMute;
            updateMicImages();
            setAudioLed(rw->micMute);
            setMicMute(rw->micMute);
            writeSysInfo(SYSINFO_PATH, rw);
            break;
        }
        case 4:
            // TV-out is switched only while recording. With it on, the LCD changes to the clock
            // view; with it off, the picture returns.
            if (!recordingActive) break;
            tvOutActive = 1 - tvOutActive;
            send(MSG_UI_SET_TVOUT, tvOutActive);
            setClockView(tvOutActive != 0);
            if (popupCtrl) popupCtrl->showloadingWindow(5);
            break;
        case 5:
            if (popupCtrl) popupCtrl->popup_stop_drive(8);
            // Touch stays off until the popup is gone, so nothing can be tapped while the windows
            // change. browseFrom and browseTo were set by onEventPopupResult before it posted this
            // code.
            setTouchEnable(false);
            refreshOff();
            menuCtrl->openEvtBrowser(browseFrom, browseTo);
            show(false);
            send(MSG_UI_SET_COLORKEY, 1);
            alpha(0);
            refreshOn();
            lcdRefresh();
            if (modeCtrl) modeCtrl->postModeEvent(MODE_STOP);
            waitPopupGone(name.c_str());
            setTouchEnable(true);
            break;
        case 6:
            show(true);
            break;
        case 7:
            periodicRefresh();
            break;
        case 8:
            // ledState records what the LEDs now show. Without it onRefreshTimer would post 8 at
            // each tick and never 7, and the clock and the icon would stand still.
            if (recState == 4 || recState == 2) {
                ledState = 4;
                ledsEvent(true);
                updateRecImages(true);
            } else {
                ledState = 0;
                ledsNormal(!menuOpening);
                recButtonState = 0;
                updateRecImages(false);
            }
            break;
        case 9:
            // The question about parking events must stay in front, so the booting popup is left
            // out while eventPopupShown is set.
            if (!eventPopupShown) {
                if (popupOpen()) {
                    closePopupAndWait(name.c_str());
                    setBacklight(1);
                }
                if (popupCtrl) popupCtrl->popup_booting(2);
                waitPopupGone(name.c_str());
            }
            refreshOff();
            clearBootLogo();
            liveStartPending = 0;
            recButtonState = 0;
            updateRecImages(false);
            applyDisplayMode();
            showButtons(true);
            refreshOn();
            lcdRefresh();
            rearCameraCheck();
            ledsNormal(true);
            break;
        case 10:
            clearBootLogo();
            recButtonState = 0;
            updateRecImages(false);
            // enterParkingMode has set recordMode to 2 before posting this code, so the call hides
            // the icon instead of blinking it.
            blinkRecIcon();
            applyDisplayMode();
            showButtons(false);
            if (accState == 0) {
                liveStartPending = 0;
                playThemeSound("sound/005.pcm");
                setBacklight(0);
            }
            rearCameraCheck();
            ledsNormal(true);
            break;
        case 11:
            nextDisplayMode();
            applyDisplayMode();
            break;
        case 12:
            displayMode = 3;
            applyDisplayMode();
            break;
        case 14:
            showButtons(true);
            // With naviDetected set, applyNaviDetect itself switches TV-out and the clock view, so
            // only its loss needs the mode applied here.
            if (!naviDetected) applyDisplayMode();
            break;
        case 19:
            // Asked again because a popup may have opened between the touch and the handling of
            // its code.
            if (!popupOpen()) {
                if (popupCtrl) popupCtrl->popup_parking(3);
                waitPopupGone(name.c_str());
            }
            break;
        default:
            break;
    }
    if (window) window->refresh();
    // Over the repainted window, which would wipe it.
    if (code == 7 && debugSwitches.debugLDWS) drawLaneOverlay();
    lcdRefresh();
}

// ---- timers --------------------------------------------------------------------------------

void LiveCtrl::onRefreshTimer() {
    // No ticks are passed on while the ignition state is 0, recording is stopped, the window is
    // hidden or the LCD is off for heat, so the queue doesn't fill with pointless refreshes.
    if (!accState || !recordingActive || !window || !window->isShown() || lcdHeatOff != 0) return;
    if (recordMode == 2 && accState == 1) return;
    if (popupOpen()) return;
    // Event (4) and motion (2) want LED state 4, anything else 0. When an event ends, recState 5
    // wants 0 while ledState is still 4, so this tick posts 8; the next finds 0 and posts 7.
    const int wanted = recState == 4 || recState == 2 ? 4 : 0;
    postCode(ledState == wanted ? 7 : 8);
}

void LiveCtrl::periodicRefresh() {
    if (!window || !window->isShown() || popupOpen()) return;
    if (displayMode == 3) updateClock();
    blinkRecIcon();
    // Started at 5, the countdown reaches 0 after five ticks and the sixth hides the buttons. 10
    // is never counted down, so the buttons stay; -1 means they are already hidden.
    if (buttonHideCountdown == 0) {
        showButtons(false);
    } else if (buttonHideCountdown > 0 && buttonHideCountdown != 10) {
        buttonHideCountdown--;
    }
    updateInfoLabel();
}

void LiveCtrl::blinkRecIcon() {
    if (!recIcon) return;
    if (recordMode != 1) {
        recIcon->setVisible(false, false);
        return;
    }
    // Toggled once per tick, so the icon is on for about a second and off for about a second.
    recIcon->setVisible(!recIcon->isVisible(), false);
}

// ---- the look ------------------------------------------------------------------------------

void LiveCtrl::updateClock() {
    // init stops at the first missing widget: the labels after it stay unset.
    if (!ampm || !liveTime || !liveDate) return;
    time_t now = uiEnv().wall_clock();
    struct tm t;
    localtime_r(&now, &t);
    char buf[64];
    strftime(buf, sizeof buf, "%p", &t);
    ampm->setText(buf, false);
    strftime(buf, sizeof buf, "%I:%M", &t);
    liveTime->setText(buf, false);
    strftime(buf, sizeof buf, "%Y/%m/%d %a", &t);
    // Makes the weekday upper case, Tue to TUE. The cast is needed because toupper is undefined
    // for negative char values, which a localized name may contain.
    for (char* c = buf; *c; c++) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
    liveDate->setText(buf, false);
}

void LiveCtrl::setClockView(bool on) {
    if (!liveWindowBg) return;
    // Parking and heat come before the on argument, so a caller that asks for the picture still
    // gets the covered screen.
    if (recordMode == 2 || lcdHeatOff) {
        // Parking and heat: the opaque background over a picture nobody watches.
        liveWindowBg->setSelected(true, false);
        send(MSG_UI_SET_COLORKEY, 1);
        alpha(0);
        for (MMSWidget* w : {(MMSWidget*)ampm, (MMSWidget*)liveTime, (MMSWidget*)liveDate})
            setVisible(w, false);
        setSelected(tavrelIcon, false);
        setVisible(tavrelIcon, false);
    } else if (!recordingActive && !liveStartPending) {
        UI_LOG(name.c_str(), "BLACK");
        return;
    } else if (on) {
        updateClock();
        liveWindowBg->setSelected(true, false);
        for (MMSWidget* w : {(MMSWidget*)ampm, (MMSWidget*)liveTime, (MMSWidget*)liveDate})
            setVisible(w, true);
        setSelected(tavrelIcon, gpsConnected != 0);
        setVisible(tavrelIcon, true);
        // The clock is painted and put on the LCD before the commands that cover the picture, so
        // the change doesn't pass through an empty screen. They are sent only while recording.
        if (window) window->refresh();
        lcdRefresh();
        if (recordingActive) {
            send(MSG_UI_SET_COLORKEY, 1);
            alpha(0);
        }
    } else {
        // The reverse of the clock view: the window's background is cleared first, then colour key
        // 0 and alpha 1 let the picture through.
        liveWindowBg->setSelected(false, false);
        for (MMSWidget* w : {(MMSWidget*)ampm, (MMSWidget*)liveTime, (MMSWidget*)liveDate})
            setVisible(w, false);
        setSelected(tavrelIcon, gpsConnected != 0);
        setVisible(tavrelIcon, false);
        if (window) window->refresh();
        lcdRefresh();
        if (recordingActive) {
            send(MSG_UI_SET_COLORKEY, 0);
            alpha(1);
        }
    }
}

void LiveCtrl::showButtons(bool show) {
    // A menu_hide of 0 lets the buttons hide after a few ticks; another value keeps them up until
    // something hides them. Each call restarts the count.
    buttonHideCountdown = show ? (getSysInfoRecord()->menu_hide == 0 ? 5 : 10) : -1;
    setVisible(rec, show);
    setVisible(menu, show);
    setVisible(mic, show);
    setVisible(cvbs, show && naviDetected);
}

void LiveCtrl::updateInfoLabel() {
    if (!gpsSpeed) return;
    char buf[32];
    if (gpsConnected) {
        // Sound and popup come once per fix. Parking sets the flag to keep them quiet, and the
        // return to driving clears it.
        if (!gpsFixAnnounced) {
            queueThemeSound("sound/006.pcm");
            closePopupAndWait(name.c_str());
            if (popupCtrl) popupCtrl->popup_gps_conn(3);
            gpsFixAnnounced = 1;
        }
        snprintf(buf, sizeof buf, "%3d", recorderSpeed.load());
        gpsSpeed->setText(buf, false);
        setVisible(liveGpsTop, true);
        setVisible(gpsSpeed, true);
        setSelected(tavrelIcon, true);
    } else if (debugSwitches.debugVoltage || debugSwitches.debugTemperature) {
        // If both debug switches are on, the voltage is shown.
        snprintf(buf, sizeof buf, debugSwitches.debugVoltage ? "%2.1fV" : "%2.1f",
                 debugSwitches.debugVoltage ? shownVoltage.load() : boardTemperature.load());
        gpsSpeed->setText(buf, false);
        setVisible(gpsSpeed, true);
        setSelected(tavrelIcon, true);
    } else if (debugSwitches.debugDumpCount != 0) {
        snprintf(buf, sizeof buf, "%2d", debugSwitches.debugDumpCount.load());
        gpsSpeed->setText(buf, false);
        setVisible(gpsSpeed, true);
        setSelected(tavrelIcon, true);
        setVisible(liveGpsTop, false);
    } else {
        setVisible(liveGpsTop, false);
        if (tavrelIcon && tavrelIcon->isVisible()) {
            setVisible(gpsSpeed, false);
            setSelected(tavrelIcon, false);
        }
    }
}

void LiveCtrl::updateRecImages(bool on) {
    // The button's picture follows recButtonState, so callers set that first; the argument changes
    // only the small icon.
    if (rec) setIndexedButtonImages(rec, recButtonState, imageDir() + "btn_bbx_ready_rec");
    if (recIcon)
        recIcon->setImage(on ? "share/images/live/rec_on.png" : "share/images/live/rec.png", true,
                          false);
}

void LiveCtrl::updateMicImages() {
    const int muted = getSysInfoRecord()->micMute;
    if (mic) setIndexedButtonImages(mic, muted, imageDir() + "btn_bbx_mic");
    // Set along with the picture, so that opening the screen also brings the LED in line with the
    // stored setting.
    setAudioLed(muted);
}

void LiveCtrl::clearBootLogo() {
    if (!liveWindowBg) return;
    liveWindowBg->setSelImage("", false, false);
    if (MMSImageManager* im = window->getImageManager()) {
        im->releaseImage(kLogo);
        im->releaseImage(kLogo);
    }
}

void LiveCtrl::selectLogo() {
    if (!liveWindowBg) return;
    // The image is set again because clearBootLogo may have taken it out since.
    liveWindowBg->setSelImage(kLogo, true, false);
    liveWindowBg->setSelected(true, false);
}

void LiveCtrl::applyDisplayMode() {
    // Indexed by displayMode: mode 1 gives layout 3 and mode 2 gives layout 0. Without the rear
    // camera, or with a mode out of range, the layout is 2.
    static const int layouts[4] = {2, 3, 0, 2};
    int layout = 2;
    if (rearLedActive) layout = displayMode >= 0 && displayMode <= 3 ? layouts[displayMode] : 2;
    // naviDetected overrides the user's choice: layout 0 is sent, TV-out goes on and the mode ends
    // as 3, so the LCD shows the clock.
    if (naviDetected == 1) {
        displayMode = 2;
        layout = 0;
    }
    // Not sent while recording is stopped. The mode is kept, and code 17 sends its layout once the
    // recorder reports ready.
    if (recordingActive) send(MSG_UI_SET_DISPLAY_MODE, layout);
    if (naviDetected == 1) {
        tvOutActive = 1;
        displayMode = 3;
        send(MSG_UI_SET_TVOUT, 1);
    }
    setClockView(displayMode == 3);
}

void LiveCtrl::nextDisplayMode() {
    // With the rear camera the modes go 0, 1, 2, 3 and back to 0, and a value out of range goes to
    // 1. Without it a tap switches between the clock (3) and mode 0.
    if (rearLedActive)
        displayMode = displayMode >= 0 && displayMode < 3 ? displayMode + 1
                      : displayMode == 3                  ? 0
                                                          : 1;
    else
        displayMode = displayMode == 3 ? 0 : 3;
}

void LiveCtrl::applyLcdOffSetting() {
    // 0 and 1 darken the screen, 2 keeps it lit with the clock, 3 leaves the view as it is. The
    // clock goes through the queue because time-outs call this too.
    switch (getSysInfoRecord()->lcd_off) {
        case 0:
        case 1:
            setBacklight(0);
            break;
        case 2:
            setBacklight(1);
            postCode(12);
            break;
        case 3:
            setBacklight(1);
            break;
    }
}

void LiveCtrl::drawLaneOverlay() {
    lanefind_shm lane;
    if (!window || !lane_record_read(laneRecordShm.load(), &lane)) return;
    MMSFBSurface* s = window->getSurface();
    if (!s) return;
    const int T = ldwsToScreenY(lane.top_line), B = ldwsToScreenY(lane.bottom_line);
    // Limits clearing, drawing and the final flip to the band from the top line to 40 pixels below
    // the bottom line, so the rest of the window stays untouched.
    const MMSFBRegion region{100, T, 700, B + 40};
    s->setClip(region);
    s->clear(86, 87, 87, 255);
    if (lane.status == LANE_STATUS_LEFT || lane.status == LANE_STATUS_RIGHT ||
        lane.status == LANE_STATUS_BOTH) {
        s->setColor(255, 0, 0, 255);
        // Each lane line is drawn four times, 0, 2, 4 and 6 pixels to the right, to make it thick
        // enough to see.
        for (const LaneLine& l : {lane.left, lane.right})
            for (int i = 0; i < 4; i++)
                s->drawLine(ldwsToScreenX(l.top_x) + 2 * i, ldwsToScreenY(l.top_y),
                            ldwsToScreenX(l.bottom_x) + 2 * i, ldwsToScreenY(l.bottom_y));
    }
    s->setColor(0, 255, 0, 255);
    s->fillRectangle(100, T, 600, 2);
    s->fillRectangle(100, B, 600, 2);
    s->setColor(255, 255, 255, 255);
    // The left box begins at its boundary and the right one ends at its own, so both lie on the
    // inner side.
    s->fillRectangle(ldwsToScreenX(lane.left_boundary), B, 50, 40);
    s->fillRectangle(ldwsToScreenX(lane.right_boundary) - 50, B, 50, 40);
    s->flip(region);
}

// ---- recorder notices ----------------------------------------------------------------------

void LiveCtrl::runRecordEvent(std::string status, std::string value) {
    if (status == "initialize") {
        clearBootLogo();
    } else if (status == "ready") {
        UI_LOG(name.c_str(), "READY");
        // Set before the post, because code 17 sends the layout and the picture commands only
        // while recordingActive is set.
        recordingActive = 1;
        postCode(17);
        ledsNormal(true);
    } else if (status == "startcfm") {
        // The rear camera's popup doesn't belong to the start or stop of recording, so these two
        // notices leave it open.
        if (popupCtrl && !popupCtrl->isRcamPopup()) popupCtrl->show(false);
    } else if (status == "stopcfm") {
        if (popupCtrl && !popupCtrl->isRcamPopup()) {
            playThemeSound("sound/007.pcm");
            popupCtrl->show(false);
        }
        recordingActive = 0;
        ledsNormal(false);
    } else if (status == "tvoutcfm") {
        if (popupCtrl) popupCtrl->show(false);
    } else if (status == "drive") {
        enterDrivingMode();
    } else if (status == "parking") {
        enterParkingMode();
    } else if (status == "rec") {
        onRecNotice(value);
    }
}

void LiveCtrl::onRecNotice(const std::string& value) {
    if (value.empty() || value == "norend") return;
    if (value == "nor")
        recState = 0;
    else if (value == "evt")
        recState = 4;
    else if (value == "evtend")
        recState = 5;
    else if (value == "mot")
        recState = 2;
    else if (value == "motend")
        recState = 3;
    if (recState == 4) {
        playSound("sound/event.pcm");
        // Only events are noted for the question on return; motion recordings aren't.
        noteParkingEvent();
    }
    if (recState == 4 || recState == 2)
        ledsEvent(true);
    else if (recState == 5 || recState == 3 || recState == 0)
        ledsNormal(true);
    // A plain "nor" posts nothing: if the LED state still differs, the next timer tick posts code
    // 8.
    if (recState == 5 || recState == 3 || recState == 4 || recState == 2) postCode(8);
}

void LiveCtrl::enterDrivingMode() {
    if (accHigh == 1) {
        accHigh = 0;
        // If there are events to ask about, the GPS power and its announcement wait for the answer
        // in onEventPopupResult, so the GPS popup can't push the question away.
        if (!getParkingEventFiles()) {
            gpsFixAnnounced = 0;
            if (isGpsDetected()) setGpsPower(1);
        }
    }
    // Set before anything is drawn, since setClockView keeps the picture covered while this is 2.
    recordMode = 1;
    setBacklight(1);
    restartDisplayTimer();
    // The first start builds the screen right here and closes the popup only after the repaint, so
    // the finished screen appears from under it. A later return from parking goes through code 9.
    if (liveStartPending) {
        refreshOff();
        clearBootLogo();
        playThemeSound("sound/004.pcm");
        liveStartPending = 0;
        recButtonState = 0;
        rearCameraCheck();
        applyDisplayMode();
        updateRecImages(false);
        showButtons(true);
        if (window) window->refresh();
        closePopupAndWait(name.c_str());
        refreshOn();
        lcdRefresh();
    } else {
        playThemeSound("sound/041.pcm");
        playThemeSound("sound/042.pcm");
        postCode(9);
    }
    send(MSG_UI_SWITCH_NOR_CFM, 0);
    refreshTimer->start(1000);
}

void LiveCtrl::enterParkingMode() {
    // Stopped first, so no tick repaints the live look during the change; enterDrivingMode starts
    // it again.
    refreshTimer->stop();
    refreshOff();
    if (liveStartPending) {
        liveStartPending = 0;
        recButtonState = 0;
        closePopupAndWait(name.c_str());
    }
    refreshOn();
    recordMode = 2;
    gpsFixAnnounced = 1;
    if (isGpsDetected()) setGpsPower(0);
    stopDisplayTimer();
    timeoutStage = 2;
    send(MSG_UI_SWITCH_PARK_CFM, 0);
    resetParkingEvents();
    // Posted last, because code 10 reads the recordMode set above.
    postCode(10);
}

void LiveCtrl::rearCameraCheck() {
    // Watches for the opposite of the present state: a camera that is there for its removal, a
    // missing one for its arrival.
    if (rearLedActive) {
        UI_LOG(name.c_str(), "Enable PlugOut Check");
        setRearCameraPlugOutCheck(1);
    } else {
        UI_LOG(name.c_str(), "Enable PlugIn Check");
        setRearCameraPluginCheck(1);
    }
}

void LiveCtrl::ledsNormal(bool on) {
    setFrontLedNormal(on);
    setRearLedNormal(on);
}

void LiveCtrl::ledsEvent(bool on) {
    setFrontLedEvent(on);
    setRearLedEvent(on);
}

// ---- parking events ------------------------------------------------------------------------

void LiveCtrl::resetParkingEvents() {
    parkingStart = uiEnv().wall_clock();
    // Also called once the popup is answered, so one parking's events aren't offered twice.
    eventTimes.clear();
    eventWindowFrom = eventWindowTo = 0;
    eventPopupShown = 0;
}

void LiveCtrl::noteParkingEvent() {
    if (accState == 1) return;
    time_t now = uiEnv().wall_clock();
    // Events of the first two minutes are the car settling when it is parked.
    if (now - parkingStart > eventGuardSeconds) eventTimes.push_back(now);
}

bool LiveCtrl::getParkingEventFiles() {
    time_t now = uiEnv().wall_clock();
    int count = 0;
    time_t last = 0;
    for (size_t i = 0; i < eventTimes.size(); i++) {
        double age = difftime(now, eventTimes[i]);
        UI_LOG(name.c_str(), "EVT[%d] Second = %f(%d)", (int)i, age, eventGuardSeconds);
        // Recent events are most likely the driver getting in. Parked at 0 with events at 130, 400
        // and 900 seconds and driving at 1000, the ages are 870, 600 and 100: two count, and the
        // window runs from 120 to 400.
        if (age > eventGuardSeconds) {
            count++;
            last = eventTimes[i];
        }
    }
    UI_LOG(name.c_str(), "EVT FILES = %d", count);
    if (count == 0) return false;
    // Starts ten seconds early so that a recording begun shortly before the first event falls
    // within the range.
    eventWindowFrom = eventTimes.front() - 10;
    eventWindowTo = last;
    queueThemeSound("sound/013.pcm");
    closePopupAndWait(name.c_str());
    // Has to be set before enterDrivingMode posts code 9, which reads it to leave out the booting
    // popup.
    eventPopupShown = 1;
    if (popupCtrl) popupCtrl->show_event_Window(15, count);
    alpha(0);
    return true;
}

void LiveCtrl::onEventPopupResult(bool yes) {
    if (yes) {
        // Copied because resetParkingEvents below zeroes the window, while code 5 may run only
        // after that.
        browseFrom = eventWindowFrom;
        browseTo = eventWindowTo;
        postCode(5);
    } else {
        alpha(1);
        // The clock view needs its cover back after alpha 1 has uncovered the picture.
        if (displayMode == 3) setClockView(true);
    }
    gpsFixAnnounced = 0;
    if (isGpsDetected()) setGpsPower(1);
    resetParkingEvents();
}

void LiveCtrl::onMenuClosed() {
    postCode(6);
}

// ---- time-outs -----------------------------------------------------------------------------

void LiveCtrl::runTimeOutEvent() {
    // After another screen was left idle, stage 0 restarts the recorder or returns to the live
    // screen, stage 1 makes sure the live screen is up and restarts the timer, and stage 2 applies
    // the screen-off setting. show(false) rewinds to 0, parking jumps to 2.
    switch (timeoutStage) {
        case 0:
            UI_LOG(name.c_str(), "TIMEOUT_STAGE_ZERO");
            if (!recordingActive) {
                if (modeCtrl) modeCtrl->postModeEvent(MODE_START);
                if (popupCtrl) popupCtrl->popup_start_drive(10);
            } else {
                postCode(17);
            }
            stopDisplayTimer();
            timeoutStage = 1;
            modeChangeBusy = 0;
            break;
        case 1:
            UI_LOG(name.c_str(), "TIMEOUT_STAGE_ONE");
            timeoutStage = 2;
            restartDisplayTimer();
            if (!liveVisible) postCode(6);
            break;
        case 2:
            UI_LOG(name.c_str(), "TIMEOUT_STAGE_TWO");
            if (debugIntegrate) {
                postCode(2);
                restartDisplayTimer();
            } else {
                stopDisplayTimer();
                // Only while driving: when parked, settings 2 and 3 would light a screen that
                // should stay dark.
                if (recordMode == 1) applyLcdOffSetting();
            }
            break;
    }
}

// ---- calls from other threads --------------------------------------------------------------

void LiveCtrl::setTempLcdOff(bool off) {
    // Touches and ticks are held off while the change is queued. The timer can restart even when
    // the LCD goes off, since onRefreshTimer does nothing while lcdHeatOff is set.
    setTouchEnable(false);
    refreshTimer->stop();
    uiEnv().sleep_ms(250);
    postCode(off ? 15 : 16);
    refreshTimer->start(1000);
    setTouchEnable(true);
}

void LiveCtrl::applyNaviDetect() {
    if (recordMode == 1) postCode(14);
    // TV-out follows the detection both ways: when it comes, the clock covers the LCD; when it
    // goes, mode 2 and the picture return.
    tvOutActive = naviDetected.load();
    send(MSG_UI_SET_TVOUT, tvOutActive);
    if (tvOutActive) {
        setClockView(true);
    } else {
        displayMode = 2;
        setClockView(false);
    }
}

void LiveCtrl::onRearCameraChanged(bool plugged) {
    if (!plugged) send(MSG_UI_SET_DISPLAY_MODE, 2);
    // In the clock view the picture is already covered. Otherwise the logo hides it while the
    // camera layout changes, until setClockView uncovers it again.
    if (displayMode != 3) {
        refreshOff();
        setVisible(recIcon, false);
        selectLogo();
        refreshOn();
        lcdRefresh();
    }
    send(MSG_UI_SET_COLORKEY, 1);
    alpha(0);
    restartDisplayTimer();
}

void LiveCtrl::send(int code, int value) {
    // Each command in the log: a scenario's commands can be laid beside the UI peer's.
    UI_LOG(name.c_str(), "send %d %d", code, value);
    // Without the message queue the command is logged and dropped.
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, code, value);
}

void LiveCtrl::alpha(int value) {
    // Callers pass 0 to cover the picture and 1 to let it show.
    if (systemMsgQ) systemMsgQ->sendAlpha(static_cast<uint8_t>(value), alphaCache);
}
