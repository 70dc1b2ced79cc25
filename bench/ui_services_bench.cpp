// dashui's services on the simulated board: from queueing a prompt to its first sample in
// run/speaker.wav, and from a popup's show to its image in run/lcd (framebuffer refresh, no
// multiplexer module). Manual time: each iteration's span ends at the observed effect.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "audio_play.h"
#include "board_path.h"
#include "core/popup_ctrl.h"
#include "mms.h"

namespace {

using Clock = std::chrono::steady_clock;

// The board root and the framework, once per process.
const std::string& root() {
    static std::string r = [] {
        char dir[] = "/tmp/zr-uibench-XXXXXX";
        if (!mkdtemp(dir)) abort();
        std::string cmd =
            std::string("'") + ZR_SOURCE_DIR + "/board/mkroot' " + dir + " >/dev/null";
        if (system(cmd.c_str()) != 0) abort();
        setenv("BOARD_ROOT", dir, 1);
        if (chdir(dir) != 0) abort();  // the install directory: etc/ and share/
        (void)board_root();
        char* argv[] = {const_cast<char*>("bench"), nullptr};
        if (!mmsInit(829 | MMSINIT_SILENT, 1, argv, "./etc/diskorc_arm.xml", "bench", "")) abort();
        return std::string(dir);
    }();
    return r;
}

off_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

uint32_t lcdSequence() {
    std::ifstream in(root() + "/run/lcd", std::ios::binary);
    char h[16] = {};
    in.read(h, sizeof h);
    uint32_t seq;
    memcpy(&seq, h + 12, 4);
    return seq;
}

void BM_PromptQueueToFirstSample(benchmark::State& state) {
    const std::string wav = root() + "/run/speaker.wav";
    static AudioPlayCtrl* player = [] {
        auto* p = new AudioPlayCtrl;  // its thread never ends
        p->start();
        return p;
    }();
    for (auto _ : state) {
        const off_t before = fileSize(wav);
        auto t0 = Clock::now();
        player->play("share/sound/waterdrop.pcm");
        while (fileSize(wav) <= before) usleep(100);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        while (player->isPlaying()) usleep(1000);
    }
}
BENCHMARK(BM_PromptQueueToFirstSample)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_PopupShowToLcd(benchmark::State& state) {
    root();
    static MMSDialogManager dialogs;
    static PopupCtrl* popups = new PopupCtrl(&dialogs, nullptr);
    for (auto _ : state) {
        const uint32_t before = lcdSequence();
        auto t0 = Clock::now();
        popups->popup_booting(15);
        while (lcdSequence() == before) usleep(100);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        popups->show(false);
    }
}
BENCHMARK(BM_PopupShowToLcd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
