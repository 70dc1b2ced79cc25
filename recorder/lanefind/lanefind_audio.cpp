/*
 * Plays alert clips on one thread, which takes requests of a single message type and handles them
 * one after another. Ending it takes two steps: a quit message makes the loop return, then a join
 * collects the thread, either without limit or up to a deadline. player_started records that there
 * is a thread to join; it has no lock, so starting and joining belong to one controlling thread.
 */
#include "lanefind_audio.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "hal/vorel/audio/hal_audio_output.h"
#include "msg_codes.h"
#include "msgq.h"
#include "system/system_log.h"

namespace {

#define SRC "lanefind/audio"
pthread_t player;
bool player_started = false;

void play(play_audio_clip_id id) {
    play_audio_clip c = play_audio_get_clip(id);
    hal_audio_output_play(c.data, c.bytes);
}

}  // namespace

int init_play_audio_manager(void) {
    int err = pthread_create(&player, nullptr, t_play_audio_manager, nullptr);
    if (err != 0) {
        printf("%s:%d:: ERROR. t_play_audio_manager Loop : TH_CREATE\n", SRC, 119);
        return err;
    }
    player_started = true;
    return 1;
}

void* t_play_audio_manager(void*) {
    log_thread_start(SRC, "t_play_audio_manager");
    for (;;) {
        msgq_msg msg;
        if (msgq_recv(&msg, MSG_TYPE_PLAY_AUDIO, 0) <= 0) continue;  // pauses after an error
        switch (msg.code) {
            case MSG_PLAY_AUDIO_WARNING:
                // Value 0 plays the warning, 2 the second clip and 1 both in that order; other
                // values play nothing.
                if (msg.value == 0 || msg.value == 1) play(PLAY_AUDIO_CLIP_WARNING);
                if (msg.value == 1 || msg.value == 2) play(PLAY_AUDIO_CLIP_SECOND);
                break;
            case MSG_PLAY_AUDIO_ALARM:
                play(PLAY_AUDIO_CLIP_ALARM);
                break;
            case MSG_PLAY_AUDIO_QUIT:
                return nullptr;
            default:
                break;
        }
    }
}

int stop_play_audio_manager(void) {
    msgq_msg msg = {};
    msg.mtype = MSG_TYPE_PLAY_AUDIO;
    msg.code = MSG_PLAY_AUDIO_QUIT;
    if (msgq_send(&msg) != 0) fprintf(stderr, "%s:%d::msgsnd error : \n", SRC, 51);
    return 1;
}

int join_play_audio_manager(void) {
    if (!player_started) return -1;
    pthread_join(player, nullptr);
    // Makes a repeated call return -1, since joining a thread twice is undefined.
    player_started = false;
    return 0;
}

int end_play_audio_manager(int bound_ms) {
    if (!player_started) return 0;
    // A shutdown path may have sent its own quit already: the surplus one is taken off below.
    stop_play_audio_manager();
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += bound_ms / 1000;
    until.tv_nsec += (long)(bound_ms % 1000) * 1000000L;
    // pthread_timedjoin_np takes an absolute time whose nanoseconds must stay below one second.
    // With a bound of 1500 at 10.7 s the sums are 11 s and 1,200,000,000 ns, carried to 12.2 s.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    if (pthread_timedjoin_np(player, nullptr, &until) == ETIMEDOUT) {
        printf("%s:%d:: t_play_audio_manager did not end\n", SRC, __LINE__);
        // player_started stays true, so the call can be repeated.
        return -1;
    }
    player_started = false;
    // Flushed after the thread is gone; earlier, this could remove the quit message it is waiting
    // for.
    msgq_flush(MSG_TYPE_PLAY_AUDIO);
    return 0;
}
