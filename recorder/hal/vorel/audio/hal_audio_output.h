// Playback side of the ALSA layer: the speaker, for the alert sounds and for playback of
// recordings. One handle for the life of the process; writes are serialised.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens and configures "plug:tcc" for playback and leaves it in the set-up state. 1, or 0 on
// the first failing step (no handle is kept then; later calls retry the open at a paced
// interval).
int hal_audio_output_open(void);
// Writes `frames` frames; starts the stream when it is in the set-up state and recovers from
// underruns and suspends. 0, or -1 when there is no open device.
int hal_audio_output_write(const int16_t* samples, size_t frames);
// Plays `bytes` as whole 2,048-byte periods; a shorter remainder is not played. 0 when
// written, -1 for a null buffer or no open device.
int hal_audio_output_play(const void* buffer, size_t bytes);
// The stream's state (snd_pcm_state_t: SND_PCM_STATE_XRUN after an underrun), or -1 when
// the device is not open.
int hal_audio_output_state(void);
// Lets the device play out what it holds. 0, or -1 when not open.
int hal_audio_output_drain(void);

// Speaker state kept for the set-up and the shutdown path (the UI sets the level itself).
void hal_audio_output_set_volume(int value);
int hal_audio_output_get_volume(void);
void hal_audio_output_set_enable(int flag);
int hal_audio_output_get_enable(void);
