// The factory test screen on the framework: its checks, rows and buttons, with the power
// microcontroller's end of the line on a pty at its UART as on the simulated board.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "core/ui_state.h"
#include "fw_fixture.h"
#include "micom_frame.h"
#include "pty.h"
#include "screens/product/product_ctrl.h"
#include "ui_env.h"

using zr::testing::read_file;
using zr::testing::write_file;

namespace {

const std::string kGsensor = std::string(zr::board_contract::kGsensorDir) + "/";
const std::string kTrigger = zr::board_contract::kFrontSensorTrigger;

ProductCtrl* g_screen = nullptr;
std::mutex g_mu;
std::vector<std::string> g_commands;  // each with the audio label's text when it ran

std::string labelText(const char* name) {
    auto* l = dynamic_cast<MMSLabelWidget*>(g_screen->getWindow()->findWidget(name));
    return l ? l->getText() : "(none)";
}

bool visible(const char* name) {
    MMSWidget* w = g_screen->getWindow()->findWidget(name);
    return w && w->isVisible();
}

// The ALSA tools are only recorded (the real ones take seconds); the rest runs.
int recordShell(const std::string& cmd) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_commands.push_back(cmd + " [" + (g_screen ? labelText("audio_label") : "") + "]");
    }
    if (cmd.find("aplay") != std::string::npos || cmd.find("arecord") != std::string::npos)
        return 0;
    return uiDefaultEnv().run_shell(cmd);
}

std::vector<uint8_t> statusFrame(uint8_t bits, uint8_t th, uint8_t tl) {
    std::vector<uint8_t> f = {MICOM_FRAME_STATUS_ID, bits, th, tl, 0x03, 0x20, 0};
    f[6] = micomChecksum(f.data(), 6);
    return f;
}

std::string withChecksum(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

class ProductScreen : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new std::string(zr::testing::make_board_root("product"));
        fwtest::enterInstallDir();
        char* argv[] = {const_cast<char*>("product"), nullptr};
        ASSERT_TRUE(mmsInit(829, 1, argv, "./etc/diskorc_arm.xml", "product", ""));
        env = uiDefaultEnv();
        env.run_shell = recordShell;
        uiSetEnv(&env);
    }

    // Sets the nodes the checks read ("-" removes one), then builds the screen.
    void start(const char* trigger, const char* probing) {
        node(kTrigger, trigger);
        node(kGsensor + "probing", probing);
        std::string err;
        micom.reset(new zr::board::BoardPty);
        ASSERT_TRUE(
            micom->open(*root + zr::board_contract::kMicomPort, zr::board::raw_line(B19200), &err))
            << err;
        g_commands.clear();
        g_screen = new ProductCtrl();
        g_screen->show(true);
    }
    void TearDown() override {
        delete g_screen;
        g_screen = nullptr;
    }
    void node(const std::string& path, const char* value) {
        if (std::string(value) == "-")
            unlink((*root + path).c_str());
        else
            write_file(*root + path, value);
    }
    // What the screen wrote to the microcontroller so far.
    std::string sent() {
        uint8_t b[256];
        std::string out;
        for (ssize_t n; (n = read(micom->master(), b, sizeof b)) > 0;) out.append((char*)b, n);
        return out;
    }
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_commands;
    }

    static std::string* root;
    static ui_env env;
    std::unique_ptr<zr::board::BoardPty> micom;
};

std::string* ProductScreen::root = nullptr;
ui_env ProductScreen::env;

// Pixels of one colour inside a row.
int pixelsOf(const char* row, uint16_t colour) {
    MMSFBRectangle r = g_screen->getWindow()->findWidget(row)->getGeometry();
    std::vector<uint16_t> fb = fwtest::fbLayer();
    int n = 0;
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++) n += fb[size_t(y) * 800 + x] == colour;
    return n;
}

}  // namespace

TEST_F(ProductScreen, ChecksFillTheCameraVersionAndGsensorRows) {
    const uint16_t blue = fwtest::rgb565(0, 0, 255), red = fwtest::rgb565(255, 0, 0);
    const struct {
        const char* trigger;
        const char* probing;
        const char* text;
        uint16_t colour;  // 0: the dialog's own
        bool gsensor;
    } cases[] = {
        {"1\n", "1\n", "PRODUCT_FCAM_BLACK0", 0, true},
        {"ff\n", "0\n", "PRODUCT_FCAM_BLACK1", blue, false},  // no chip: ten tries, no row
        {"7\n", "-", "PRODUCT_FCAM_BLACK2", red, true},       // probing unreadable: goes on
        {"-", "1\n", "PRODUCT_FCAM_BLACK2", red, true},       // trigger unreadable counts as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.trigger) + " " + c.probing);
        start(c.trigger, c.probing);
        ASSERT_TRUE(fwtest::waitFor([] { return g_screen->checksDone(); }));
        EXPECT_EQ(labelText("cam_label"), c.text);
        EXPECT_TRUE(visible("cam"));
        EXPECT_EQ(labelText("version_label"), "V1. 56");
        EXPECT_TRUE(visible("version"));
        EXPECT_EQ(visible("gsensor"), c.gsensor);
        if (c.gsensor) {
            EXPECT_EQ(read_file(*root + kGsensor + "delay"), "50");
            EXPECT_EQ(read_file(*root + kGsensor + "bandwidth"), "2");
        }
        for (uint16_t colour : {blue, red})
            EXPECT_EQ(pixelsOf("cam", colour) > 20, colour == c.colour) << colour;
        // The status rows wait for the microcontroller.
        EXPECT_FALSE(visible("volt") || visible("temp") || visible("time"));
        TearDown();
    }
}

TEST_F(ProductScreen, StartsTheMixerBacklightAndStatusRowsFollowTheMicrocontroller) {
    start("1\n", "1\n");
    auto cmds = commands();
    EXPECT_TRUE(std::any_of(cmds.begin(), cmds.end(), [](const std::string& c) {
        return c.find("amixer -q cset numid=12 31") != std::string::npos;
    }));
    EXPECT_EQ(backlightOn.load(), 1);

    // The link asks for the status about once a second; the answer fills two rows.
    ASSERT_TRUE(fwtest::waitFor(
        [&] { return sent().find("\x32\x01\x00\x33", 0, 4) != std::string::npos; }));
    auto f = statusFrame(MICOM_STATUS_ACC | MICOM_STATUS_JACK, 0x0C, 0x80);
    micom->send(f.data(), f.size());
    ASSERT_TRUE(fwtest::waitFor([] { return visible("volt") && visible("temp"); }));
    EXPECT_EQ(labelText("volt_label"), "HI");
    EXPECT_EQ(labelText("temp_label"), "T:12.5");
    EXPECT_FALSE(visible("time"));  // no GPS time yet

    // The first time fix sets the clock; the next refresh shows the clock row.
    g_screen->gps().handleLine(
        withChecksum("GPRMC,101500.00,A,3733.000,N,12658.000,E,0.0,0.0,271226,,,A").c_str());
    ASSERT_TRUE(g_screen->gps().clockSet());
    f = statusFrame(MICOM_STATUS_JACK, 0xFF, 0xF8);
    micom->send(f.data(), f.size());
    ASSERT_TRUE(
        fwtest::waitFor([] { return visible("time") && labelText("volt_label") == "LOW"; }));
    EXPECT_EQ(labelText("temp_label"), "T:-0.0");
    // The board's clock, which the fix set: the receiver's date in the Part's form.
    const std::string shown = labelText("time_label");
    EXPECT_EQ(shown.substr(0, 9), "20261227-") << shown;
    EXPECT_EQ(shown.size(), 15u) << shown;
}

TEST_F(ProductScreen, AudioButtonRecordsThenPlaysAndExitSwitchesOff) {
    start("1\n", "1\n");
    fwtest::tap(672, 172);  // audio
    ASSERT_TRUE(fwtest::waitFor([&] {
        auto c = commands();
        return !c.empty() && c.back().find("aplay") != std::string::npos &&
               c.back().find("/tmp/test.pcm [") != std::string::npos;
    }));
    ASSERT_TRUE(fwtest::waitFor([] { return labelText("audio_label") == "PRODUCT_AUDIO"; }));
    std::vector<std::string> audio;
    for (const std::string& c : commands())
        if (c.find("test.pcm") != std::string::npos) audio.push_back(c);
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_NE(audio[0].find("/bin/rm "), std::string::npos) << audio[0];
    EXPECT_NE(audio[1].find("arecord -Dplug:tcc -d2 -traw -r22050 -fS16_LE "), std::string::npos);
    EXPECT_NE(audio[1].find("./share/sound/002.pcm [PRODUCT_AUDIO_RECORD]"), std::string::npos)
        << audio[1];
    EXPECT_NE(audio[2].find("/usr/bin/aplay -Dplug:tcc -t raw -r 22050 -f S16_LE "),
              std::string::npos);
    EXPECT_NE(audio[2].find("[PRODUCT_AUDIO_PLAY]"), std::string::npos) << audio[2];

    // A touch while the last action still ends is dropped, as on the board: tap until taken.
    std::string out;
    auto poweredOff = [&] {
        out += sent();
        return out.find("\x32\x03\x00\x35", 0, 4) != std::string::npos;
    };
    for (int i = 0; i < 10 && !poweredOff(); i++) {
        fwtest::tap(672, 372);  // exit
        fwtest::waitFor(poweredOff, 500);
    }
    EXPECT_TRUE(poweredOff());
}

// A microcontroller that does not answer is asked again only after the link's 5 s wait for an
// answer, not at the once-a-second pace of a talking one.
TEST_F(ProductScreen, ASilentMicrocontrollerIsAskedAgainAfterFiveSeconds) {
    const auto begun = std::chrono::steady_clock::now();
    start("1\n", "1\n");
    const std::string request("\x32\x01\x00\x33", 4);
    std::string out;
    auto requests = [&] {
        out += sent();
        size_t n = 0;
        for (size_t at = out.find(request); at != std::string::npos; at = out.find(request, at + 4))
            n++;
        return n;
    };
    ASSERT_TRUE(fwtest::waitFor([&] { return requests() >= 2; }, 20000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begun);
    EXPECT_GE(waited.count(), 4900);
}
