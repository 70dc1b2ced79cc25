// Audio capture: the microphone as 16-bit mono PCM at 22,050 Hz, fed one period of 1024 frames
// at a time to the frame queue while the front camera streams. Its thread also serves the
// message type 500 (voice recording on, off, pause).
#pragma once

// Opens the capture device, applies the microphone settings and starts the thread. 0, or
// the thread-start error.
int audio_rec_init(void);
// Allocates the recorder record and starts t_audio_rec_loop. 0 on success (and when the
// record cannot be allocated, as the start-up expects), else the thread-creation error.
int audio_rec_start_thread(void);
void* t_audio_rec_loop(void* arg);
// Ends the thread after its current period and waits for it. 0.
int audio_rec_stop_thread(void);

// 16, 22050 and 2048 once the record exists, else 0.
int audio_rec_get_bits_per_sample(void);
int audio_rec_get_sample_rate(void);
int audio_rec_get_period_bytes(void);
// Voice recording flag: set by 500, cleared by 501 and 502.
int audio_rec_is_recording(void);

// Where the thread hands its periods and how it asks whether the front camera streams: the
// frame queue and the video encoder unless replaced (tests).
struct audio_rec_hooks {
    int (*push)(const void* buffer, int length);  // 1, or -1 when the encoder refused
    int (*front_capturing)(void);
    // Called for a period dropped while the front camera does not stream: the frame queue
    // forgets a period that waits for its pair.
    void (*drop_pending)(void);
};
// Replaces the table (tests, zr::Seam): members left null keep the default; null restores
// the defaults.
void audio_rec_set_hooks(const audio_rec_hooks* hooks);
