// The prompt player on the simulated board: real aplay into the sound card, the queue rules,
// the loud prompt's volume and its restoring.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "audio_play.h"
#include "board_fixture.h"
#include "sound_fixture.h"
#include "ui_env.h"

using zr::testing::read_file;

namespace {

// Commands the player ran, in order; aplay can be held until released.
struct Runner {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> commands;
    // While true, watchedArgv() stops each aplay before it starts, which keeps a prompt "playing"
    // for as long as a test needs.
    bool hold = false;
    int inPlayer = 0;  // aplay runs started
};
// watchedArgv() gets nothing but the command, so it finds the current test's Runner through this
// pointer.
Runner* g_runner = nullptr;

bool isPlayer(const std::vector<std::string>& argv) {
    return argv[0].find("aplay") != std::string::npos;
}

// Stands in for the environment's run_argv: notes the command, holds it if asked, then really runs
// it. The run happens outside the lock, so a test can read the list while a prompt plays.
int watchedArgv(const std::vector<std::string>& argv) {
    Runner& r = *g_runner;
    {
        std::unique_lock<std::mutex> lk(r.mu);
        r.commands.push_back(argv);
        if (isPlayer(argv)) {
            // Counted before the hold, so waitPlayers() returns while the prompt is still held.
            r.inPlayer++;
            r.cv.notify_all();
            r.cv.wait(lk, [&] { return !r.hold; });
        }
    }
    return uiDefaultEnv().run_argv(argv);
}

class PromptPlayer : public ::testing::Test {
  protected:
    void SetUp() override {
        root = zr::testing::make_sound_board("prompts", 4.0);
        // The board root is the install directory: share/ holds the prompts.
        ASSERT_EQ(0, chdir(root.c_str()));
        g_runner = &runner;
        ui_env e = uiDefaultEnv();
        e.run_argv = watchedArgv;
        // Installed before the player exists, so its thread's commands go through watchedArgv().
        uiSetEnv(&e);
        player = new AudioPlayCtrl;  // its thread never ends: the object is left to it
    }
    // The order matters: a held aplay would never finish, so it is released first. The player must
    // then be idle before the environment is reset and the Runner destroyed, as a running command
    // uses both.
    void TearDown() override {
        release();
        waitIdle();
        uiSetEnv(nullptr);
    }
    void release() {
        std::lock_guard<std::mutex> lk(runner.mu);
        runner.hold = false;
        runner.cv.notify_all();
    }
    // Counts runs since the start of the test, including those begun before the call; false on
    // time-out.
    bool waitPlayers(int n, int ms = 10000) {
        std::unique_lock<std::mutex> lk(runner.mu);
        return runner.cv.wait_for(lk, std::chrono::milliseconds(ms),
                                  [&] { return runner.inPlayer >= n; });
    }
    // A player that has not begun its first prompt also passes as idle, so the tests call
    // waitPlayers() first.
    void waitIdle() {
        zr::testing::wait_until([&] { return !player->isPlaying(); }, 20000, 1);
        ASSERT_FALSE(player->isPlaying());
    }
    // The last argument of every player run (the files played).
    std::vector<std::string> played() {
        std::lock_guard<std::mutex> lk(runner.mu);
        std::vector<std::string> out;
        for (auto& c : runner.commands)
            if (isPlayer(c)) out.push_back(c.back());
        return out;
    }
    // Turns the commands into a short script of the run: "amixer -q cset numid=17 25" becomes
    // "numid=17 25" from arguments 3 and 4, and any other command becomes "play".
    std::vector<std::string> mixerValues() {
        std::lock_guard<std::mutex> lk(runner.mu);
        std::vector<std::string> out;
        for (auto& c : runner.commands)
            if (c[0].find("amixer") != std::string::npos)
                out.push_back(c[3] + " " + c[4]);
            else
                out.push_back("play");
        return out;
    }

    std::string root;
    Runner runner;
    AudioPlayCtrl* player = nullptr;
};

// Best normalised cross-correlation of `part` against `whole` over the first offsets.
double bestCorrelation(const std::vector<int16_t>& whole, const std::vector<int16_t>& part,
                       size_t window, size_t maxOffset) {
    // Dividing by both energies makes the result independent of loudness. For part {1, 2} and
    // whole {0, 2, 4}, offset 1 gives 10 / sqrt(20 * 5) = 1, although the sound is twice as loud.
    // `part` must hold at least `window` samples.
    double best = 0;
    double pp = 0;
    for (size_t i = 0; i < window; i++) pp += double(part[i]) * part[i];
    for (size_t off = 0; off <= maxOffset && off + window <= whole.size(); off++) {
        double wp = 0, ww = 0;
        for (size_t i = 0; i < window; i++) {
            wp += double(whole[off + i]) * part[i];
            ww += double(whole[off + i]) * whole[off + i];
        }
        // A silent stretch has no energy and is skipped, which avoids a division by zero.
        if (ww > 0 && pp > 0) best = std::max(best, wp / std::sqrt(ww * pp));
    }
    return best;
}

}  // namespace

TEST_F(PromptPlayer, APromptReachesTheSpeakerAsItsFileHoldsIt) {
    const std::string file = "share/themes/default/sound/012.pcm";
    std::string raw = read_file(file);
    ASSERT_GT(raw.size(), 20000u);
    // Queued before the thread waits: it must start at once, not after a time-out.
    player->play(file.c_str());
    ASSERT_TRUE(player->start());
    ASSERT_TRUE(waitPlayers(1, 2500));
    waitIdle();
    auto prompt = zr::testing::as_samples(raw.data(), raw.size());
    auto heard = zr::testing::speaker_samples(root);
    ASSERT_GE(heard.size(), prompt.size());
    // Skip the prompt's silent lead-in, then match a window of speech.
    size_t start = 0;
    while (start < prompt.size() && std::abs(int(prompt[start])) < 500) start++;
    std::vector<int16_t> speech(prompt.begin() + start, prompt.end());
    // bestCorrelation() reads 8192 samples of it without a check of its own.
    ASSERT_GT(speech.size(), 8192u);
    // The speech should start `start` samples into the recording; 4410 more allow 0.2 s of delay
    // at 22,050 Hz.
    EXPECT_GT(bestCorrelation(heard, speech, 8192, start + 4410), 0.99);
}

TEST_F(PromptPlayer, PlayIfIdleDuringAPromptQueuesOneAndDropsTheRest) {
    ASSERT_TRUE(player->start());
    runner.hold = true;
    player->playIfIdle("share/sound/waterdrop.pcm");
    // The first file has to leave the queue before the next call, or playIfIdle() would find it
    // waiting and drop event.pcm.
    ASSERT_TRUE(waitPlayers(1));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(1, player->playIfIdle("share/sound/event.pcm"));
    EXPECT_EQ(1, player->playIfIdle("share/sound/002.pcm"));  // dropped: one waits
    release();
    waitIdle();
    EXPECT_EQ(played(),
              (std::vector<std::string>{"share/sound/waterdrop.pcm", "share/sound/event.pcm"}));
}

TEST_F(PromptPlayer, AfterStopOnlyTheForcedPromptPlays) {
    ASSERT_TRUE(player->start());
    player->stop();
    EXPECT_EQ(0, player->play("share/sound/event.pcm"));
    EXPECT_EQ(0, player->playIfIdle("share/sound/event.pcm"));
    // Accepted after stop() and played by the same thread, so stopping refuses new prompts without
    // ending the player.
    EXPECT_EQ(1, player->playForce("share/sound/002.pcm"));
    ASSERT_TRUE(waitPlayers(1));
    waitIdle();
    EXPECT_EQ(played(), std::vector<std::string>{"share/sound/002.pcm"});
}

TEST_F(PromptPlayer, TheLoudPromptPlaysAtFourAndTheMutedVolumeComesBack) {
    ASSERT_TRUE(player->start());
    player->setVolume(0);
    player->play("share/themes/default/sound/011.pcm");
    ASSERT_TRUE(waitPlayers(1));
    waitIdle();
    // The whole sequence is compared, so the order counts too: three commands for index 4, the
    // prompt, then three for index 0, the volume set above.
    EXPECT_EQ(mixerValues(),
              (std::vector<std::string>{"numid=17 25", "numid=28 1", "numid=29 1", "play",
                                        "numid=17 0", "numid=28 0", "numid=29 0"}));
    EXPECT_NE(read_file(root + "/run/commands.log").find("amixer -q cset numid=17 25"),
              std::string::npos);
}

// Needs no player: setSpeakerVolume() is called directly, with the nearest index on each side of
// the table and then one inside it.
TEST(SpeakerVolume, AnIndexOutsideTheTableRunsNothing) {
    zr::testing::make_board_root("volume");
    Runner r;
    g_runner = &r;
    ui_env e = uiDefaultEnv();
    e.run_argv = watchedArgv;
    uiSetEnv(&e);
    EXPECT_FALSE(setSpeakerVolume(5));
    EXPECT_FALSE(setSpeakerVolume(-1));
    EXPECT_TRUE(r.commands.empty());
    EXPECT_TRUE(setSpeakerVolume(2));
    // One index means three mixer commands, and the first ends in 19 for index 2.
    ASSERT_EQ(r.commands.size(), 3u);
    EXPECT_EQ(r.commands[0].back(), "19");
    // The Runner is local, so the environment stops using it before it goes out of scope.
    uiSetEnv(nullptr);
}
