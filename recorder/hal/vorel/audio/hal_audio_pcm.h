// Pieces the playback and capture sides share.
#pragma once

#include <alsa/asoundlib.h>

// Applies the recorder's format to `params` (any configuration, memory-mapped interleaved
// access, S16_LE, mono, exact rate). Returns the failing step (1..5) or 0 when all succeeded.
int hal_audio_pcm_set_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params);

// Opens the device for `stream` (blocking) and configures it with `configure`. The handle, or
// null with nothing left open when a step fails (`open_error`, when given, is printed for a
// failed open). Records the attempt for the pacing below.
snd_pcm_t* hal_audio_pcm_open(snd_pcm_stream_t stream, bool (*configure)(snd_pcm_t*),
                              long long* last_ms, const char* open_error);

// Pacing of re-open attempts of a device that could not be opened: an open records its time
// with hal_audio_open_stamp; another is due once HAL_AUDIO_REOPEN_INTERVAL_MS have passed.
void hal_audio_open_stamp(long long* last_ms);
bool hal_audio_reopen_due(const long long* last_ms);
