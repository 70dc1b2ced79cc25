// Audio capture on the simulated board: the voice codes, the codec gain and what is pushed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "command.h"
#include "encoder/encoder_audio.h"
#include "hal/vorel/audio/hal_audio_input.h"
#include "hal/vorel/audio/hal_audio_params.h"
#include "msg_codes.h"
#include "msgq.h"
#include "sound_fixture.h"
#include "system/system_config.h"

namespace {

using namespace zr::testing;

std::atomic<int> front_streams{0};
std::mutex pushed_mu;
std::vector<std::vector<int16_t>> pushed;

int record_push(const void* buffer, int length) {
    std::lock_guard<std::mutex> lk(pushed_mu);
    pushed.push_back(as_samples(buffer, (size_t)length));
    return 1;
}
std::atomic<int> idle_asks{0};  // loop turns that found the front camera off
std::atomic<int> drops{0};      // periods the queue was told to forget
void drop_pending() {
    drops++;
}
int front_capturing() {
    int streams = front_streams.load();
    if (!streams) idle_asks++;
    return streams;
}

size_t push_count() {
    std::lock_guard<std::mutex> lk(pushed_mu);
    return pushed.size();
}

// Pushes that arrive after this call (waits for `n` of them).
std::vector<std::vector<int16_t>> next_pushes(size_t n) {
    size_t from = push_count();
    EXPECT_TRUE(wait_until([&] { return push_count() >= from + n; }));
    std::lock_guard<std::mutex> lk(pushed_mu);
    return {pushed.begin() + from, pushed.begin() + from + n};
}

bool silent(const std::vector<int16_t>& p) {
    return std::all_of(p.begin(), p.end(), [](int16_t v) { return v == 0; });
}

// The codec's "ADC PCM" gain as amixer reports it.
int adc_gain() {
    FILE* f = platform_popen("amixer sget 'ADC PCM'", "r");
    if (!f) return -1;
    char line[256];
    int gain = -1;
    while (fgets(line, sizeof line, f)) {
        const char* at = strstr(line, "Capture ");
        if (at && strstr(line, "Mono:")) gain = atoi(at + 8);
    }
    platform_pclose(f);
    return gain;
}

class AudioCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        make_sound_board("audiorec", 4.0);
        ASSERT_EQ(1, msgq_init());
        SystemConfigInit();
        audio_rec_hooks hooks = {record_push, front_capturing, drop_pending};
        audio_rec_set_hooks(&hooks);
    }
    // The process keeps its board (and card) from the first case on: each case leaves the
    // capture device closed and the codec's gain as the card powers on.
    void TearDown() override {
        audio_rec_stop_thread();
        hal_audio_input_close();
        SetAlsaADCPCMVolume(127);
    }
    void send(int code) {
        ASSERT_EQ(1, msgq_send_code(MSG_TYPE_AUDIO_REC, code, 0, 0, "test", __LINE__));
    }
};

TEST_F(AudioCapture, GettersAnswerOnceTheRecordExists) {
    EXPECT_EQ(0, audio_rec_get_bits_per_sample());
    EXPECT_EQ(0, audio_rec_get_sample_rate());
    EXPECT_EQ(0, audio_rec_get_period_bytes());
    ASSERT_EQ(0, audio_rec_start_thread());
    EXPECT_EQ(16, audio_rec_get_bits_per_sample());
    EXPECT_EQ(22050, audio_rec_get_sample_rate());
    EXPECT_EQ(2048, audio_rec_get_period_bytes());
}

TEST_F(AudioCapture, VoiceCodesSetTheGainAndSilenceThePushes) {
    cfg_set_record_audio(0, 1);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(0, audio_rec_init());
    EXPECT_EQ(127, adc_gain());
    front_streams = 1;

    send(MSG_AUDIO_REC_START);
    ASSERT_TRUE(wait_until([] { return audio_rec_is_recording() == 1; }));
    send(MSG_AUDIO_REC_START);  // already recording: nothing
    auto live = next_pushes(3);
    EXPECT_FALSE(silent(live.back()));
    for (auto& p : live) EXPECT_EQ((size_t)HAL_AUDIO_PERIOD_FRAMES, p.size());

    send(MSG_AUDIO_REC_PAUSE);  // voice off, gain left alone
    ASSERT_TRUE(wait_until([] { return audio_rec_is_recording() == 0; }));
    EXPECT_EQ(127, adc_gain());
    for (auto& p : next_pushes(2)) EXPECT_TRUE(silent(p));

    send(MSG_AUDIO_REC_START);
    ASSERT_TRUE(wait_until([] { return audio_rec_is_recording() == 1; }));
    send(MSG_AUDIO_REC_STOP);
    ASSERT_TRUE(wait_until([] { return audio_rec_is_recording() == 0; }));
    send(MSG_AUDIO_REC_STOP);  // not recording: nothing
    next_pushes(2);
    EXPECT_EQ(0, adc_gain());

    // Without the front camera the periods are read and dropped.
    front_streams = 0;
    int asks = idle_asks;
    ASSERT_TRUE(wait_until([&] { return idle_asks > asks; }));  // earlier turns have pushed
    size_t before = push_count();
    asks = idle_asks;
    const int dropped = drops;
    ASSERT_TRUE(wait_until([&] { return idle_asks >= asks + 5; }));
    EXPECT_EQ(before, push_count());
    EXPECT_GE(drops - dropped, 4);

    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("audio Input status : mute:OFF"));
    auto count = [&](const std::string& s) {
        size_t n = 0;
        for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(2u, count(">>MSG_AUDIO_REC_START :500\n"));
    EXPECT_EQ(1u, count(">>MSG_AUDIO_REC_STOP:502\n"));
    EXPECT_EQ(1u, count(">>MSG_AUDIO_REC_STOP:501\n"));
}

TEST_F(AudioCapture, AudioOffAtStartMutesTheCodecButStillPushes) {
    cfg_set_record_audio(0, 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(0, audio_rec_init());
    front_streams = 1;
    for (auto& p : next_pushes(2)) EXPECT_TRUE(silent(p));
    fflush(stdout);
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStdout().find("audio Input status : mute:ON"));
    EXPECT_EQ(0, adc_gain());
}

TEST_F(AudioCapture, MissingDevicePacesSilentPeriodsUntilItAppears) {
    std::string conf_path = board_root() + "/etc/asound.conf";
    std::string conf = read_file(conf_path);
    write_file(conf_path, "# no sound card\n");
    ASSERT_EQ(0, audio_rec_start_thread());
    send(MSG_AUDIO_REC_START);
    front_streams = 1;
    auto t0 = std::chrono::steady_clock::now();
    for (auto& p : next_pushes(4)) EXPECT_TRUE(silent(p));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(secs, 0.1);  // about a period's time each, not a spin

    // The card comes back: the thread opens it again (about once a second) and records.
    write_file(conf_path + ".new", conf);  // a new file: ALSA notices the change by inode
    ASSERT_EQ(0, rename((conf_path + ".new").c_str(), conf_path.c_str()));
    EXPECT_TRUE(wait_until(
        [] {
            auto p = next_pushes(1);
            return !p.empty() && !silent(p[0]);
        },
        4000));
}

}  // namespace
