// The settings hub: opens the camera, storage, system and information screens and the
// recordings browser, or returns to the live view.
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class MenuMainCtrl : public PendingScreen {
  public:
    MenuMainCtrl();
    // Opens the browser over the hub on the event recordings of [from, to] (live code 5).
    void openEvtBrowser(time_t from, time_t to);
    sigc::signal<void()> closedSignal;  // nothing emits it; the live screen listens
};
