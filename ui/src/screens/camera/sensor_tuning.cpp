// Stand-in until the sensor tuning is built.
#include "screens/camera/sensor_tuning.h"

#include "ui_log.h"

namespace {
const char* const kPending = "(screen not built yet)";
}

void tunning_hm1375() {
    UI_LOG("Tuning", "tunning_hm1375 %s", kPending);
}
void tunning_hm0435() {
    UI_LOG("Tuning", "tunning_hm0435 %s", kPending);
}
void set_hm1375(int sharp, int shade, int bright) {
    UI_LOG("Tuning", "set_hm1375 %d %d %d %s", sharp, shade, bright, kPending);
}
