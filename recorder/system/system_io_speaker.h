// Speaker set-up at start, and the volume table the speaker and the microphone share.
#pragma once

// Opens the audio output and stores the speaker settings of the settings record in it. 0.
int speaker_init(void);

// Volume value of a setting index 0..9: 0, 15, 17, ..., 31. An index outside the table takes
// the nearest end (a damaged setting must not leave the value undefined).
int audio_volume_from_index(int index);
