// Registers the simulated board's drivers with the device seam. Each driver adds its
// registration call here.
#include "report_input.h"
#include "sim_device.h"

extern "C" void zr_sim_board_init(void) {
    zr::sim::register_report_input();
}
