/*
 * Opens a PCM device in the shared format for either direction, with the caller's configure step,
 * and spaces out repeated attempts by a timestamp the caller owns.
 */
#include "hal_audio_pcm.h"

#include <cstdio>

#include "clock.h"
#include "hal_audio_params.h"

int hal_audio_pcm_set_format(snd_pcm_t* pcm, snd_pcm_hw_params_t* params) {
    // This must come first: it loads the full range of configurations, which the calls below
    // narrow one by one.
    if (snd_pcm_hw_params_any(pcm, params) < 0) return 1;
    if (snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_MMAP_INTERLEAVED) < 0) return 2;
    if (snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_S16_LE) < 0) return 3;
    if (snd_pcm_hw_params_set_channels(pcm, params, HAL_AUDIO_CHANNELS) < 0) return 4;
    if (snd_pcm_hw_params_set_rate(pcm, params, HAL_AUDIO_RATE, 0) < 0) return 5;
    return 0;
}

void hal_audio_open_stamp(long long* last_ms) {
    *last_ms = platform_monotonic_ms();
}

bool hal_audio_reopen_due(const long long* last_ms) {
    return platform_monotonic_ms() - *last_ms >= HAL_AUDIO_REOPEN_INTERVAL_MS;
}

snd_pcm_t* hal_audio_pcm_open(snd_pcm_stream_t stream, bool (*configure)(snd_pcm_t*),
                              long long* last_ms, const char* open_error) {
    // Stamped before the open, so a failed attempt counts too: one made at 5000 ms makes the next
    // due at 6000.
    hal_audio_open_stamp(last_ms);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, HAL_AUDIO_DEVICE, stream, 0) < 0) {
        if (open_error) printf("%s\n", open_error);
        return nullptr;
    }
    if (!configure(pcm)) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}
