// What the core of dashui calls in the screens. Each screen lives in its own folder; a screen
// not built yet is a PendingScreen stand-in there (pending_screen.h).
#pragma once

#include "base/base_ctrl.h"
#include "screens/camera/sensor_tuning.h"
#include "screens/ldws/menu_ldws_ctrl.h"
#include "screens/live/live_ctrl.h"
#include "screens/mode/mode_ctrl.h"

// The recordings browser, reached on display time-outs and mode changes when it exists.
extern BaseCtrl* browserInstance;

// The factory test screen, built in place of SysCtrl when /mnt/SD0/PRODUCT.log exists:
// screens/product/product_ctrl.h.
