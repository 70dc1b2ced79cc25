// VPU encoder access.
#pragma once

void hal_encoder_start(void);
int hal_encoder_stop(void);
// Waits 200 ms, then resets the encoder. 1 or 0.
int hal_encoder_reset(void);
