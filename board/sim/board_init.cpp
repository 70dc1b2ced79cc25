// Registers the simulated board's drivers with the device seam. Each driver adds its
// registration call here.
#include "capture/capture_device.h"
#include "display/sim_display.h"
#include "display/soc/mux_host.h"
#include "fat/fat_region.h"
#include "jpeg/jpeg_codec.h"
#include "report_input.h"
#include "sensor_regs.h"
#include "sim_device.h"
#include "soc_standin.h"
#include "vpu/vpu_encoder.h"

extern "C" void zr_sim_board_init(void) {
    zr::sim::register_soc_standins();  // first: the drivers below replace their nodes
    zr::sim::register_report_input();
    zr::sim::register_vpu_drivers();
    zr::sim::register_capture_drivers();
    zr::sim::register_display_devices();
    zr::sim::register_fat_region_driver();
    zr::sim::register_mux_host();
    zr::sim::register_jpeg_codec();
    zr::sim::register_rio_device();
}
