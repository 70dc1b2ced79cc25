// The one audio format of the recorder, shared by playback, capture and the writers.
#pragma once

#define HAL_AUDIO_DEVICE "plug:tcc"  // playback and capture
#define HAL_AUDIO_MIXER_CARD "default"

enum {
    HAL_AUDIO_CHANNELS = 1,
    HAL_AUDIO_RATE = 22050,
    HAL_AUDIO_BYTES_PER_SAMPLE = 2,  // signed 16-bit little-endian
    HAL_AUDIO_BITS_PER_SAMPLE = 16,
    HAL_AUDIO_PERIOD_FRAMES = 1024,
    HAL_AUDIO_PERIOD_BYTES =
        HAL_AUDIO_PERIOD_FRAMES * HAL_AUDIO_CHANNELS * HAL_AUDIO_BYTES_PER_SAMPLE,
    HAL_AUDIO_BUFFER_TIME_US = 256000,
    HAL_AUDIO_PERIOD_TIME_US = 64000,
    // An unopened device is tried again at most this often.
    HAL_AUDIO_REOPEN_INTERVAL_MS = 1000,
};
