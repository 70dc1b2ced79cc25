// The capture pipeline on the simulated board: cameras, VPU and display drivers of board/sim
// behind the same calls as on the board. The recorder's encoder start fills the frame queue;
// the units a normal client pops decode cleanly with ffmpeg and show the burned-in stamp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "device.h"
#include "encoder/encoder_data_queue.h"
#include "encoder/encoder_overlay.h"
#include "encoder/encoder_video.h"
#include "fsh.h"
#include "sim_device.h"
#include "system/system_config.h"
#include "system/system_device.h"
#include "wait_until.h"

namespace {

unsigned drive_mode(void) {
    return SYSTEM_MODE_NORMAL;
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    int st = pclose(p);
    if (st != 0) out += "\n(exit " + std::to_string(st) + ")";
    return out;
}

TEST(CapturePipeline, PoppedUnitsDecodeAndCarryTheStamp) {
    if (!zr::sim::device_registered("/dev/vpu_enc") || system("command -v ffmpeg >/dev/null"))
        GTEST_SKIP() << "no simulated board or ffmpeg";
    const std::string dir = zr::testing::make_temp_dir("pipeline");
    zr::testing::make_board_root("pipeline");
    device_config* prof =
        DeviceConfigOpenFile((zr::testing::source_dir() + "/etc/DEV_TRX4870_HD4D1.cfg").c_str());
    SystemConfigInit();
    cfg_set_front_fps(30);  // the UI's start-up settings
    cfg_set_rear_fps(30);
    DeviceLoadDrivers(prof);  // the board loads the multiplexer module on its insmod
    // The module's start can be slow on a loaded machine: give it a few tries before the
    // capture layer, which ends the process when the node does not open.
    int mux = -1;
    zr::testing::wait_until(
        [&] {
            mux = dev_open("/dev/zr_mux", O_RDWR);
            return mux >= 0;
        },
        10000, 100);
    if (mux < 0) GTEST_SKIP() << "the multiplexer module did not load: " << strerror(errno);
    dev_close(mux);
    SystemSelectCameraType(prof, get_system_config());
    cfg_set_channel_count(2);
    const data_queue_env env = {drive_mode, [] {}};  // no clock thread
    data_queue_set_env(&env);
    int id = shmget(OVERLAY_SHM_KEY, OVERLAY_SHM_SIZE, IPC_CREAT | 0666);
    ASSERT_GE(id, 0);
    auto* seg = static_cast<overlay_shm*>(shmat(id, nullptr, 0));
    memset(seg, 0, sizeof *seg);
    memcpy(seg->text, "TEST", 4);

    ASSERT_EQ(1, EncoderVideoInit());
    ASSERT_EQ(1, overlay_manager_init());
    // The thread's first stamp comes a second after the encoder runs: draw one now.
    std::vector<uint8_t> draw(OVERLAY_BUFFER_SIZE), handover(OVERLAY_BUFFER_SIZE);
    overlay_render(seg, time(nullptr), draw.data(), handover.data());
    const int client = data_queue_create_pop_queue(0x1, DQ_ROLE_NORMAL);
    ASSERT_GE(client, 0);

    // Three seconds of the front camera's units, counted in units, not in wall time: a busy
    // machine encodes fewer a second. The time bound only ends a pipeline that stalled.
    std::ofstream h264(dir + "/front.h264", std::ios::binary);
    int units = 0, iframes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (units < 90 && std::chrono::steady_clock::now() < end) {
        data_queue_unit u;
        if (data_queue_pop_unit(client, &u) <= 0) continue;
        const uint32_t vl = fsh::vl(u.fsh);
        if (fsh::ch(u.fsh) != 0 || vl == 0 || fsh::skip_video(u.fsh)) continue;
        ASSERT_LE(FSH_SIZE + vl, u.size);
        h264.write(reinterpret_cast<const char*>(u.unit + FSH_SIZE), vl);
        units++;
        iframes += fsh::vop(u.fsh) == 1;
    }
    h264.close();
    EncoderVideoStopAll();
    ASSERT_GT(units, 20);
    EXPECT_GE(iframes, 1);

    const std::string errors = run("ffmpeg -v error -i " + dir + "/front.h264 -f null -");
    EXPECT_EQ("", errors);
    // The last picture, as PNG to look at and as raw luminance to check.
    run("ffmpeg -v error -sseof -0.1 -i " + dir + "/front.h264 -frames:v 1 -y " + dir +
        "/last.png");
    // The pictures of the last second as raw luminance: the stamp is checked on the best of
    // them, so one picture taken while the stamp image was being replaced does not decide.
    const std::string gray = dir + "/last.gray";
    std::string r = run("ffmpeg -v error -sseof -1 -i " + dir +
                        "/front.h264 -f rawvideo -pix_fmt gray -y " + gray);
    std::string pixels = zr::testing::read_file(gray);
    const size_t frame = 1280u * 720u;
    ASSERT_GE(pixels.size(), frame) << r;
    ASSERT_EQ(0u, pixels.size() % frame) << r;
    printf("last picture: %s/last.png\n", dir.c_str());

    // "TEST" at the stamp's place (x 60, y 680): most glyph pixels bright, the rest dark.
    std::vector<uint8_t> want(OVERLAY_Y_SIZE, 0);
    overlay_draw_line("TEST", want.data());
    int best_agree = 0, best_lit = 0, total = 0, glyph = 0;
    for (size_t f = 0; f + frame <= pixels.size(); f += frame) {
        int agree = 0, lit = 0;
        total = glyph = 0;
        for (int row = 0; row < 16; row++)
            for (int col = 0; col < 4 * 16; col++) {
                const bool on = want[row * OVERLAY_WIDTH + col] == 255;
                const uint8_t y = (uint8_t)pixels[f + (size_t)(680 + row) * 1280 + 60 + col];
                agree += on == (y > 128);
                total++;
                glyph += on;
                lit += on && y > 128;
            }
        if (agree > best_agree) best_agree = agree, best_lit = lit;
    }
    EXPECT_GT(best_agree * 100 / total, 90) << best_agree << "/" << total;
    EXPECT_GT(best_lit * 100 / glyph, 80) << best_lit << "/" << glyph;
}

}  // namespace
