// Still-picture requests of the UI. In this system a request only marks the snapshot busy:
// no picture is taken and nothing is written.
#pragma once

#include <cstddef>

// source 0: paused playback, 1: live cameras. 0.
int snapshot_request(int source, int arg);
int snapshot_is_busy(void);

// The snapshot thread on message type 2100 (code 2100 is a request, 2101 wakes it to stop).
// The start maps the JPEG encoder's register window (/dev/mem) and switches its clock on
// (/dev/clockctrl); -1 with a line when either fails or the thread runs already. The stop
// ends the thread, switches the clock off and releases the window.
int snapshot_thread_start(void);
void snapshot_thread_stop(void);
// The register window while the thread runs (else null).
volatile void* snapshot_register_window(void);

// Bytes of the encoder's bitstream buffer for a request's ratio: 30,720,000 / ratio taken up
// to a multiple of 4,096; -1 for a ratio of 0 or below.
long snapshot_buffer_size(int ratio);
