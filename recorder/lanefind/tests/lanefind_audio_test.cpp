// The alert sound player on the simulated board: what the speaker plays, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/vorel/audio/hal_audio_output.h"
#include "hal/vorel/audio/hal_audio_params.h"
#include "lanefind/lanefind_audio.h"
#include "msg_codes.h"
#include "msgq.h"
#include "sound_fixture.h"

namespace {

using namespace zr::testing;

std::vector<int16_t> clip_file(const char* name) {
    std::string bytes = read_file(source_dir() + "/recorder/lanefind/clips/" + name);
    return as_samples(bytes.data(), bytes.size());
}

// What the player plays of a clip: its whole periods.
std::vector<int16_t> played_part(play_audio_clip_id id) {
    play_audio_clip c = play_audio_get_clip(id);
    size_t bytes = c.bytes / HAL_AUDIO_PERIOD_BYTES * HAL_AUDIO_PERIOD_BYTES;
    return as_samples(c.data, bytes);
}

void send(int code, int value) {
    ASSERT_EQ(1, msgq_send_code(MSG_TYPE_PLAY_AUDIO, code, value, 0, "test", __LINE__));
}

TEST(AlertClips, AreBuiltInWithTheirLengths) {
    struct {
        play_audio_clip_id id;
        const char* file;
        size_t bytes;
    } clips[] = {{PLAY_AUDIO_CLIP_WARNING, "warning.pcm", 65084},
                 {PLAY_AUDIO_CLIP_SECOND, "second.pcm", 75776},
                 {PLAY_AUDIO_CLIP_ALARM, "alarm.pcm", 69212}};
    for (const auto& c : clips) {
        play_audio_clip got = play_audio_get_clip(c.id);
        ASSERT_EQ(c.bytes, got.bytes) << c.file;
        EXPECT_EQ(clip_file(c.file), as_samples(got.data, got.bytes)) << c.file;
    }
}

TEST(AlertPlayer, PlaysRequestsInOrderAndEndsOnQuit) {
    std::string root = make_sound_board("alert", 8.0);
    ASSERT_EQ(1, msgq_init());
    ASSERT_EQ(1, hal_audio_output_open());
    send(MSG_PLAY_AUDIO_WARNING, 1);  // warning, then the second clip
    send(MSG_PLAY_AUDIO_WARNING, 3);  // nothing
    send(9999, 0);                    // not for the player
    send(MSG_PLAY_AUDIO_ALARM, 0);
    send(MSG_PLAY_AUDIO_WARNING, 2);
    send(MSG_PLAY_AUDIO_QUIT, 0);
    send(MSG_PLAY_AUDIO_WARNING, 0);  // behind the quit: never played
    ASSERT_EQ(1, init_play_audio_manager());
    ASSERT_EQ(0, join_play_audio_manager());
    ASSERT_EQ(0, hal_audio_output_drain());

    std::vector<int16_t> want;
    for (auto id : {PLAY_AUDIO_CLIP_WARNING, PLAY_AUDIO_CLIP_SECOND, PLAY_AUDIO_CLIP_ALARM,
                    PLAY_AUDIO_CLIP_SECOND}) {
        auto part = played_part(id);
        want.insert(want.end(), part.begin(), part.end());
    }
    auto got = speaker_samples(root);
    ASSERT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);

    msgq_msg left;
    ASSERT_GT(msgq_recv(&left, MSG_TYPE_PLAY_AUDIO, 1), 0);
    EXPECT_EQ(MSG_PLAY_AUDIO_WARNING, left.code);
}

TEST(AlertPlayer, StopSendsTheQuitRequest) {
    make_board_root("alertstop");
    ASSERT_EQ(1, msgq_init());
    EXPECT_EQ(1, stop_play_audio_manager());
    msgq_msg m;
    ASSERT_GT(msgq_recv(&m, MSG_TYPE_PLAY_AUDIO, 1), 0);
    EXPECT_EQ(MSG_PLAY_AUDIO_QUIT, m.code);
}

// A shutdown path that already sent its quit, then the close's end of the player: the player
// ends and no quit is left for the next recorder's player, which would end at once.
TEST(AlertPlayer, EndAtShutdownJoinsItAndLeavesNoRequestBehind) {
    make_board_root("alertend");
    ASSERT_EQ(1, msgq_init());
    EXPECT_EQ(0, end_play_audio_manager(100));  // never started: nothing to do
    send(MSG_PLAY_AUDIO_QUIT, 0);
    ASSERT_EQ(1, init_play_audio_manager());
    EXPECT_EQ(0, end_play_audio_manager(3000));
    msgq_msg m;
    EXPECT_LE(msgq_recv(&m, MSG_TYPE_PLAY_AUDIO, 1), 0);
    EXPECT_EQ(-1, join_play_audio_manager());  // already joined
}

}  // namespace
