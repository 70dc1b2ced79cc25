// Capture side of the ALSA layer: the microphone, read in periods of 1024 frames, and its
// gain at the codec (mixer element "ADC PCM").
#pragma once

#include <cstdint>

// Opens and configures "plug:tcc" for capture; prints the failing step. 1, or 0 (no handle is
// kept then; later calls retry the open at a paced interval).
int hal_audio_input_open(void);
// Prepares and starts the capture stream. 0, or -1 when there is no open device or it fails.
int hal_audio_input_start(void);
// Reads one period of HAL_AUDIO_PERIOD_FRAMES frames into `buffer`. 0 when all were read,
// -1 otherwise (what was not read is left as it was).
int hal_audio_input_read(int16_t* buffer);
// Closes the capture device (the next read opens it again at the paced interval). The live
// system keeps it open for the life of the process; tests close it between cases.
void hal_audio_input_close(void);

// Sets the capture gain "ADC PCM" of the card "default" (front left). 0, or -1 when the mixer
// or its element is missing (then nothing changes).
int SetAlsaADCPCMVolume(long value);
// Gain 127 and state 1 / gain 0 and state 0.
void hal_audio_input_unmute(void);
void hal_audio_input_mute(void);

// Microphone state and volume value (the value is kept, not applied).
void hal_audio_input_set_volume(int value);
void hal_audio_input_set_state(int flag);
int hal_audio_input_get_state(void);
