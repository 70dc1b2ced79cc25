// Still-picture requests of the UI. In this system a request only marks the snapshot busy:
// no picture is taken and nothing is written.
#pragma once

// source 0: paused playback, 1: live cameras. 0.
int snapshot_request(int source, int arg);
int snapshot_is_busy(void);
