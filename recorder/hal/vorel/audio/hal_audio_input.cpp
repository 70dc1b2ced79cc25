/*
 * Captures microphone audio from an ALSA device one period at a time and drives the ADC gain
 * through the mixer. Opening, starting and reading share a single PCM handle, which start and read
 * open on demand when a reopen is due, so a failed open can be made good later. Reads recover from
 * an overrun by preparing the stream again. Mute and unmute work apart from that handle: they set
 * the mixer gain and a state flag, and the read path does not consult the flag.
 */
#include "hal_audio_input.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "hal_audio_params.h"
#include "hal_audio_pcm.h"
#include "system/system_time.h"

namespace {

#define SRC "hal_audio_input"
const char kAdcElement[] = "ADC PCM";
// After an overrun the stream is prepared again; a device that keeps refusing is given up
// after this many tries, 1 ms apart.
constexpr int kPrepareTries = 100;

// Only the capture thread uses the handle (and the start-up before it runs).
snd_pcm_t* in_pcm = nullptr;
long long in_last_open_ms = 0;
std::atomic<int> mic_state{0};
std::atomic<int> mic_volume{0};

// Returns false so that configure can log a failed step and leave in one statement.
bool fail(const char* what) {
    printf("%s\n", what);
    return false;
}

bool configure(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_sw_params_t* sw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);
    static const char* const kFormatSteps[] = {
        "input no configurations available", "Access type not available for input",
        "Sample format not available for input", "Channels count not available for input",
        "Rate not available for input"};
    // The result is 0 on success, otherwise the number of the failed step counted from 1: a 3
    // picks kFormatSteps[2], the sample format message.
    int step = hal_audio_pcm_set_format(pcm, hw);
    if (step != 0) return fail(kFormatSteps[step - 1]);
    unsigned int period_time = HAL_AUDIO_PERIOD_TIME_US;
    unsigned int buffer_time = HAL_AUDIO_BUFFER_TIME_US;
    int dir = 0;
    // ALSA may settle on a nearby time instead of the one asked for, so the real buffer size is
    // read back once the parameters are installed.
    if (snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, &dir) < 0)
        return fail("Period size not available for input");
    if (snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, &dir) < 0)
        return fail("Buffer size not available for input");
    if (snd_pcm_hw_params(pcm, hw) < 0) return fail("Unable to install input hw params for input");
    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_size);
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return fail("unable to install input sw params");
    snd_pcm_sw_params_set_avail_min(pcm, sw, HAL_AUDIO_PERIOD_FRAMES);
    // With a threshold of one frame, a read on a prepared stream starts the capture itself, so
    // recovery in the read loop needs no explicit start.
    if (snd_pcm_sw_params_set_start_threshold(pcm, sw, 1) < 0)
        return fail("Start input threshold not available");
    // A full buffer is an overrun: the stream stops and the next read recovers it, instead of
    // the device silently overwriting frames nobody has read.
    if (snd_pcm_sw_params_set_stop_threshold(pcm, sw, buffer_size) < 0)
        return fail("Stop input threshold not available");
    if (snd_pcm_sw_params(pcm, sw) < 0) return fail("unable to install input sw params");
    return true;
}

// Returns 1 when a handle exists and 0 when not, unlike start and read, which return 0 for success
// and -1 for failure.
int open_capture() {
    if (!in_pcm)
        in_pcm = hal_audio_pcm_open(SND_PCM_STREAM_CAPTURE, configure, &in_last_open_ms,
                                    "input audio open error");
    return in_pcm ? 1 : 0;
}

// May return null: without a handle, a new open is tried only when hal_audio_reopen_due allows it.
snd_pcm_t* handle() {
    if (!in_pcm && hal_audio_reopen_due(&in_last_open_ms)) open_capture();
    return in_pcm;
}

bool prepare_again(snd_pcm_t* pcm) {
    for (int i = 0; i < kPrepareTries; i++) {
        if (snd_pcm_prepare(pcm) == 0) return true;
        sleep_ms(1);
    }
    return false;
}

}  // namespace

int hal_audio_input_open(void) {
    return open_capture();
}

int hal_audio_input_start(void) {
    snd_pcm_t* pcm = handle();
    if (!pcm) return -1;
    if (snd_pcm_prepare(pcm) < 0) return -1;
    return snd_pcm_start(pcm) < 0 ? -1 : 0;
}

// Fills the buffer with exactly HAL_AUDIO_PERIOD_FRAMES frames and returns 0, or returns -1, in
// which case the buffer may already be partly written.
int hal_audio_input_read(int16_t* buffer) {
    snd_pcm_t* pcm = handle();
    if (!pcm || !buffer) return -1;
    size_t left = HAL_AUDIO_PERIOD_FRAMES;
    int16_t* at = buffer;
    bool waited = false;
    while (left > 0) {
        snd_pcm_sframes_t r = snd_pcm_mmap_readi(pcm, at, left);
        if (r >= 0 && (size_t)r == left) return 0;
        if (r == -EAGAIN || r >= 0) {
            if (r > 0) {  // keep what was read; the rest follows it
                // The pointer counts samples and the remainder counts frames: after 200 frames, it
                // moves on by 200 times the channel count while left drops by 200.
                at += r * HAL_AUDIO_CHANNELS;
                left -= (size_t)r;
            }
            // One wait of up to a second is allowed per call; a second short or empty read gives
            // up, so a stalled device cannot hold the caller in this branch.
            if (waited) return -1;
            waited = true;
            snd_pcm_wait(pcm, 1000);
            continue;
        }
        printf("[%s:%d]read error: %s. cnt=%d\n", SRC, __LINE__, snd_strerror((int)r), (int)r);
        // Only a bad stream state or an overrun is worth preparing for. Frames already read stay
        // in place and the loop asks for the rest.
        if ((r != -EBADFD && r != -EPIPE) || !prepare_again(pcm)) return -1;
    }
    return 0;
}

void hal_audio_input_close(void) {
    if (!in_pcm) return;
    snd_pcm_close(in_pcm);
    // Clearing the handle makes a second close harmless and lets a later start or read open the
    // device again.
    in_pcm = nullptr;
}

// Opens a mixer for this one call and closes it whatever the outcome. The value is in the
// element's own units; the range is fetched for the log only.
int SetAlsaADCPCMVolume(long value) {
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0) return -1;
    int result = -1;
    if (snd_mixer_attach(mixer, HAL_AUDIO_MIXER_CARD) == 0 &&
        snd_mixer_selem_register(mixer, nullptr, nullptr) == 0 && snd_mixer_load(mixer) == 0) {
        snd_mixer_selem_id_t* sid;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, kAdcElement);
        snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, sid);
        if (elem) {
            long min = 0, max = 0;
            snd_mixer_selem_get_capture_volume_range(elem, &min, &max);
            if (snd_mixer_selem_set_capture_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, value) == 0)
                result = 0;
            printf(">>>>> [%s:%d] devname:%s, SetAlsaADCPCMVolume(%ld), min:%ld, max:%ld\n", SRC,
                   __LINE__, kAdcElement, value, min, max);
        } else {
            printf(" snd_mixer_find_selem Fail : %s\n", kAdcElement);
        }
    }
    snd_mixer_close(mixer);
    return result;
}

void hal_audio_input_unmute(void) {
    SetAlsaADCPCMVolume(127);
    hal_audio_input_set_state(1);
}

void hal_audio_input_mute(void) {
    SetAlsaADCPCMVolume(0);
    hal_audio_input_set_state(0);
}

void hal_audio_input_set_volume(int value) {
    mic_volume = value;
}
// Any nonzero flag is stored as 1. The gain is left alone, so muting the hardware takes
// hal_audio_input_mute.
void hal_audio_input_set_state(int flag) {
    mic_state = flag ? 1 : 0;
}
int hal_audio_input_get_state(void) {
    return mic_state;
}
