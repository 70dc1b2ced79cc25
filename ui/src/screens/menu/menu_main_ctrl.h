// The settings hub: seven tiles that open the camera, storage, system and information screens
// and the recordings browser, or return to the live view. The live screen builds it and opens
// it with its menu button, which also stops the recording; the tiles act only once the
// recorder has confirmed the stop, and one action at a time.
#pragma once

#include <atomic>
#include <ctime>

#include "screens/browser/browser_ctrl.h"
#include "screens/camera/menu_fcam_ctrl.h"
#include "screens/camera/menu_rcam_ctrl.h"
#include "screens/card/menu_info_ctrl.h"
#include "screens/card/menu_mmc_ctrl.h"
#include "screens/menu/settings_ctrl.h"
#include "screens/system/menu_system_ctrl.h"

class MenuMainCtrl : public SettingsCtrl {
  public:
    enum Tile { LIVE, FRONT, REAR, MEMORY, SYSTEM, PLAYBACK, INFO, NONE };

    MenuMainCtrl();
    // Opens the browser over the hub on the event recordings of [from, to] (live code 5).
    void openEvtBrowser(time_t from, time_t to);
    sigc::signal<void()> closedSignal;  // nothing emits it; the live screen listens

    bool init() override;
    void startTimer() override;
    void runHandleInput() override;
    // The hub's set holds only its window; nothing below is hidden or shown again.
    void pushWindows(MMSWindow* w1, MMSWindow* w2, MMSWindow* w3, MMSWindow* w4, MMSWindow* w5,
                     bool show1, bool show2, bool show3, bool show4, bool show5) override;
    void popWindows(bool remove) override;
    bool unload() override;
    void printMemoryUsage();

    int getPressedIndex() const { return pressedIndex.load(); }
    // The screen a tile opens (none for `live`).
    BaseCtrl* screenOf(int tile);

  protected:
    bool onHubInput(MMSWindow* w, MMSInputEvent* event);
    void onAfterShow(MMSWindow* w);
    // The `live` tile: ask the live screen to return and wait for its stage change (at most
    // 50 s).
    void returnToLive();

    std::atomic<int> pressedIndex{NONE};
    MMSWidget* tiles[NONE] = {};
    sigc::connection afterShowConnection;

    MenuSystemCtrl systemCtrl;
    MenuFcamCtrl fcamCtrl;
    MenuRcamCtrl rcamCtrl;
    MenuMmcCtrl mmcCtrl;
    MenuInfoCtrl infoCtrl;
    BrowserCtrl browserCtrl;
};
