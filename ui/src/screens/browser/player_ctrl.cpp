#include "screens/browser/player_ctrl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/device_utils.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "msg_codes.h"
#include "msgq.h"
#include "screens/browser/browser_links.h"
#include "screens/browser/recording_name.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

const char* const kButtonNames[6] = {"btn_back", "btn_rewind", "btn_play",
                                     "btn_wind", "btn_keep",   "btn_toggle"};
enum { BACK, REWIND, PLAY, WIND, KEEP, TOGGLE };

void sendAlpha(uint8_t value) {
    if (systemMsgQ) systemMsgQ->sendAlpha(value, alphaCache);
}

void closeLayer() {
    if (popupCtrl) popupCtrl->show(false);
}

// The popup layer as the keep decision asks its questions.
class PopupKeepUi : public KeepUi {
  public:
    explicit PopupKeepUi(PopupCtrl* p) : popups(p) {}
    void closeLayer() override {
        if (popups) popups->show(false);
    }
    void showLoading(int seconds) override {
        if (popups) popups->showloadingWindow(seconds);
    }
    Answer askFull(int seconds) override {
        if (!popups || !popups->popup_keep_full(seconds)) return NONE;
        while (popups->isOpened()) {
        }
        if (popups->isYes()) return YES;
        return popups->isNo() ? NO : NONE;
    }
    void showReplace(int seconds) override {
        if (!popups || !popups->popup_keep_replace(seconds)) return;
        while (popups->isOpened()) {
        }
    }

  private:
    PopupCtrl* popups;
};

}  // namespace

PlayerCtrl::PlayerCtrl() {
    name = "PlayerCtrl";
    clearModeEvent();
    clearPlayerEvent();
    clearInputEvent();
    registerController();
    positionTimer = new MMSTimer(false);
    positionTimer->timeOut.connect(sigc::mem_fun(*this, &PlayerCtrl::onPositionTimer));
    loadDialogOneTime();
    initBottomWindow();
}

PlayerCtrl::~PlayerCtrl() {
    bodyConnection.disconnect();
    bottomConnection.disconnect();
    delete positionTimer;
}

bool PlayerCtrl::isActing() {
    return actionPending;
}

bool PlayerCtrl::positionTimerRunning() {
    return positionTimer && positionTimer->isRunning();
}

void PlayerCtrl::initTimer() {
    if (inputTimer) return;
    inputTimer = new MMSTimer(true);
    inputTimerConnection =
        inputTimer->timeOut.connect(sigc::mem_fun(*this, &PlayerCtrl::runHandleInput));
}

void PlayerCtrl::startTimer() {
    if (inputTimer && inputTimer->isRunning()) {
        busy = false;
        pressedWidget = nullptr;  // the release is dropped
        return;
    }
    if (inputTimer && wantsInput()) {
        actionPending = true;  // before the start: a quick action clears it at its end
        inputTimer->start(1);
    }
}

void PlayerCtrl::runTimeOutEvent() {
    UI_LOG(name.c_str(), "Call Error Function");
}

bool PlayerCtrl::loadDialogOneTime() {
    std::string path =
        std::string(silverTheme ? "share/silver_script/" : "share/script/") + "player_bottom.xml";
    try {
        bottomWindow = screenDialogManager.loadChildDialog(path);
    } catch (MMSDialogManagerError& e) {
        UI_LOG(name.c_str(), "player MMSDialogManagerError : %s", e.what());
        bottomWindow = nullptr;
    } catch (...) {
        UI_LOG(name.c_str(), "(%s) loading XML Error", path.c_str());
        bottomWindow = nullptr;
    }
    return bottomWindow != nullptr;
}

bool PlayerCtrl::initBottomWindow() {
    if (!bottomWindow) return false;
    bottomConnection = bottomWindow->onBeforeHandleInput.connect(
        sigc::mem_fun(*this, &PlayerCtrl::bottomWindow_onBeforeHandleInput));
    for (int i = 0; i < 6; i++)
        if (!(buttons[i] = bottomWindow->findWidget(kButtonNames[i]))) return false;
    currTime = dynamic_cast<MMSLabelWidget*>(bottomWindow->findWidget("currtime"));
    if (!currTime) return false;
    allTime = dynamic_cast<MMSLabelWidget*>(bottomWindow->findWidget("alltime"));
    return allTime != nullptr;
}

bool PlayerCtrl::loadingCurrentWindows() {
    barsVisible = true;
    if (topWindow) {
        UI_LOG(name.c_str(), "Already Allocated");
        return false;
    }
    if (!loadDialog()) UI_LOG(name.c_str(), "%s loadDialog() Error", name.c_str());
    bool ok = init();
    if (!ok) UI_LOG(name.c_str(), "%s init() Error", name.c_str());
    busy = false;
    initTimer();
    setPlayerEvent();
    setInputEvent();
    return ok;
}

bool PlayerCtrl::loadDialog() {
    struct {
        const char* file;
        MMSWindow** window;
    } dialogs[] = {{"share/script/player_top.xml", &topWindow},
                   {"share/script/player_body.xml", &bodyWindow},
                   {"share/script/player_progressbar.xml", &progressWindow},
                   {"share/script/player_ball.xml", &ballWindow}};
    for (auto& d : dialogs) {
        try {
            *d.window = screenDialogManager.loadChildDialog(d.file);
            if (!*d.window) return false;
        } catch (MMSDialogManagerError& e) {
            UI_LOG(name.c_str(), "player MMSDialogManagerError : %s", e.what());
        } catch (...) {
            UI_LOG(name.c_str(), "(%s) loading XML Error", d.file);
        }
    }
    return topWindow && bodyWindow && progressWindow && ballWindow;
}

bool PlayerCtrl::init() {
    fileNameLabel =
        topWindow ? dynamic_cast<MMSLabelWidget*>(topWindow->findWidget("filename")) : nullptr;
    if (!fileNameLabel) return false;
    if (bodyWindow)
        bodyConnection = bodyWindow->onBeforeHandleInput.connect(
            sigc::mem_fun(*this, &PlayerCtrl::bodyWindow_onBeforeHandleInput));
    pressedWidget = nullptr;
    return true;
}

void PlayerCtrl::lockWindows() {
    while (windowLock.trylock() != 0) uiEnv().sleep_ms(1);
}

void PlayerCtrl::show(bool open) {
    lockWindows();
    if (open) {
        totalSeconds = 0;
        currentSeconds = 0;
        stopDisplayTimer();
        if (!topWindow) {
            loadingCurrentWindows();
            pushWindows(bodyWindow, topWindow, bottomWindow, progressWindow, ballWindow, true, true,
                        true, true, true);
        }
        for (MMSWindow* w : {topWindow, bottomWindow, progressWindow, ballWindow})
            if (w) w->raiseToTop();
        browserSetPlayerActive(true);
        keep.keepDisabled = false;
    } else {
        if (bodyWindow) {
            positionTimer->stop();
            uiEnv().sleep_ms(50);
            popWindows(true);
            if (!isClosing()) setTouchEnable(false);
            unload();
            if (!isClosing()) setTouchEnable(true);
            restartDisplayTimer();
        }
        keep.keepDisabled = false;
    }
    windowLock.unlock();
}

bool PlayerCtrl::unload() {
    clearPlayerEvent();
    clearInputEvent();
    destroyTimer();
    barsVisible = true;
    releaseImages();
    auto drop = [](MMSWindow*& w) {
        if (!w) return;
        if (w->isShown()) {
            w->hide();
            w->waitUntilHidden();
        }
        delete w;
        w = nullptr;
    };
    if (topWindow) {
        if (topWindow->isShown()) {
            topWindow->hide();
            topWindow->waitUntilHidden();
        }
        for (int i = 0; i < 2; i++) {
            mmsImageManager()->releaseImage("share/images/player", "btn_player_top.png");
            mmsImageManager()->releaseImage("share/images/player", "rec-icon.png");
        }
        drop(topWindow);
        fileNameLabel = nullptr;
    }
    bodyConnection.disconnect();
    drop(bodyWindow);
    drop(progressWindow);
    drop(ballWindow);
    return true;
}

void PlayerCtrl::playFile(const std::string& path) {
    if (!topWindow) return;
    // The message's text field holds 63 characters: a cut path would play another file.
    if (path.size() >= MSGQ_TEXT_SIZE) {
        UI_LOG(name.c_str(), "path too long to play: %s", path.c_str());
        return;
    }
    keep.currentPath = path;
    if (fileNameLabel) fileNameLabel->setText(pathBaseName(path));
    twoChannel = path.find("c2") != std::string::npos;
    if (systemMsgQ) systemMsgQ->sendQ(MSG_TYPE_SYSTEM, MSG_UI_PLAYER_START, path.c_str());
    playing = true;
    updatePlayButton();
    userSkip = 0;
    lcdRefresh();
}

void PlayerCtrl::updatePlayButton() {
    MMSWidget* b = buttons[PLAY];
    if (!b) return;
    std::string dir = silverTheme ? "share/silver_images/player/" : "share/images/player/";
    std::string base = dir + (playing ? "btn_player_pause" : "btn_player_play");
    b->setImage(base + "_n.png");
    b->setSelImage(base + "_n.png");
    b->setImage_p(base + "_p.png");
    b->setSelImage_p(base + "_p.png");
}

void PlayerCtrl::togglePause() {
    send(MSG_UI_PLAYER_PAUSE, 0);
    playing = !playing;
    pressedWidget = buttons[PLAY];
    busy = true;
    startTimer();
}

void PlayerCtrl::setPlaying(bool on) {
    if (playing != on) togglePause();
}

void PlayerCtrl::stopPlayer() {
    clearPlayerEvent();
    // The pauses below must not start the button action: run after the close, it would
    // restart the position queries of a closed player.
    clearInputEvent();
    if (!playing) {
        togglePause();
        uiEnv().sleep_ms(1000);
    }
    sendAlpha(0);
    if (playing) {
        togglePause();
        uiEnv().sleep_ms(1000);
    }
    playing = true;
    updatePlayButton();
    show(false);
}

void PlayerCtrl::hideBars(bool hide) {
    barsVisible = !hide;
    for (MMSWindow* w : {topWindow, bottomWindow, progressWindow, ballWindow}) {
        if (!w) continue;
        if (hide && w->isShown()) {
            w->hide();
            w->waitUntilHidden();
        } else if (!hide && !w->isShown()) {
            w->show();
            w->waitUntilShown();
        }
    }
}

void PlayerCtrl::onPositionTimer() {
    send(MSG_UI_PLAYER_POS, 0);
}

MMSWidget* PlayerCtrl::buttonAt(int x, int y, bool pressedOnly) {
    for (int i = 0; i < 6; i++) {
        if (i == TOGGLE && !twoChannel) break;
        if (inside(buttons[i], x, y) && (!pressedOnly || buttons[i]->isPressed()))
            return buttons[i];
    }
    return nullptr;
}

bool PlayerCtrl::bottomWindow_onBeforeHandleInput(MMSWindow*, MMSInputEvent* event) {
    if (popupOpen()) return false;
    const bool touch = event->type == MMSINPUTEVENTTYPE_BUTTONPRESS ||
                       event->type == MMSINPUTEVENTTYPE_BUTTONRELEASE;
    if (keep.currentPath.find("my") != std::string::npos || keep.keepDisabled) {
        if (touch && inside(buttons[KEEP], event->posx, event->posy)) {
            lcdRefresh();
            buttons[KEEP]->setPressed(false);
            return false;
        }
        if (touch) lcdRefresh();
    }
    if (busy) return true;
    if (event->type == MMSINPUTEVENTTYPE_BUTTONPRESS) {
        for (int i = 0; i < 6; i++) {
            if (i == TOGGLE && !twoChannel) break;
            if (buttons[i]) buttons[i]->setPressed(inside(buttons[i], event->posx, event->posy));
        }
        lcdRefresh();
        return true;
    }
    if (event->type != MMSINPUTEVENTTYPE_BUTTONRELEASE) return true;
    MMSWidget* released = buttonAt(event->posx, event->posy, true);
    if (released) playClick(false);
    // A release over any button of the bar (pressed or not) leaves none pressed.
    if (twoChannel || buttonAt(event->posx, event->posy, false))
        for (int i = 0; i < 6; i++)
            if (buttons[i]) buttons[i]->setPressed(false);
    if (!released) return true;
    busy = true;
    if (released == buttons[PLAY]) {
        togglePause();
    } else {
        pressedWidget = released;
        startTimer();
    }
    lcdRefresh();
    return true;
}

bool PlayerCtrl::bodyWindow_onBeforeHandleInput(MMSWindow*, MMSInputEvent* event) {
    if (event->type != MMSINPUTEVENTTYPE_BUTTONRELEASE) return true;
    if (totalSeconds - currentSeconds < 2 || currentSeconds <= 0) {
        UI_LOG(name.c_str(), "skip");
        return true;
    }
    hideBars(barsVisible);
    lcdRefresh();
    return true;
}

void PlayerCtrl::runHandleInput() {
    MMSWidget* w = pressedWidget;
    if (!popupOpen()) {
        if ((totalSeconds - currentSeconds > 1 && currentSeconds > 0) || !playing) {
            positionTimer->stop();
            if (w == buttons[BACK] && w) {
                if (browserModeEventPending()) {
                    setTouchEnable(false);
                    UI_LOG(name.c_str(), "emit");
                    nextOrPrevFile.emit(true);
                    setTouchEnable(true);
                } else {
                    stopPlayer();
                }
            } else if (w == buttons[KEEP] && w) {
                bool wasPlaying = playing;
                if (popupCtrl) popupCtrl->showloadingWindow(30);
                setPlaying(false);
                int r = KeepRunning(popupCtrl);
                if (r == KEEP_COPIED) {
                    closeLayer();
                    if (popupCtrl) popupCtrl->popup_keep(2);
                } else if (r == KEEP_EMPTIED) {
                    if (popupCtrl) popupCtrl->popup_keep_empty(2);
                } else if (r == KEEP_NOTHING) {
                    closeLayer();
                } else if (r == KEEP_FAILED) {
                    closeLayer();
                    if (popupCtrl)
                        popupCtrl->showMessage("popup_keep_fail", "popup_keep_fail.xml", 2, true);
                }
                if (wasPlaying) {
                    setPlaying(true);
                    positionTimer->start(250);
                }
            } else if ((w == buttons[REWIND] || w == buttons[WIND]) && w) {
                setTouchEnable(false);
                playing = true;
                userSkip = 1;
                updatePlayButton();
                UI_LOG(name.c_str(), "emit");
                nextOrPrevFile.emit(w == buttons[WIND]);
                setTouchEnable(true);
            } else if (w == buttons[PLAY] && w) {
                updatePlayButton();
                uiEnv().sleep_ms(100);
                positionTimer->start(250);
            } else if (w == buttons[TOGGLE] && w) {
                if (playing) {
                    positionTimer->stop();
                    if (popupCtrl) popupCtrl->showloadingWindow(3);
                    send(MSG_UI_PLAYER_SWITCH, 0);
                }
                positionTimer->start(250);
            }
        } else {
            UI_LOG(name.c_str(), "skip");
            // The pause itself went out: the button shows what the recorder now does.
            if (w && w == buttons[PLAY]) updatePlayButton();
        }
    }
    lcdRefresh();
    pressedWidget = nullptr;
    busy = false;
    actionPending = false;
}

void PlayerCtrl::setClock(MMSLabelWidget* label, int seconds) {
    if (!label) return;
    char text[24];
    snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    label->setText(std::string(text).substr(0, 7));
}

void PlayerCtrl::runRecordEvent(std::string status, std::string value) {
    const int v = atoi(value.c_str());
    if (status == "frames") {
        frameCount = v;
    } else if (status == "fps") {
        fps = v;
        // An unknown rate gives an unknown length: nothing divides by it.
        if (v > 0) {
            totalSeconds = static_cast<int>(lround(static_cast<double>(frameCount) / v));
            setClock(allTime, totalSeconds);
        } else {
            totalSeconds = 0;
            if (allTime) allTime->setText("--:--");
        }
        if (currTime) currTime->setText("00:00");
        positionTimer->start(250);
        playing = true;
        if (bodyWindow) {
            bodyWindow->setBgImage("");
            bodyWindow->setBgColor(MMSFBColor{255, 0, 255, 255});
        }
        sendAlpha(1);
    } else if (status == "pos") {
        if (windowLock.trylock() == 0) {
            if (v >= 100) {
                positionTimer->stop();
            } else {
                // The recorder's answer on a damaged file: below 0 reads as the start, and a
                // length of years (a wild frame count) does not overflow the product.
                const int p = std::max(v, 0);
                if (progressWindow) {
                    int w = std::max(2, p * 710 / 100);
                    progressWindow->setWidth(std::to_string(w) + "px");
                    if (ballWindow) ballWindow->moveTo(w + 42, 357);
                }
                currentSeconds = static_cast<int>(static_cast<long long>(p) * totalSeconds / 100);
                if (fps > 0) setClock(currTime, currentSeconds);
            }
            lcdRefresh();
            windowLock.unlock();
        }
    } else if (status == "switch") {
        UI_LOG(name.c_str(), "current play chnnel = %s", value.c_str());
        closeLayer();
    } else if (status == "stop") {
        sendAlpha(0);
        positionTimer->stop();
        UI_LOG(name.c_str(), "MSG-STOP");
        if (!barsVisible) hideBars(false);
        if (userSkip == 0) {
            setTouchEnable(false);
            UI_LOG(name.c_str(), "emit");
            nextOrPrevFile.emit(true);
            setTouchEnable(true);
        }
    }
    lcdRefresh();
}

int PlayerCtrl::KeepRunning(PopupCtrl* popups) {
    PopupKeepUi ui(popups);
    return keepRunning(keep, ui, keepRegionBytes());
}
