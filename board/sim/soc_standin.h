// Stand-ins for the SoC drivers the simulated board does not model yet (VPU, cameras, fb0,
// overlay, composite, zr_mux): they accept every request, so the recorder starts and runs its
// pipeline without pictures. Registered first; a real simulated driver registered after them
// replaces its node.
#pragma once

namespace zr::sim {

void register_soc_standins();

}  // namespace zr::sim
