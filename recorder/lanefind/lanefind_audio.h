// Alert sound player: plays the built-in warning clips on a thread of its own, on requests of
// message type 1900, so that callers never wait for a sound.
#pragma once

#include <cstddef>

// Starts t_play_audio_manager. 1, or the thread-creation error number.
int init_play_audio_manager(void);
void* t_play_audio_manager(void* arg);
// Asks the thread to end (1904) without waiting. 1.
int stop_play_audio_manager(void);
// Waits for the thread to end (after stop_play_audio_manager). 0, or -1 when it never started.
int join_play_audio_manager(void);
// At shutdown: asks the thread to end, waits for it at most `bound_ms` (a clip may be playing)
// and takes off the requests it left, so that none reaches the next recorder. 0 when it ended
// (or never started), -1 when the bound passed.
int end_play_audio_manager(int bound_ms);

// The built-in clips: raw S16_LE mono samples at 22,050 Hz.
enum play_audio_clip_id { PLAY_AUDIO_CLIP_WARNING, PLAY_AUDIO_CLIP_SECOND, PLAY_AUDIO_CLIP_ALARM };
struct play_audio_clip {
    const unsigned char* data;
    size_t bytes;
};
play_audio_clip play_audio_get_clip(play_audio_clip_id id);
