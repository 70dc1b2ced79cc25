// Pieces shared by the simulated drivers.
#pragma once

#include <string>

namespace zr::sim {

// Path of a file in the board root's run/ directory, where state shared between the
// processes of the simulated board lives.
std::string run_path(const std::string& name);

}  // namespace zr::sim
