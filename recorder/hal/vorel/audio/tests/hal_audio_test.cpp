// The ALSA layer against the simulated board's card "plug:tcc".
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hal/vorel/audio/hal_audio_input.h"
#include "hal/vorel/audio/hal_audio_output.h"
#include "hal/vorel/audio/hal_audio_params.h"
#include "sound_fixture.h"

namespace {

using namespace zr::testing;

// Values step by 37 and stay within -15000 to 14999. Seed 1 starts at 1000 - 15000 = -14000, then
// -13963, so blocks with different seeds can be told apart.
std::vector<int16_t> pattern(size_t frames, int seed) {
    std::vector<int16_t> s(frames);
    for (size_t i = 0; i < frames; i++) s[i] = (int16_t)((i * 37 + seed * 1000) % 30000 - 15000);
    return s;
}

std::vector<int16_t> concat(std::vector<int16_t> a, const std::vector<int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Replaces the board's ALSA configuration (before anything opens the card).
void edit_asound_conf(const std::string& root, const std::string& from, const std::string& to) {
    std::string path = root + "/etc/asound.conf";
    std::string conf = read_file(path);
    size_t at = conf.find(from);
    // A failed assertion returns from this helper only, not from the test that called it.
    ASSERT_NE(std::string::npos, at) << from;
    conf.replace(at, from.size(), to);
    write_file(path, conf);
}

// Ends the capture begun with CaptureStdout, so it can be called once for each capture.
std::string captured_stdout() {
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST(HalAudioOutput, PlaysWholePeriodsOnly) {
    std::string root = make_sound_board("halout", 4.0);
    ASSERT_EQ(1, hal_audio_output_open());
    auto buf = pattern(2500, 1);  // 5,000 bytes: two periods and 904 bytes
    EXPECT_EQ(0, hal_audio_output_play(buf.data(), 5000));
    // Drain returns after the queued frames have been played, so the comparison sees all of them.
    EXPECT_EQ(0, hal_audio_output_drain());
    // Two periods are 2,048 frames; the last 452 of the 2,500 must not reach the speaker.
    std::vector<int16_t> want(buf.begin(), buf.begin() + 2 * HAL_AUDIO_PERIOD_FRAMES);
    EXPECT_EQ(want, speaker_samples(root));
}

TEST(HalAudioOutput, UnderrunLosesNothingOfTheNextBlock) {
    std::string root = make_sound_board("halxrun", 4.0);
    ASSERT_EQ(1, hal_audio_output_open());
    // Eight periods are 8,192 frames, about 0.37 s. That is longer than the 0.256 s buffer asked
    // for, so the stream gets going without a drain.
    auto a = pattern(8 * HAL_AUDIO_PERIOD_FRAMES, 2);
    auto b = pattern(8 * HAL_AUDIO_PERIOD_FRAMES, 3);
    ASSERT_EQ(0, hal_audio_output_play(a.data(), a.size() * 2));
    // The device plays out what it holds and stops with an underrun.
    ASSERT_TRUE(wait_until([] { return hal_audio_output_state() == SND_PCM_STATE_XRUN; }));
    // The stream is in the underrun state here, not the set-up state, so the first write fails
    // with EPIPE and has to be repeated after recovery. A lost or doubled block would show in the
    // comparison below.
    ASSERT_EQ(0, hal_audio_output_play(b.data(), b.size() * 2));
    ASSERT_EQ(0, hal_audio_output_drain());
    EXPECT_EQ(concat(a, b), speaker_samples(root));
}

TEST(HalAudioInput, ReadsPeriodsAndTheGainReachesTheCodec) {
    make_sound_board("halin", 4.0);
    ASSERT_EQ(1, hal_audio_input_open());
    ASSERT_EQ(0, hal_audio_input_start());
    int16_t period[HAL_AUDIO_PERIOD_FRAMES];
    ASSERT_EQ(0, hal_audio_input_read(period));
    int peak = 0;
    for (int16_t v : period) peak = std::max(peak, std::abs((int)v));
    EXPECT_GT(peak, 1000);  // the board's microphone tone

    ::testing::internal::CaptureStdout();
    hal_audio_input_mute();
    EXPECT_NE(std::string::npos,
              captured_stdout().find("devname:ADC PCM, SetAlsaADCPCMVolume(0), min:0, max:127"));
    EXPECT_EQ(0, hal_audio_input_get_state());
    // Frames captured after the change are silent (the buffer holds about 0.26 s before it).
    bool silent = false;
    // Twenty periods are about 0.93 s of sound, well beyond what was buffered before the mute, so
    // the loop ends even if silence never comes.
    for (int i = 0; i < 20 && !silent; i++) {
        ASSERT_EQ(0, hal_audio_input_read(period));
        silent =
            std::all_of(period, period + HAL_AUDIO_PERIOD_FRAMES, [](int16_t v) { return !v; });
    }
    EXPECT_TRUE(silent);
    hal_audio_input_unmute();
    EXPECT_EQ(1, hal_audio_input_get_state());
}

TEST(HalAudioInput, MissingAdcPcmElementChangesNothing) {
    std::string root = make_board_root("haladc");
    // With the element switched off in the configuration, the mixer still opens but the search for
    // "ADC PCM" fails, which is the step under test.
    edit_asound_conf(root, "ctl.tcc { type tcc", "ctl.tcc { type tcc adc_pcm false");
    (void)board_root();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, SetAlsaADCPCMVolume(0));
    EXPECT_NE(std::string::npos, captured_stdout().find(" snd_mixer_find_selem Fail : ADC PCM\n"));
    // The capture gain is still the codec's full gain.
    ASSERT_EQ(1, hal_audio_input_open());
    int16_t period[HAL_AUDIO_PERIOD_FRAMES];
    ASSERT_EQ(0, hal_audio_input_read(period));
    // One sample other than zero is enough to show that the request for gain 0 had no effect.
    EXPECT_FALSE(
        std::all_of(period, period + HAL_AUDIO_PERIOD_FRAMES, [](int16_t v) { return !v; }));
}

TEST(HalAudio, UnopenedDeviceFailsEveryCallWithoutAHandle) {
    std::string root = make_board_root("halnone");
    write_file(root + "/etc/asound.conf", "# a board without its sound card\n");
    (void)board_root();
    ::testing::internal::CaptureStdout();
    // The output side passes no error text to the shared open, so the message looked for below can
    // only come from the input side.
    EXPECT_EQ(0, hal_audio_output_open());
    EXPECT_EQ(0, hal_audio_input_open());
    EXPECT_NE(std::string::npos, captured_stdout().find("input audio open error\n"));
    int16_t period[HAL_AUDIO_PERIOD_FRAMES] = {};
    // The failed open above has just recorded its time, so this write normally finds no retry due
    // and returns -1 at once.
    EXPECT_EQ(-1, hal_audio_output_write(period, HAL_AUDIO_PERIOD_FRAMES));
    EXPECT_EQ(-1, hal_audio_output_play(period, sizeof period));
    EXPECT_EQ(-1, hal_audio_output_drain());
    EXPECT_EQ(-1, hal_audio_input_start());
    EXPECT_EQ(-1, hal_audio_input_read(period));
    // A null buffer is refused before the handle is looked at.
    EXPECT_EQ(-1, hal_audio_output_play(nullptr, 4096));
}

}  // namespace
