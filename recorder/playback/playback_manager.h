// Playback of recordings.
#pragma once

int init_playback_manager(void);
int playback_play_file(const char* path);
int playback_switch_channel(void);
int playback_stop(void);
// -1 without a playback, 1 playing, 2 paused.
int playback_get_state(void);
int playback_set_state(int state);
// Percent, -1 when it cannot be had.
int playback_get_position(void);
int playback_seek_percent(int percent);
