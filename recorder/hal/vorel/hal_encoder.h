// VPU encoder access: /dev/vpu_mgr (clock) and /dev/vpu_enc (the four camera streams, the
// audio inserter and, through its mapping, the encoded-frame queue).
#pragma once

#include <cstddef>

#include "hal/vorel/hal_stream.h"
#include "vpu_abi.h"

// Opens both devices once (at once 1 when already open). 1, or 0 on failure.
int hal_encoder_open(void);
// Fills the encoder context from the first `n` channels of `params` and configures the
// encoder. The /dev/vpu_enc handle, 0 on failure.
int hal_encoder_set_params(int n, const encoder_param_t* params);
void hal_encoder_start(void);
int hal_encoder_stop(void);
// Waits 200 ms, then resets the encoder. 1 or 0.
int hal_encoder_reset(void);
// Level 0: 1920x1080, level 1: 1280x1024, others 0x0. 0.
int hal_encoder_set_clock(int level);
// 1, 0 when not open.
int hal_encoder_change_params(const enc_change_block* block);
// The frame rates (and GOPs) of the first `n` main streams of the context from `params`, the
// rest of the context as configured last: the next start encodes at them. 1, 0 before the
// first open.
int hal_encoder_take_rates(int n, const encoder_param_t* params);
// The request's result, 0 when not open.
int hal_encoder_set_audio_size(int bytes);
// Inserts one audio buffer. The request's result; -1 when not open or while another push runs.
int hal_encoder_push_audio(const void* buffer);
int hal_encoder_set_video_mode(int mode);
// 1.
int hal_encoder_set_debug_message(int on);
// Blocks until the driver has added output to the queue memory. 0.
int hal_encoder_wait_output(void);
// Shared read-write mapping of `length` bytes of `fd` at offset 0; null on failure.
void* hal_encoder_mmap(size_t length, int fd);
// The encoder context (tests and reports); null before the first open.
const enc_param_block* hal_encoder_context(void);
// Fills one stream entry. 1, or 0 for an entry index outside 0-4.
int get_default_encoder_parameter(enc_channel_param* e, int index, int enable,
                                  const encoder_param_t& p);
