// The report driver's input device as a simulated driver: "/dev/input/event1" reached through
// the device seam reads the records boardd writes into the board root's FIFO, and accepts
// the exclusive grab (EVIOCGRAB) that a FIFO itself would refuse.
#pragma once

namespace zr::sim {

void register_report_input();

}  // namespace zr::sim
