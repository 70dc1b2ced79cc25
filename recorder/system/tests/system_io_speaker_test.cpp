// Speaker set-up from the settings record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hal/vorel/audio/hal_audio_output.h"
#include "sound_fixture.h"
#include "system/system_config.h"
#include "system/system_io_speaker.h"

namespace {

// Each row gives the stored settings, then the volume, enable flag and log line expected. Index 3
// becomes volume 19. Index 12 is beyond the table and becomes 31, while the log still shows the
// raw 12. The log names the mute state, the opposite of the enable flag.
TEST(SpeakerInit, StoresTheSettingsInTheOutput) {
    struct {
        int on, index, volume, enable;
        const char* line;
    } cases[] = {
        {1, 3, 19, 1, "audio Output status : mute:OFF, volume:3 <<<<<\n"},
        {0, 0, 0, 0, "audio Output status : mute:ON, volume:0 <<<<<\n"},
        {1, 9, 31, 1, "audio Output status : mute:OFF, volume:9 <<<<<\n"},
        {1, 12, 31, 1, "audio Output status : mute:OFF, volume:12 <<<<<\n"},  // damaged index
    };
    // The board must exist before the configuration is loaded, and the settings must be stored
    // before speaker_init reads them.
    zr::testing::make_sound_board("speaker");
    SystemConfigInit();
    for (const auto& c : cases) {
        cfg_set_speaker_on((unsigned char)c.on);
        cfg_set_speaker_volume((unsigned char)c.index);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(0, speaker_init());
        fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find("[system/system.io.speaker:")) << out;
        EXPECT_NE(std::string::npos, out.find(c.line)) << out;
        EXPECT_EQ(c.volume, hal_audio_output_get_volume());
        EXPECT_EQ(c.enable, hal_audio_output_get_enable());
    }
    // The output was opened: a period can be played.
    short period[1024] = {};
    // The length is in bytes: 1024 samples of 2 bytes make 2048.
    EXPECT_EQ(0, hal_audio_output_play(period, sizeof period));
}

// Index 0 is silence. From 1 to 9 the volume is 13 + 2 * index, so 1 gives 15 and 9 gives 31.
// Indexes outside the table take the nearest end.
TEST(SpeakerInit, VolumeTableAndItsEnds) {
    const int table[] = {0, 15, 17, 19, 21, 23, 25, 27, 29, 31};
    for (int i = 0; i < 10; i++) EXPECT_EQ(table[i], audio_volume_from_index(i));
    EXPECT_EQ(0, audio_volume_from_index(-1));
    EXPECT_EQ(31, audio_volume_from_index(10));
}

}  // namespace
