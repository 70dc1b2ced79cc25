// Calls into modules that are not in the tree yet. Each group only logs the call; whoever adds
// the module deletes its group here.
#include <cstdio>

#define PENDING(name) printf("[pending] %s\n", name)

// ---- playback/playback.manager
#include "playback/playback_manager.h"
int init_playback_manager(void) {
    return PENDING("init_playback_manager"), 1;
}
int playback_play_file(const char*) {
    return PENDING("playback_play_file"), 0;
}
int playback_switch_channel(void) {
    return PENDING("playback_switch_channel"), -1;
}
int playback_stop(void) {
    return PENDING("playback_stop"), 0;
}
int playback_get_state(void) {
    return -1;
}
int playback_set_state(int) {
    return PENDING("playback_set_state"), 0;
}
int playback_get_position(void) {
    return -1;
}
int playback_seek_percent(int) {
    return PENDING("playback_seek_percent"), -1;
}
