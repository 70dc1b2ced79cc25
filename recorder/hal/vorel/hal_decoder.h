// VPU decoder access for playback: /dev/vpu_dec, fed through its 5 MiB mapping.
#pragma once

#include <cstddef>

// 0 started, -1 start failed, 0 without a handle when the device set-up fails.
int hal_decoder_start(void);
// Copies one chunk at the driver's offset and decodes it. 1; -1 for a null pointer or a chunk
// that does not fit the mapping from that offset.
int hal_decoder_push_stream(const void* data, size_t size);
// 0 or -1.
int hal_decoder_stop(void);
// 1.
int hal_decoder_reset(void);
// 1.
int hal_decoder_set_debug_message(int on);
