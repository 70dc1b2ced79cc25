// The factory test mode of dashui: the GPS test and the microcontroller link, run by
// themselves. The dialog rows are not built yet; the results go to the log.
#pragma once

#include <atomic>
#include <thread>

#include "screens/product/product_gps.h"
#include "screens/product/product_micom.h"

// The camera check's text for a trigger node value: 1, 255, anything else (unreadable = 0).
const char* productCameraText(unsigned long trigger);

class ProductCtrl {
  public:
    ProductCtrl();
    ~ProductCtrl();  // stops the threads (the real screen never closes)

  private:
    GpsFixRecord fix_{};
    ProductGps gps_{&fix_};
    ProductMicom micom_;
    std::atomic<bool> stop_{false};
    std::thread gpsThread_;
    std::thread micomThread_;
};

// The entry the start-up calls when PRODUCT.log is on the card; never returns.
[[noreturn]] void runProductScreen();
