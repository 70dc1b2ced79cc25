// Pieces shared by the simulated drivers.
#include "sim_common.h"

#include "board_path.h"

namespace zr::sim {

std::string run_path(const std::string& name) { return board_path("/run/" + name); }

}  // namespace zr::sim
