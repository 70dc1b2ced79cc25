// The recordings browser (and, through it, the player).
#pragma once

#include <ctime>

#include "screens/pending_screen.h"

class BrowserCtrl : public PendingScreen {
  public:
    BrowserCtrl();
    // Opens the browser on top with the event recordings of [from, to].
    void showEvtFileLists(time_t from, time_t to);
};
