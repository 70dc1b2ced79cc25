/*
 * Opens the audio output, then applies the stored volume index, mapped through a clamped lookup
 * table, and the stored on flag.
 */
#include "system_io_speaker.h"

#include <cstdio>

#include "hal/vorel/audio/hal_audio_output.h"
#include "system/system_config.h"

namespace {

const int kVolumeTable[10] = {0, 15, 17, 19, 21, 23, 25, 27, 29, 31};

}  // namespace

int audio_volume_from_index(int index) {
    if (index < 0) index = 0;
    if (index > 9) index = 9;
    return kVolumeTable[index];
}

int speaker_init(void) {
    hal_audio_output_open();
    int index = cfg_get_speaker_volume();
    int on = cfg_get_speaker_on();
    hal_audio_output_set_volume(audio_volume_from_index(index));
    // Exactly 1 enables the output; every other stored value, 2 included, disables it and is
    // printed as mute:ON.
    hal_audio_output_set_enable(on == 1);
    printf(">>>>> [%s:%d] audio Output status : mute:%s, volume:%d <<<<<\n",
           "system/system.io.speaker", __LINE__, on == 1 ? "OFF" : "ON", index);
    return 0;
}
