// zr_mux_drv on the simulated board. The module runs, through the kernel shim, inside the
// process that first opens /dev/zr_mux after the insmod stub recorded its line for
// zr_mux_drv.ko (the recorder), with the parameters of that line, and is unloaded when that
// process exits. Other processes reach its /dev/fbrefresh through a datagram socket under
// run/, each request answered with the module's result.
#pragma once

#include <string>

#include "sim_frame.h"
#include "zr_platform.h"

namespace zr::sim {

// Registers the lazy /dev/zr_mux and the forwarding /dev/fbrefresh; the module's own nodes
// replace both in the process that loads it.
void register_mux_host();

// Loads the module into this process now with the parameters of `insmod_line` ("" for the
// defaults) and serves the fbrefresh channel; false when it did not load. Loads once.
bool load_mux_module(const std::string& insmod_line);

// The socket of the fbrefresh channel.
std::string fbrefresh_channel_path();

// Whether some process of the board runs the module (its fbrefresh channel takes requests).
// Without it /dev/fbrefresh does not open, as the node does not exist on the board then.
bool mux_module_running();

// The longest a forwarded fbrefresh request waits for the host's answer (default 2000 ms);
// past it the request fails with ETIMEDOUT.
void set_fbrefresh_answer_timeout(int ms);

// Copies a picture into simulated physical memory, as the capture or decoder DMA would have
// put it, and calls `hook` (when set) with its frame descriptor on channel `ch`.
void mux_hand_frame(zr_frame_hook_t hook, int ch, const Picture& pic);

}  // namespace zr::sim
