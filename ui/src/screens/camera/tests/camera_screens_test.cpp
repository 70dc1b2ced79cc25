// The camera and picture screens on the framework with the real dialogs and message queue:
// what a save sends the recorder, when it asks for a capture restart, and what it writes to
// the sensors (/dev/rio's log, the rear sensor's node, the rear module's UART).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "core/popup_ctrl.h"
#include "core/system_msgq.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "msg_codes.h"
#include "msgq.h"
#include "rear_uart.h"
#include "screen_fixture.h"
#include "screens/camera/menu_fbright_ctrl.h"
#include "screens/camera/menu_fcam_ctrl.h"
#include "screens/camera/menu_rbright_ctrl.h"
#include "screens/camera/menu_rcam_ctrl.h"

using zr::testing::read_file;

namespace {

using Sends = std::vector<std::pair<int, int>>;
using screentest::drainCommands;

// BOARD_ROOT must be set before this is called: a std::string cannot be built from the null that
// getenv() otherwise returns.
std::string root() {
    return getenv("BOARD_ROOT");
}

// Fixture whose save() starts from default settings, a cleared restart flag, no rio log and an
// empty command queue, so one case cannot colour the next. The rear node is not emptied there; a
// test that makes the screen write to it has to read it.
class CameraScreens : public screentest::ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // The rear sensor's driver end of its node: what the screen writes is read here.
        rearNode = open((root() + zr::board_contract::kRearSensorReg).c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(rearNode, 0);
    }
    void TearDown() override {
        close(rearNode);
        ScreenTest::TearDown();
    }
    // Opens the screen, moves its buttons to the positions given, saves and closes it; what
    // was sent to the recorder.
    Sends save(SettingsCtrl& s, const std::map<std::string, int>& positions) {
        *getSysInfoRecord() = sysInfoDefaults();
        // The flag is only ever raised by the screens shown here, so a 1 left by an earlier case
        // would hide a missing request.
        cameraSettingChanged = 0;
        unlink((root() + "/run/rio.log").c_str());
        // Emptied before the screen opens, so the drain at the end returns just what this save
        // sent, in send order.
        drainCommands();
        s.show(true);
        EXPECT_NE(s.getWindow(), nullptr);
        for (const auto& [name, pos] : positions) s.setButtonsConnItemPos(name, pos);
        s.save();
        s.show(false);
        return drainCommands();
    }
    // The node is opened non-blocking, so with nothing written read() fails instead of hanging,
    // and the result is an empty string.
    std::string rearNodeWrites() {
        char buf[512];
        ssize_t n = read(rearNode, buf, sizeof buf);
        return n > 0 ? std::string(buf, size_t(n)) : "";
    }

    int rearNode = -1;
};

}  // namespace

// The buttons under test start at position 1 by default, so position 0 is a change and position 1
// is none. A frame rate is sent converted (position 0 goes out as 15), the parking switch as its
// plain position.
TEST_F(CameraScreens, FrameRatesAndRearParkingGoToTheRecorderAndAskForARestart) {
    MenuFcamCtrl front;
    MenuRcamCtrl rear;
    struct Case {
        const char* what;
        SettingsCtrl& screen;
        std::map<std::string, int> positions;
        // Copied to rearLedActive before the save. The front frame rate asks for a restart even
        // with 0 here; the rear one needs 1.
        int rearActive;
        Sends sends;
        int restart;
    } cases[] = {
        {"front 15 fps", front, {{"f_frame", 0}}, 0, {{MSG_UI_SET_FRONT_FPS, 15}}, 1},
        {"front unchanged", front, {{"f_frame", 1}}, 1, {}, 0},
        {"rear both, rear camera recording",
         rear,
         {{"r_frame", 0}, {"park_r_rec", 0}},
         1,
         {{MSG_UI_SET_REAR_FPS, 15}, {MSG_UI_SET_REAR_PARK_REC, 0}},
         1},
        {"rear 15 fps, no rear camera", rear, {{"r_frame", 0}}, 0, {{MSG_UI_SET_REAR_FPS, 15}}, 0},
        {"rear parking only", rear, {{"park_r_rec", 0}}, 1, {{MSG_UI_SET_REAR_PARK_REC, 0}}, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        rearLedActive = c.rearActive;
        EXPECT_EQ(save(c.screen, c.positions), c.sends);
        EXPECT_EQ(cameraSettingChanged.load(), c.restart);
        // An empty send list can stand for UNCHANGED because each button changed in these cases
        // has a recorder code. That would not hold for the picture screens, which save without
        // sending one.
        EXPECT_EQ(c.screen.lastSaveResult(),
                  c.sends.empty() ? SettingsCtrl::UNCHANGED : SettingsCtrl::SAVED);
        for (const auto& [name, pos] : c.positions) {
            // The first row only gives a starting value; the loop replaces it with the field of
            // the row that bears the button's name.
            const int32_t SysInfo::*field = c.screen.table()[0].field;
            for (const SettingsButton& b : c.screen.table())
                if (b.name == name) field = b.field;
            // The record keeps the position, not the value sent: after 15 fps goes out, r_frame
            // holds 0.
            EXPECT_EQ(getSysInfoRecord()->*field, pos) << name;
        }
    }
}

// One changed picture value rewrites the whole set of its sensor: f_shade alone gives six front
// registers, with sharpness and brightness at their defaults, and a new mounting alone still gives
// four rear node lines.
TEST_F(CameraScreens, PictureSavesWriteTheSensorsWhicheverValueChanged) {
    MenuFbrightCtrl front;
    MenuRbrightCtrl rear;
    RearUart uart;
    uart.open(root());
    // The last byte is the sum of the five before it: 0x66 + 0x06 + 0x07 = 0x73. The value 0x07
    // belongs to r_location 0.
    const std::vector<uint8_t> rearWindow = {0x66, 0x00, 0x00, 0x06, 0x07, 0x73};
    struct Case {
        const char* what;
        SettingsCtrl& screen;
        std::map<std::string, int> positions;
        int rearActive;
        const char* rio;
        const char* node;
        std::vector<uint8_t> uart;
    } cases[] = {
        {"front shade only: all six registers",
         front,
         {{"f_shade", 2}},
         1,
         "0x0374 = 0x5B\n0x05B0 = 0x0C\n0x04B0 = 0x86\n0x04B6 = 0x2E\n0x04BD = 0x6A\n"
         "0x04C0 = 0x00\n",
         "",
         {}},
        {"front unchanged", front, {{"f_sharp", 1}}, 1, "", "", {}},
        {"rear picture",
         rear,
         {{"r_bright", 2}, {"r_shade", 0}},
         1,
         "",
         "0x10 F1\n0x11 35\n0x12 19\n0x25 0x20\n",
         {}},
        {"rear mounting, rear camera recording",
         rear,
         {{"r_location", 0}},
         1,
         "",
         "0x10 E1\n0x11 40\n0x12 19\n0x25 0x20\n",
         rearWindow},
        {"rear mounting, no rear camera: the recorder start sends it",
         rear,
         {{"r_location", 0}},
         0,
         "",
         "0x10 E1\n0x11 40\n0x12 19\n0x25 0x20\n",
         {}},
        {"rear unchanged", rear, {{"r_location", 1}}, 1, "", "", {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        rearLedActive = c.rearActive;
        // Clears the bytes of the case before and puts the recording hooks in place, so bytes()
        // below covers this save alone.
        RearUart::watch();
        EXPECT_EQ(save(c.screen, c.positions), Sends{}) << "no recorder code";
        EXPECT_EQ(read_file(root() + "/run/rio.log"), c.rio);
        // Read in each case, even where nothing is expected, so that no text is left over for the
        // next comparison.
        EXPECT_EQ(rearNodeWrites(), c.node);
        EXPECT_EQ(RearUart::bytes(), c.uart);
    }
}
