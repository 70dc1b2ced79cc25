/*
 * Runs one thread that reads microphone periods and hands each to the frame queue while the front
 * camera streams, with silence in place of sound when voice recording is off or a read fails.
 * audio_rec_init sets up the device and calls audio_rec_start_thread, which publishes the record
 * in rec before t_audio_rec_loop starts. Start, stop and pause arrive as messages that the thread
 * takes between periods, so only handle_code changes the recording flag. The getters answer 0
 * while there is no record, and audio_rec_stop_thread joins the thread before it frees the record.
 */
#include "encoder_audio.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "encoder/encoder_data_queue.h"
#include "encoder/encoder_video.h"
#include "hal/vorel/audio/hal_audio_input.h"
#include "hal/vorel/audio/hal_audio_params.h"
#include "msg_codes.h"
#include "msgq.h"
#include "seam.h"
#include "system/system_config.h"
#include "system/system_io_speaker.h"
#include "system/system_log.h"
#include "system/system_malloc.h"
#include "system/system_time.h"

namespace {

#define SRC "encoder/encoder.audio"
constexpr int kBufferPeriods = 10;
// A period's worth of time: how long a failed read waits before the next, so that a missing
// device neither spins the thread nor lets the audio track fall behind the video.
constexpr int kPeriodMs = HAL_AUDIO_PERIOD_FRAMES * 1000 / HAL_AUDIO_RATE;

struct audio_rec {
    pthread_t thread;
    int thread_status;
    int recording;
    int bits_per_sample;
    int sample_rate;
    int reserved;           // 0 at creation
    unsigned char* buffer;  // kBufferPeriods periods
    int period_bytes;
};

std::atomic<audio_rec*> rec{nullptr};
std::atomic<bool> run_flag{false};
std::mutex audio_lock;  // the voice on/off handling

int default_push(const void* buffer, int length) {
    return data_queue_feed_audio(buffer, length);
}
audio_rec_hooks default_hooks() {
    return audio_rec_hooks{default_push, EncoderVideoIsFrontCapturing, data_queue_drop_audio};
}
zr::Seam<audio_rec_hooks> hooks(default_hooks);

// Accepts null and a record whose buffer was not allocated, so the failure paths of
// audio_rec_start_thread can use it too.
void free_record(audio_rec* r) {
    if (!r) return;
    if (r->buffer) ZRA_FREE(r->buffer);
    ZRA_FREE(r);
}

// Runs on the audio thread with audio_lock held. A start while recording, or a stop or pause while
// not, is dropped before it touches the codec.
void handle_code(audio_rec* r, int code) {
    switch (code) {
        case MSG_AUDIO_REC_START:
            if (r->recording) break;
            r->recording = 1;
            hal_audio_input_unmute();
            printf("%s::%d >>MSG_AUDIO_REC_START :%d\n", SRC, __LINE__, code);
            break;
        case MSG_AUDIO_REC_STOP:
            if (!r->recording) break;
            r->recording = 0;
            hal_audio_input_mute();
            printf("%s::%d >>MSG_AUDIO_REC_STOP:%d\n", SRC, __LINE__, code);
            break;
        // Unlike a stop, a pause does not mute the input; the silence then comes from the memset
        // in t_audio_rec_loop.
        case MSG_AUDIO_REC_PAUSE:
            if (!r->recording) break;
            r->recording = 0;
            printf("%s::%d >>MSG_AUDIO_REC_STOP:%d\n", SRC, __LINE__, code);
            break;
        default:
            break;
    }
}

}  // namespace

int audio_rec_init(void) {
    hal_audio_input_open();
    int volume_index = cfg_get_mic_volume();
    int on = cfg_get_record_audio(0) == 1;
    hal_audio_input_set_state(on);
    hal_audio_input_set_volume(audio_volume_from_index(volume_index));
    if (on)
        hal_audio_input_unmute();
    else
        hal_audio_input_mute();
    printf(">>>>> [%s:%d] audio Input status : mute:%s, volume:%d <<<<<\n", SRC, __LINE__,
           on ? "OFF" : "ON", volume_index);
    return audio_rec_start_thread();
}

int audio_rec_start_thread(void) {
    // A second start while the record exists changes nothing.
    if (rec.load()) return 0;
    auto* r = static_cast<audio_rec*>(ZRA_MALLOC(sizeof(audio_rec)));
    if (!r) return 0;
    r->bits_per_sample = HAL_AUDIO_BITS_PER_SAMPLE;
    r->sample_rate = HAL_AUDIO_RATE;
    printf(">>>>> app[%s:%d] 16bit, 22.05kh, 1ch\n", SRC, __LINE__);
    r->period_bytes = HAL_AUDIO_PERIOD_BYTES;
    r->buffer = static_cast<unsigned char*>(ZRA_MALLOC(kBufferPeriods * HAL_AUDIO_PERIOD_BYTES));
    if (!r->buffer) {
        free_record(r);
        return 0;
    }
    // The new thread reads both rec and run_flag as soon as it runs, so both are set before
    // pthread_create and taken back if that fails.
    rec.store(r);
    run_flag.store(true);
    int err = pthread_create(&r->thread, nullptr, t_audio_rec_loop, nullptr);
    r->thread_status = err;
    if (err != 0) {
        printf("%s:%d:: ERROR. t_audio_rec_loop Loop : TH_CREATE\n", SRC, __LINE__);
        rec.store(nullptr);
        run_flag.store(false);
        free_record(r);
        return err;
    }
    return 0;
}

void* t_audio_rec_loop(void*) {
    log_thread_start(SRC, "t_audio_rec_loop");
    audio_rec* r = rec.load();
    if (!r) return nullptr;
    hal_audio_input_start();
    int16_t period[HAL_AUDIO_PERIOD_FRAMES * HAL_AUDIO_CHANNELS];
    while (run_flag.load()) {
        msgq_msg msg;
        // At most one message is taken per period, so several queued codes take effect over as
        // many periods.
        if (msgq_recv(&msg, MSG_TYPE_AUDIO_REC, 1) > 0) {
            std::lock_guard<std::mutex> lk(audio_lock);
            handle_code(r, msg.code);
        }
        bool read_ok = hal_audio_input_read(period) == 0;
        // Voice recording off (or nothing read): the recording gets silence, whatever the
        // codec's gain lets through.
        if (!read_ok || !r->recording) memset(period, 0, sizeof period);
        if (hooks.get().front_capturing()) {
            if (hooks.get().push(period, HAL_AUDIO_PERIOD_BYTES) < 0)
                printf("[%s:%d] audio push timeout!\n", SRC, __LINE__);
        } else {
            // data_queue_feed_audio joins periods in pairs; a first half kept over a break in
            // streaming would be joined to a period recorded much later.
            hooks.get().drop_pending();
            sleep_ms(10);
        }
        if (!read_ok) sleep_ms(kPeriodMs);
    }
    printf("%s:%d:: t_audio_rec_loop: CLOSE\n", SRC, __LINE__);
    return nullptr;
}

int audio_rec_stop_thread(void) {
    audio_rec* r = rec.load();
    if (!r) return 0;
    // The loop tests this flag once per period; the join then makes sure that the thread no longer
    // uses r when it is freed.
    run_flag.store(false);
    pthread_join(r->thread, nullptr);
    rec.store(nullptr);
    free_record(r);
    return 0;
}

int audio_rec_get_bits_per_sample(void) {
    audio_rec* r = rec.load();
    return r ? r->bits_per_sample : 0;
}

int audio_rec_get_sample_rate(void) {
    audio_rec* r = rec.load();
    return r ? r->sample_rate : 0;
}

int audio_rec_get_period_bytes(void) {
    audio_rec* r = rec.load();
    return r ? r->period_bytes : 0;
}

int audio_rec_is_recording(void) {
    audio_rec* r = rec.load();
    if (!r) return 0;
    // The lock makes the answer wait for a message being handled, so the flag is not read halfway
    // through a change.
    std::lock_guard<std::mutex> lk(audio_lock);
    return r->recording;
}

void audio_rec_set_hooks(const audio_rec_hooks* h) {
    hooks.set(h);
}
