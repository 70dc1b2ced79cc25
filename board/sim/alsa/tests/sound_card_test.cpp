// The simulated sound card seen through the host's ALSA tools, as the UI and the factory test
// use them: paced capture, playback into run/speaker.wav, the "ADC PCM" mixer element.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "board_path.h"
#include "command.h"

namespace {

using zr::testing::read_file;
using zr::testing::write_file;

// The tests start the ALSA command-line tools as child processes and read the results back from
// files under root_, so they see the card as another program would, not through its C++ classes.
class SoundCard : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = zr::testing::make_board_root("sound");
        (void)board_root();  // platform init: PATH and the board's ALSA configuration
    }
    // A child ended by a signal gives -1, which cannot be mistaken for an exit status.
    int run(const std::vector<std::string>& argv) {
        int st = platform_exec(argv);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    // Copies the bytes after the first `skip` as 16-bit samples in host byte order and drops an
    // odd last byte. `bytes` must hold at least `skip` bytes, or the unsigned subtraction wraps.
    std::vector<int16_t> samples(const std::string& bytes, size_t skip = 0) {
        std::vector<int16_t> s((bytes.size() - skip) / 2);
        memcpy(s.data(), bytes.data() + skip, s.size() * 2);
        return s;
    }
    std::vector<int16_t> capture(int frames) {
        std::string out = root_ + "/cap.raw";
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The caller still gets whatever was recorded.
        EXPECT_EQ(0, run({"arecord", "-q", "-D", "plug:tcc", "-f", "S16_LE", "-r", "22050", "-c",
                          "1", "-t", "raw", "-s", std::to_string(frames), out}));
        return samples(read_file(out));
    }
    std::string root_;
};

// Builds the expected 44 bytes independently of WavSink, so an error there cannot cancel itself
// out. The byte rate 44100 is 22050 frames of 2 bytes.
std::string wav_header(uint32_t data_bytes) {
    std::string h = "RIFF";
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) h.push_back((char)(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        h.push_back((char)v);
        h.push_back((char)(v >> 8));
    };
    le32(36 + data_bytes);
    h += "WAVEfmt ";
    le32(16);
    le16(1);
    le16(1);
    le32(22050);
    le32(44100);
    le16(2);
    le16(16);
    h += "data";
    le32(data_bytes);
    return h;
}

TEST_F(SoundCard, ArecordOfOneSecondIsPacedAndHas22050Frames) {
    std::string out = root_ + "/one.raw";
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(0, run({"arecord", "-q", "-D", "plug:tcc", "-f", "S16_LE", "-r", "22050", "-c", "1",
                      "-d", "1", "-t", "raw", out}));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // One second is 22050 frames of 2 bytes. The lower time bound fails if the device delivers
    // samples as fast as they are read; the upper one leaves room for starting the process.
    EXPECT_EQ(44100u, read_file(out).size());
    EXPECT_GE(secs, 0.95);
    EXPECT_LT(secs, 2.5);
    // The default source is an audible tone, not silence.
    auto s = samples(read_file(out));
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs((int)v));
    EXPECT_GT(peak, 4000);
}

TEST_F(SoundCard, AplayOutputLandsInTheSpeakerWav) {
    std::vector<int16_t> ramp(4410);
    // Runs from -15000 to 15863, so it fits int16_t, and neighbouring samples differ, so a lost or
    // shifted sample shows up.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (int16_t)(i * 7 - 15000);
    std::string in = root_ + "/ramp.raw";
    write_file(in, std::string(reinterpret_cast<const char*>(ramp.data()), ramp.size() * 2));
    ASSERT_EQ(0, run({"aplay", "-q", "-D", "plug:tcc", "-f", "S16_LE", "-r", "22050", "-c", "1",
                      "-t", "raw", in}));
    std::string wav = read_file(root_ + "/run/speaker.wav");
    // The file may be longer than the ramp, so the check is for a minimum and the expected header
    // is computed from the actual size.
    ASSERT_GE(wav.size(), 44u + ramp.size() * 2);
    EXPECT_EQ(wav_header((uint32_t)(wav.size() - 44)), wav.substr(0, 44));
    auto played = samples(wav, 44);
    played.resize(ramp.size());  // aplay pads its last chunk with silence
    EXPECT_EQ(ramp, played);
}

TEST_F(SoundCard, AmixerSetsTheAdcGainThatCaptureApplies) {
    ASSERT_EQ(0, run({"amixer", "-q", "sset", "ADC PCM", "0"}));
    auto quiet = capture(2205);
    ASSERT_EQ(2205u, quiet.size());
    for (int16_t v : quiet) ASSERT_EQ(0, v);

    // A second amixer process reads the 64 back, which shows that the value outlives the process
    // that set it.
    ASSERT_EQ(0, run({"amixer", "-q", "sset", "ADC PCM", "64"}));
    FILE* f = platform_popen("amixer sget 'ADC PCM'", "r");
    ASSERT_NE(nullptr, f);
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, f)) text += line;
    platform_pclose(f);
    EXPECT_NE(std::string::npos, text.find("Capture 64 ")) << text;
    EXPECT_NE(std::string::npos, read_file(root_ + "/run/commands.log").find("amixer -q sset"));
}

// The UI sets the speaker by numid: 17 scales what is played, 28 and 29 switch it off; 59 and
// 66 mute the capture.
TEST_F(SoundCard, NumidControlsOfTheUiScaleAndMuteWhatTheyShould) {
    std::vector<int16_t> ramp(2205);
    // Covers -13000 to 13448, so both signs go through the scaling and its rounding.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (int16_t)(i * 12 - 13000);
    std::string in = root_ + "/ramp.raw";
    write_file(in, std::string(reinterpret_cast<const char*>(ramp.data()), ramp.size() * 2));
    // The cases run in order on one mixer and their settings carry over. The second sets the
    // volume alone and relies on the switches the first turned on; the fourth turns 28 back on so
    // that 29 alone causes the silence.
    struct Case {
        std::vector<std::pair<int, int>> set;  // numid, value
        int volume;                            // expected gain in 31sts
    } cases[] = {
        {{{17, 31}, {28, 1}, {29, 1}}, 31},
        {{{17, 17}}, 17},
        {{{17, 25}, {28, 0}}, 0},
        {{{28, 1}, {29, 0}}, 0},
    };
    // Each playback is appended to the same WAV file, so a case is compared from where the
    // previous one ended, padding included.
    size_t done = 0;
    for (const Case& c : cases) {
        for (auto [numid, value] : c.set)
            ASSERT_EQ(0, run({"amixer", "-q", "cset", "numid=" + std::to_string(numid),
                              std::to_string(value)}));
        ASSERT_EQ(0, run({"aplay", "-q", "-D", "plug:tcc", "-f", "S16_LE", "-r", "22050", "-c", "1",
                          "-t", "raw", in}));
        auto played = samples(read_file(root_ + "/run/speaker.wav"), 44);
        ASSERT_GE(played.size(), done + ramp.size());
        // Uses the card's own integer arithmetic: at volume 17 the last sample is 13448 * 17 / 31
        // = 7374.
        for (size_t i = 0; i < ramp.size(); i++)
            ASSERT_EQ(ramp[i] * c.volume / 31, played[done + i]) << "volume " << c.volume;
        done = played.size();
    }
    // Each switch is turned on again before the next is tried, so each mute is shown alone. The
    // peak check afterwards proves that capture has come back.
    for (int numid : {59, 66}) {
        ASSERT_EQ(0, run({"amixer", "-q", "cset", "numid=" + std::to_string(numid), "0"}));
        for (int16_t v : capture(1000)) ASSERT_EQ(0, v);
        ASSERT_EQ(0, run({"amixer", "-q", "cset", "numid=" + std::to_string(numid), "1"}));
    }
    int peak = 0;
    for (int16_t v : capture(1000)) peak = std::max(peak, std::abs((int)v));
    EXPECT_GT(peak, 4000);
}

TEST_F(SoundCard, CapturesTheMicrophoneWavWhenPresent) {
    std::vector<int16_t> voice(1000);
    // 1000 frames are not a whole number of sine periods. A sine that ran on would give about -787
    // at frame 1000, while the looped file starts again at 0.
    for (size_t i = 0; i < voice.size(); i++) voice[i] = (int16_t)(3000 * std::sin(i * 0.05));
    std::string data(reinterpret_cast<const char*>(voice.data()), voice.size() * 2);
    write_file(root_ + "/run/mic.wav", wav_header((uint32_t)data.size()) + data);
    auto got = capture(1500);
    ASSERT_EQ(1500u, got.size());
    for (size_t i = 0; i < got.size(); i++)  // the file loops
        ASSERT_EQ(voice[i % voice.size()], got[i]) << "frame " << i;
}

}  // namespace
