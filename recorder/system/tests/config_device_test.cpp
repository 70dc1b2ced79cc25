/*
 * Checks the configuration record, the key and value file reader, and the loading of the device
 * profile. The reader turns a profile into the device configuration, from which the system
 * configuration takes its model name, channel count and camera settings. Both configurations are
 * shared across the process, so a test that depends on their contents loads them again first.
 * Edited profiles and expected output live in temporary directories, and failures that end the
 * process or print a message are observed in a forked child.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "board_path.h"
#include "child_run.h"
#include "hal/vorel/tests/fake_soc.h"
#include "system/system_config.h"
#include "system/system_device.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

// The board's own profile in the source tree. Tests that need a changed one write an edited copy
// and leave this file alone.
std::string profile_path() {
    return zr::testing::source_dir() + "/etc/DEV_TRX4870_HD4D1.cfg";
}

// The default image is checked by a decoder written from the field tables, not by the
// accessors that wrote it.
TEST(SystemConfig, DefaultImageMatchesIndependentDecoder) {
    std::string root = zr::testing::make_board_root("cfg");
    // Loaded before SystemConfigInit, because the record takes values such as the model name from
    // the profile.
    DeviceConfigOpenFile(profile_path().c_str());
    system_config* c = SystemConfigInit();
    // A null path selects the default location, which lies under the temporary board root, so the
    // file can be picked up there.
    ASSERT_EQ(SaveConfigToStorage(c, nullptr), 0);
    std::string image = root + "/nand1/Configs/config.dat";
    std::string cmd = "python3 '" + zr::testing::source_dir() +
                      "/recorder/system/tests/config_image_check.py' '" + image +
                      "' TRX4870_HD4D1 1 2 2";
    // The script's exit status is the verdict. The command is printed on failure so that it can be
    // run again by hand.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The highest valid index is the channel count plus two: with one channel 3 is accepted and 4
// refused, with two channels 4 is accepted and 5 refused. Refused reads give 255 for resolution
// and mode, but 0 for the frame rate.
TEST(SystemConfig, CameraAccessorsAreBoundedByTheChannelCount) {
    SystemConfigInit();
    cfg_set_channel_count(1);
    cfg_set_record_resol(3, 7);
    EXPECT_EQ(cfg_get_record_resol(3), 7);
    EXPECT_EQ(cfg_get_record_resol(4), 255);
    EXPECT_EQ(cfg_get_record_resol(-1), 255);
    EXPECT_EQ(cfg_get_rec_mode(4), 255);
    EXPECT_EQ(cfg_get_rec_mode(0), 3);
    // A copy of the whole record is compared afterwards, because a refused setter could still
    // write into a neighbouring field, which reading back the same index would not show.
    unsigned char before[SYSTEM_CONFIG_SIZE];
    memcpy(before, get_system_config(), sizeof before);
    cfg_set_record_fps(4, 15);
    cfg_set_parking_fps(-1, 15);
    cfg_set_motion_sensitivity(9, 5);
    EXPECT_EQ(memcmp(before, get_system_config(), sizeof before), 0);
    EXPECT_EQ(cfg_get_record_fps(4), 0);
    cfg_set_channel_count(2);
    cfg_set_record_fps(4, 15);
    EXPECT_EQ(cfg_get_record_fps(4), 15);
    EXPECT_EQ(cfg_get_record_resol(5), 255);
}

TEST(SystemConfig, FullLengthModelNameHasNoTerminatorAndPrintsBounded) {
    std::string dir = zr::testing::make_temp_dir("model");
    // The name fills all 32 bytes of the field, and three more characters are added in the file to
    // check that the excess is dropped.
    std::string name(32, 'M');
    std::string text = read_file(profile_path());
    size_t at = text.find("modelName = TRX4870_HD4D1");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, strlen("modelName = TRX4870_HD4D1"), "modelName = " + name + "XYZ");
    write_file(dir + "/p.cfg", text);
    DeviceConfigOpenFile((dir + "/p.cfg").c_str());
    system_config* c = SystemConfigInit();
    // The length is given explicitly, since the field has no terminator and reading it as a C
    // string would run on into the following bytes.
    EXPECT_EQ(std::string(c->modelName, 32), name);
    // The version keeps its value, so the characters beyond 32 were not written over it.
    EXPECT_EQ(sc_load<uint8_t>(c, SC_OFF(VERSION_MAJOR)), 2);
    // The 40 bytes leave room for 32 characters and a terminator, which the getter has to add
    // itself.
    char out[40];
    cfg_get_model_name(out, sizeof out);
    EXPECT_EQ(std::string(out), name);
}

TEST(SystemConfig, LiveFieldsRoundTripUnaligned) {
    SystemConfigInit();
    // 87.25 has an exact binary form, so the round trip can be compared without a tolerance.
    cfg_set_gps_speed(87.25);
    cfg_set_gps_fixed(1);
    cfg_set_gsensor_raw(-3, 1024, 1536);
    cfg_set_acc(0);
    EXPECT_DOUBLE_EQ(cfg_get_gps_speed(), 87.25);
    EXPECT_EQ(cfg_get_gsensor().raw_x, -3);
    EXPECT_EQ(cfg_get_gsensor().raw_z, 1536);
    // Little-endian bytes at the record's own offsets.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(get_system_config());
    // The raw value -3 is 0xFFFD in 16 bits, stored low byte first as 0xFD and then 0xFF.
    EXPECT_EQ(b[119], 0xFD);
    EXPECT_EQ(b[120], 0xFF);
    EXPECT_EQ(b[99], 1);
    cfg_set_speaker_on(0);
    EXPECT_EQ(cfg_get_speaker_on(), 0);
    cfg_set_speaker_on(1);
    // Switching the speaker on sets bit 4, and the other bits of this byte are expected to be
    // zero.
    EXPECT_EQ(b[162], 0x10);
}

TEST(SystemConfig, SaveReportsAnUnwritablePath) {
    zr::testing::make_board_root("cfgsave");
    // Run in a child only to capture the printed error; the return value comes back as the exit
    // status.
    auto r = rcore_test::run_child(
        [] { _exit(SaveConfigToStorage(get_system_config(), "/nope") == -1 ? 0 : 1); });
    EXPECT_TRUE(r.exited(0)) << r.out;
    EXPECT_NE(r.out.find(">> ERROR File open : "), std::string::npos) << r.out;
    // A null record is refused with -1, whereas a null path is allowed and means the default
    // location.
    EXPECT_EQ(SaveConfigToStorage(nullptr, nullptr), -1);
}

// --- fcfg --------------------------------------------------------------------------------

struct FcfgCase {
    const char* name;
    // Null for the two length rows, whose text is built by fcfg_text.
    const char* text;
    const char* section;
    const char* key;
    int found;  // 1 found, 0 no section, -1 no key
    // The integer reader gives 0 both for a missing key and for a value without digits, so only
    // the field above tells those cases apart.
    int number;
};

// The rows fix the reader's rules. A number starts at the first digit, so -12 reads as 12, and its
// prefix picks the base: 0x1F is 31 and 010 is 8. A key may match inside a longer word, as enable
// does in xenable, but only with the same case and with nothing except blanks before the equals
// sign. A line counts only if it ends in CR or LF, and the search stops at the next section.
const FcfgCase kFcfgCases[] = {
    {"plain", "[S]\nk = 12\n", "S", "k", 1, 12},
    {"hex", "[S]\nk = 0x1F\n", "S", "k", 1, 31},
    {"hex100", "[S]\nk=0x64\n", "S", "k", 1, 100},
    {"octal", "[S]\nk = 010\n", "S", "k", 1, 8},
    {"minus skipped", "[S]\nk = -12\n", "S", "k", 1, 12},
    {"no digit", "[S]\nk = abc\n", "S", "k", 1, 0},
    {"no equals", "[S]\nk 5\n", "S", "k", -1, 0},
    {"hash comment", "[S]\na = 5 # k = 7\n", "S", "k", -1, 0},
    {"slash comment", "[S]\na = 5 // k = 7\n", "S", "k", -1, 0},
    {"comment after value", "[S]\nk = 9 # 4\n", "S", "k", 1, 9},
    {"cr ends", "[S]\rk=7\r", "S", "k", 1, 7},
    {"crlf ends", "[S]\r\nk=7\r\n", "S", "k", 1, 7},
    {"key inside line", "[S]\nxenable = 1\n", "S", "enable", 1, 1},
    {"case differs", "[S]\nsubWidth=640\n", "S", "width", -1, 0},
    {"longer key", "[S]\nwidthx = 3\n", "S", "width", -1, 0},
    {"tab after key", "[S]\nk\t= 4\n", "S", "k", 1, 4},
    {"next section ends", "[A]\n[B]\nk = 2\n", "A", "k", -1, 0},
    {"second section", "[A]\nk = 1\n[B]\nk = 2\n", "B", "k", 1, 2},
    {"section case", "[s]\nk = 1\n", "S", "k", 0, 0},
    {"missing section", "[A]\nk = 1\n", "B", "k", 0, 0},
    {"last line without end", "[S]\nk = 5", "S", "k", -1, 0},
    {"last line with end", "[S]\nk = 5\n", "S", "k", 1, 5},
    {"127 bytes fit", nullptr, "S", "k", 1, 3},
    {"128 bytes end the scan", nullptr, "S", "k", -1, 0},
};

std::string fcfg_text(const FcfgCase& c) {
    if (c.text) return c.text;
    // A padding line before the key: 127 bytes + LF fits the window, 128 + LF does not.
    size_t len = strcmp(c.name, "127 bytes fit") == 0 ? 127 : 128;
    // The padding line comes before the key, so a reader that stops at it never reaches k. The
    // length is chosen by the row's name, so renaming the 127 row would turn it into the 128 case.
    return "[S]\n" + std::string(len, 'p') + "\nk = 3\n";
}

TEST(Fcfg, ReaderRulesTable) {
    std::string dir = zr::testing::make_temp_dir("fcfg");
    for (const auto& c : kFcfgCases) {
        std::string path = dir + "/t.cfg";
        write_file(path, fcfg_text(c));
        fcfg_handle* h = fcfg_open(path.c_str(), "r");
        ASSERT_NE(h, nullptr);
        char buf[16] = {};
        // Both lookups use one handle. The integer lookup follows a string lookup that has already
        // read the file, so each call has to search from the start.
        EXPECT_EQ(fcfg_get_string(c.section, c.key, buf, sizeof buf, h), c.found) << c.name;
        EXPECT_EQ(fcfg_get_int(c.section, c.key, h), c.number) << c.name;
        fcfg_close(h);
    }
}

TEST(Fcfg, StringValuesKeepTrailingSpacesAndFillWithoutTerminator) {
    std::string dir = zr::testing::make_temp_dir("fcfgs");
    std::string path = dir + "/t.cfg";
    write_file(path, "[S]\nname =   ab c  \nlong = abcdef\n");
    fcfg_handle* h = fcfg_open(path.c_str(), "r");
    ASSERT_NE(h, nullptr);
    char buf[16];
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(fcfg_get_string("S", "name", buf, sizeof buf, h), 1);
    // Blanks before the value are skipped, while those inside and after it are kept.
    EXPECT_STREQ(buf, "ab c  ");
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(fcfg_get_string("S", "long", buf, 4, h), 1);
    // With a size of 4 the reader stores abcd and no terminator. The fifth byte keeps its Z, which
    // shows that nothing was written past the size; callers must leave room and clear the buffer
    // themselves.
    EXPECT_EQ(std::string(buf, 5), "abcdZ");
    fcfg_close(h);
    EXPECT_EQ(fcfg_open((dir + "/none.cfg").c_str(), "r"), nullptr);
}

// --- Device profile -----------------------------------------------------------------------

TEST(DeviceProfile, BoardProfileReadsAsTwoCamerasWithoutNetwork) {
    device_config* d = DeviceConfigOpenFile(profile_path().c_str());
    EXPECT_EQ(d->version, 100u);
    EXPECT_EQ(std::string(d->modelName), "TRX4870_HD4D1");
    EXPECT_EQ(d->front.enable, 1);
    EXPECT_EQ(d->front.width, 1280);
    EXPECT_EQ(d->front.height, 720);
    EXPECT_EQ(d->front.supportResolution0, 1u);
    EXPECT_EQ(d->rear.enable, 1);
    EXPECT_EQ(d->rear.width, 720);
    EXPECT_EQ(d->rear.height, 480);
    EXPECT_EQ(d->rear.supportResolution0, 2u);
    EXPECT_EQ(d->network.enable, 0);
    // Opening the profile also sets the channel count in the system configuration: 2 here, and 1
    // when the front camera is disabled.
    EXPECT_EQ(cfg_get_channel_count(), 2);
    EXPECT_EQ(DeviceConfigGetResolution0(1), 2u);
}

// Writes a copy of the board profile with the first occurrence of one text replaced, and returns
// its path. Each call uses a new temporary directory.
std::string profile_with(const std::string& from, const std::string& to) {
    std::string text = read_file(profile_path());
    size_t at = text.find(from);
    // A replacement text that is not found is reported as a failure, since the test would
    // otherwise run on an unchanged profile. ADD_FAILURE is used because the fatal assertions
    // cannot appear in a function that returns a value.
    if (at == std::string::npos)
        ADD_FAILURE() << from;
    else
        text.replace(at, from.size(), to);
    std::string dir = zr::testing::make_temp_dir("prof");
    write_file(dir + "/p.cfg", text);
    return dir + "/p.cfg";
}

TEST(DeviceProfile, FrontDisabledLeavesFrontFieldsZero) {
    // The section header is part of the search text because an enable key alone would not say
    // which camera is meant.
    std::string p = profile_with("[FRONT_CAMERA]\nenable = 1", "[FRONT_CAMERA]\nenable = 0");
    device_config* d = DeviceConfigOpenFile(p.c_str());
    EXPECT_EQ(d->front.sensorType, 0);
    EXPECT_EQ(d->front.width, 0);
    EXPECT_EQ(d->front.supportResolution0, 0u);
    EXPECT_EQ(cfg_get_channel_count(), 1);
}

struct ExitCase {
    const char* name;
    const char* from;
    const char* to;
    // Text that must appear in the child's output.
    const char* line;
};

TEST(DeviceProfile, BrokenProfilesEndTheProcessWithStatusZero) {
    const ExitCase cases[] = {
        {"version 99", "version = 100", "version = 99", "DEVICE INFO FILE VERSION MISSMATCH"},
        {"no DEVICE_INFO", "[DEVICE_INFO]", "[DEVICE]", "no section found! :DEVICE_INFO"},
        {"no REAR_CAMERA", "[REAR_CAMERA]", "[REAR]", "no section found! :REAR_CAMERA"},
        {"no NETWORK", "[NETWORK]", "[NET]", "no section found! :NETWORK"},
    };
    for (const auto& c : cases) {
        std::string p = profile_with(c.from, c.to);
        auto r = rcore_test::run_child([&] { DeviceConfigOpenFile(p.c_str()); });
        // A broken profile ends the process with status 0, so the status does not tell the cause
        // and the printed line is checked as well. If the function returned, run_child would give
        // 99.
        EXPECT_TRUE(r.exited(0)) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << ": " << r.out;
    }
    auto r = rcore_test::run_child([] { DeviceConfigOpenFile("/nonexistent/p.cfg"); });
    EXPECT_TRUE(r.exited(0));
    EXPECT_NE(r.out.find("There is no Device Config file!"), std::string::npos) << r.out;

    // 0x64 is 100, so a version written in hexadecimal passes the same check. No exit is expected,
    // so this runs without a child.
    std::string hex = profile_with("version = 100", "version = 0x64");
    EXPECT_EQ(DeviceConfigOpenFile(hex.c_str())->version, 100u);
}

TEST(DeviceProfile, DriversLoadInOrderWithTheDisplayParameter) {
    std::string root = zr::testing::make_board_root("drv");
    std::string dir = root + "/nand1/driver_files/";
    const char* mods[] = {"zr_sensor_front_KTS518X_drv",
                          "zr_sensor_rear_HM0435_drv",
                          "zr_capture0_drv",
                          "zr_capture1_drv",
                          "zr_capture2_drv",
                          "zr_capture3_drv",
                          "vpu_manager",
                          "vpu_encoder",
                          "vpu_decoder"};
    std::string want;
    // One command per module in list order; the multiplexer driver is appended separately because
    // only its line changes with the display setting.
    for (const char* m : mods) want += "insmod " + dir + m + ".ko\n";

    device_config d{};
    d.liveDisplay = 1;
    EXPECT_EQ(DeviceLoadDrivers(&d), 1);
    EXPECT_EQ(read_file(root + "/run/commands.log"), want + "insmod " + dir + "zr_mux_drv.ko\n");

    // The log is emptied so that the second comparison sees only the commands of the second run.
    write_file(root + "/run/commands.log", "");
    write_file(root + "/run/stub-status/insmod", "1\n");  // failures are not examined
    d.liveDisplay = LIVE_DISPLAY_CVBS_ONLY;
    EXPECT_EQ(DeviceLoadDrivers(&d), 1);
    EXPECT_EQ(read_file(root + "/run/commands.log"),
              want + "insmod " + dir + "zr_mux_drv.ko cvbs_gui=1\n");
}

TEST(DeviceProfile, CameraSelectionSetsFpsResolutionAndSubstream) {
    fake_soc::Board soc;  // the capture devices that take the camera frames
    fake_soc::install(&soc);
    device_config* d = DeviceConfigOpenFile(profile_path().c_str());
    system_config* c = SystemConfigInit();
    // Different front and rear rates show whether each camera received its own value.
    cfg_set_front_fps(15);
    cfg_set_rear_fps(30);
    EXPECT_EQ(SystemSelectCameraType(d, c), 0);
    EXPECT_EQ(cfg_get_record_fps(0), 15);
    EXPECT_EQ(cfg_get_parking_fps(0), 15);
    EXPECT_EQ(cfg_get_record_resol(0), RESOLUTION_1280x720);
    EXPECT_EQ(cfg_get_record_fps(1), 30);
    EXPECT_EQ(cfg_get_record_resol(1), RESOLUTION_720x480);
    EXPECT_EQ(cfg_get_substream(), 0);
    EXPECT_EQ(cfg_get_avi(), 1);

    // The flags are set on the loaded configuration and the selection is run again. With
    // substreams on, indexes 2 and 3 get fixed values, 25 frames per second at 800x480,
    // independent of the 15 and 30 chosen for the main streams.
    d->front.supportSubstream = 1;
    d->rear.supportSubstream = 1;
    SystemSelectCameraType(d, c);
    EXPECT_EQ(cfg_get_substream(), 1);
    EXPECT_EQ(cfg_get_record_fps(2), 25);
    EXPECT_EQ(cfg_get_parking_fps(3), 25);
    EXPECT_EQ(cfg_get_record_resol(3), RESOLUTION_800x480);
}

}  // namespace
