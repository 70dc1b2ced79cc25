/*
 * Plays 16-bit samples on one ALSA handle that every function here uses under out_lock. A write
 * takes the handle, tries a paced re-open if there is none, prepares a stream that is in the
 * set-up state, and then pushes frames until they are taken or it gives up. State and drain act on
 * an already open handle and never open one. Volume and enable are plain atomics outside the lock,
 * stored for callers and not applied to the device.
 */
#include "hal_audio_output.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "hal_audio_params.h"
#include "hal_audio_pcm.h"
#include "system/system_time.h"

namespace {

std::mutex out_lock;  // held for every use of the handle
snd_pcm_t* out_pcm = nullptr;
long long out_last_open_ms = 0;
std::atomic<int> out_volume{0};
std::atomic<int> out_enable{0};

const char kDropLine[] = "write error: drop...  why:%s ........................................\n";

// Configures an open handle; false on the first failing step.
bool configure(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_sw_params_t* sw;
    // The alloca macros take stack memory, so the early returns below have nothing to free.
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);
    if (hal_audio_pcm_set_format(pcm, hw) != 0) return false;
    unsigned int buffer_time = HAL_AUDIO_BUFFER_TIME_US;
    unsigned int period_time = HAL_AUDIO_PERIOD_TIME_US;
    int dir = 0;
    if (snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, &dir) != 0) return false;
    if (snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, &dir) != 0) return false;
    // The near calls may settle on other values than asked for, so the sizes are read back for the
    // thresholds. A size that cannot be read stays 0 and gets a fixed value.
    snd_pcm_uframes_t buffer_size = 0, period_size = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_size);
    snd_pcm_hw_params_get_period_size(hw, &period_size, &dir);
    if (buffer_size == 0) buffer_size = 8192;
    if (period_size == 0) period_size = 2048;
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
    if (snd_pcm_sw_params_set_avail_min(pcm, sw, period_size) < 0) return false;
    // The stream starts by itself once the buffer is full, and stops with an underrun once a whole
    // buffer's worth of space is free.
    if (snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer_size) < 0) return false;
    if (snd_pcm_sw_params_set_stop_threshold(pcm, sw, buffer_size) < 0) return false;
    if (snd_pcm_sw_params(pcm, sw) < 0) return false;
    // Installing the hardware parameters leaves the stream prepared. Dropping it returns it to the
    // set-up state, which hal_audio_output_write looks for.
    return snd_pcm_drop(pcm) == 0;
}

int open_locked() {
    if (!out_pcm)
        out_pcm =
            hal_audio_pcm_open(SND_PCM_STREAM_PLAYBACK, configure, &out_last_open_ms, nullptr);
    return out_pcm ? 1 : 0;
}

// The handle, re-opened at a paced interval when the last open failed.
snd_pcm_t* handle_locked() {
    if (!out_pcm && hal_audio_reopen_due(&out_last_open_ms)) open_locked();
    return out_pcm;
}

// Brings the stream back after an underrun (EPIPE) or a suspend (ESTRPIPE). True when it can
// take frames again.
bool recover(snd_pcm_t* pcm, int err) {
    if (err == -ESTRPIPE) {
        int r;
        // A suspended device may answer EAGAIN for a while: up to 100 waits of 100 ms, about 10 s,
        // with out_lock held throughout. Any other failure falls through to a full prepare.
        for (int tries = 0; (r = snd_pcm_resume(pcm)) == -EAGAIN && tries < 100; tries++)
            sleep_ms(100);
        if (r == 0) return true;
    }
    int r = snd_pcm_prepare(pcm);
    if (r < 0) {
        printf(kDropLine, snd_strerror(r));
        return false;
    }
    return true;
}

}  // namespace

int hal_audio_output_open(void) {
    std::lock_guard<std::mutex> lk(out_lock);
    return open_locked();
}

int hal_audio_output_write(const int16_t* samples, size_t frames) {
    std::lock_guard<std::mutex> lk(out_lock);
    snd_pcm_t* pcm = handle_locked();
    if (!pcm || !samples) return -1;
    if (snd_pcm_state(pcm) == SND_PCM_STATE_SETUP && snd_pcm_prepare(pcm) == 0)
        snd_pcm_start(pcm);  // with nothing queued yet the device may refuse; writes start it

    bool waited = false;
    bool recovered = false;
    while (frames > 0) {
        snd_pcm_sframes_t r = snd_pcm_mmap_writei(pcm, samples, frames);
        if (r >= 0 && (size_t)r == frames) break;
        if (r == -EAGAIN || r >= 0) {
            if (r > 0) {  // what was taken is not written twice
                samples += r;
                frames -= (size_t)r;
            }
            // There is one wait per call. A second short or refused write gives up the remaining
            // frames, and the call still returns 0.
            if (waited) break;
            waited = true;
            snd_pcm_wait(pcm, 1000);
            continue;
        }
        // Recovery runs before the flag is tested, so a second underrun in one call still leaves
        // the stream prepared for the next write.
        if (r == -EPIPE || r == -ESTRPIPE) {
            // The block itself was not played: after recovery it is written once more.
            if (!recover(pcm, (int)r) || recovered) break;
            recovered = true;
            continue;
        }
        printf(kDropLine, snd_strerror((int)r));
        break;
    }
    return 0;
}

int hal_audio_output_play(const void* buffer, size_t bytes) {
    if (!buffer) return -1;
    const int16_t* p = static_cast<const int16_t*>(buffer);
    // Under 2,048 bytes this is 0, and the call returns 0 without touching the device.
    size_t periods = bytes / HAL_AUDIO_PERIOD_BYTES;
    for (size_t i = 0; i < periods; i++) {
        if (hal_audio_output_write(p + i * HAL_AUDIO_PERIOD_FRAMES, HAL_AUDIO_PERIOD_FRAMES) < 0)
            return -1;
    }
    return 0;
}

int hal_audio_output_state(void) {
    std::lock_guard<std::mutex> lk(out_lock);
    if (!out_pcm) return -1;
    snd_pcm_avail_update(out_pcm);  // takes in what the device did since the last call
    return (int)snd_pcm_state(out_pcm);
}

int hal_audio_output_drain(void) {
    std::lock_guard<std::mutex> lk(out_lock);
    if (!out_pcm) return -1;
    snd_pcm_drain(out_pcm);
    return 0;
}

void hal_audio_output_set_volume(int value) {
    out_volume = value;
}
int hal_audio_output_get_volume(void) {
    return out_volume;
}
void hal_audio_output_set_enable(int flag) {
    out_enable = flag ? 1 : 0;
}
int hal_audio_output_get_enable(void) {
    return out_enable;
}
