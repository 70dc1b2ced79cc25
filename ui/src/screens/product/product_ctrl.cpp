#include "screens/product/product_ctrl.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board_path.h"
#include "ui_log.h"

namespace {

const char* const kName = "ProductCtrl";

unsigned long readTrigger() {
    FILE* f =
        fopen(board_path("/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/trigger").c_str(), "r");
    if (!f) return 0;
    char buf[17] = {};
    size_t n = fread(buf, 1, 16, f);
    fclose(f);
    buf[n] = '\0';
    return strtoul(buf, nullptr, 16);
}

}  // namespace

const char* productCameraText(unsigned long trigger) {
    if (trigger == 1) return "PRODUCT_FCAM_BLACK0";
    if (trigger == 255) return "PRODUCT_FCAM_BLACK1";
    return "PRODUCT_FCAM_BLACK2";
}

ProductCtrl::ProductCtrl()
    : micom_([](double temperature, int ignitionOn) {
          UI_LOG(kName, "%s T:%3.1f", ignitionOn ? "HI" : "LOW", temperature);
      }) {
    micomThread_ = std::thread([this] { micom_.threadMain(stop_); });
    UI_LOG(kName, "%s", productCameraText(readTrigger()));
    UI_LOG(kName, "V%d.%3d", 1, 56);
    gpsThread_ = std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gps_.gpsTestThread(stop_);
    });
}

ProductCtrl::~ProductCtrl() {
    stop_.store(true);
    gpsThread_.join();
    micomThread_.join();
}

void runProductScreen() {
    static ProductCtrl* screen = new ProductCtrl();
    (void)screen;
    for (;;) pause();
}
