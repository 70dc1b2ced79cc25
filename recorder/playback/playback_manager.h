// Playback of recordings: one file at a time on the screen (through the VPU decoder and the
// multiplexer's decoder source) and the speaker, read by a video and an audio reader thread.
// The command loop calls these; the UI gets the player notices (type 2000).
#pragma once

int init_playback_manager(void);
// 2042: a new playback, or a change of file when one is running. 0.
int playback_play_file(const char* path);
int playback_start(const char* path);
int playback_change_file(const char* path);
// 2043: 0 when a switch was requested, -1 otherwise.
int playback_switch_channel(void);
// 2046: ends the playback (when there is one) and always answers 2046.
int playback_stop(void);
// -1 without a playback, 0 stopped, 1 playing, 2 paused.
int playback_get_state(void);
// 1 when set; 0 for a value outside 0-2 or without a playback.
int playback_set_state(int state);
// Percent of the video stream's position in the file, -1 when it cannot be had.
int playback_get_position(void);
// 2049: percent 2-98; 0 on success, -1 otherwise (the position is then unchanged).
int playback_seek_percent(int percent);
// One notice record to the UI. 1.
int playback_send_ui(long type, int code, int value);
int close_playback_files(void);
// The fps of the first frame header of `camera` in the file (-1 when none).
int __get_fps_of_decoderfile(const char* path, int camera, int* resolution);
// Sleeps `ms` when positive, then resets the decoder.
int playback_decoder_reset_after(int ms);

// Tests: every wait of the playback (resolution change, pacing, pauses) is scaled by
// percent / 100. 100 by default.
void playback_set_delay_scale(int percent);
// Tests: a pause of the video reader (a seek, a file change) has been asked for.
bool playback_video_pause_requested(void);
