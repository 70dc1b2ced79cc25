// The LED controller's three operations for both kinds: the node commands and the rear
// module's LED frames, in the order they go out.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "core/led_ctrl.h"
#include "ui_env.h"

namespace bc = zr::board_contract;

namespace {

// Commands (board paths) and rear frames ("frame 66 01 00 00 02 69") as they went out.
std::string g_root;
std::vector<std::string> g_out;
// Bytes of a rear frame still being gathered. They are kept between writes, so a frame sent in
// pieces and one sent whole both give one entry in g_out.
std::vector<uint8_t> g_frame;

// Stands in for the shell: nothing is run, and the 0 tells the controller that the command
// succeeded.
int recordShell(const std::string& cmd) {
    std::string c = cmd;
    // Cutting out the root leaves the board's own paths, which the expected commands use. g_root
    // must not be empty here: an empty string is found at 0 every time and the loop would not end.
    for (size_t p; (p = c.find(g_root)) != std::string::npos;) c.erase(p, g_root.size());
    g_out.push_back(c);
    return 0;
}

// Nothing reaches the pty. The full length is returned so that the caller sees a complete write.
ssize_t recordUart(int, const void* buf, size_t len) {
    auto* b = static_cast<const uint8_t*>(buf);
    g_frame.insert(g_frame.end(), b, b + len);
    // Six bytes make a frame, so the entry lands in g_out at the moment its last byte goes out, in
    // order with the node commands.
    if (g_frame.size() >= 6) {
        std::string f = "frame";
        char hex[4];
        for (uint8_t x : g_frame) snprintf(hex, sizeof hex, " %02X", x), f += hex;
        g_out.push_back(f);
        g_frame.clear();
    }
    return ssize_t(len);
}

std::string echo(int value, const char* node) {
    return "/bin/echo " + std::to_string(value) + " > " + node;
}

// The rear LED frame with its code: command 1, address 0, checksum 0x67 + code.
std::string rear(int code) {
    char f[40];
    // The checksum is not cut to a byte. Codes 0 to 2 are used here, giving 67 to 69; from code
    // 0x99 on it would print three digits.
    snprintf(f, sizeof f, "frame 66 01 00 00 %02X %02X", code, 0x67 + code);
    return f;
}

class LedCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_root = zr::testing::make_board_root("led");
        g_out.clear();
        g_frame.clear();
        // The rear module's UART as a pty, so the link's port opens as on the board.
        std::string port = g_root + bc::kRearCameraPort;
        // symlink() fails on a name that exists, so whatever the board root has there goes first.
        unlink(port.c_str());
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        // The slave side can be opened only after grantpt and unlockpt, so both come before the
        // link that leads to it.
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        ASSERT_EQ(0, symlink(ptsname(master), port.c_str()));
        ui_env e = uiDefaultEnv();
        e.run_shell = recordShell;
        e.uart_write = recordUart;
        e.sleep_us = [](unsigned) {};
        uiSetEnv(&e);
    }
    void TearDown() override {
        uiSetEnv(nullptr);
        if (master >= 0) close(master);
    }
    // Stays -1 if SetUp stops early; TearDown still runs then and must not close it.
    int master = -1;
};

}  // namespace

TEST_F(LedCtrlTest, EachOperationWritesItsNodesAndRearLedInOrder) {
    enum Op { Off, First, Second };
    struct Case {
        const char* what;
        LedCtrl::Kind one, other;
        Op op;
        int kind;
        std::vector<std::string> out;
    };
    // Kind 1 selects `one`, other numbers select `other`. The two differ in each row, so a mix-up
    // shows: in the second row `other` would give ring 4 and rear 0 instead of ring 3 and rear 2.
    const Case cases[] = {
        {"all off",
         {3, true},
         {4, true},
         Off,
         0,
         {echo(1, bc::kLedRun), echo(0, bc::kLedStatus), echo(0, bc::kLedMode),
          echo(0, bc::kLedRing), rear(0)}},
        {"first, kind 1 with the rear LED",
         {3, true},
         {4, false},
         First,
         1,
         {echo(500, bc::kLedMode), echo(3, bc::kLedRing), rear(2), echo(1, bc::kLedRun),
          echo(500, bc::kLedStatus)}},
        {"first, other kind: segment 5 shows as 0, run blinks",
         {3, true},
         {5, false},
         First,
         2,
         {echo(500, bc::kLedMode), echo(0, bc::kLedRing), rear(0), echo(500, bc::kLedRun),
          echo(500, bc::kLedStatus)}},
        {"first, a segment the ring lacks switches the mode off again",
         {7, false},
         {0, true},
         First,
         1,
         {echo(500, bc::kLedMode), echo(0, bc::kLedMode), rear(0), echo(1, bc::kLedRun),
          echo(500, bc::kLedStatus)}},
        {"second, kind 1 with a segment",
         {3, true},
         {0, false},
         Second,
         1,
         {echo(250, bc::kLedMode), echo(2, bc::kLedRing), rear(1), echo(1, bc::kLedRun),
          echo(250, bc::kLedStatus)}},
        {"second, kind 1 without a segment keeps ring 0",
         {0, false},
         {3, true},
         Second,
         1,
         {echo(250, bc::kLedMode), echo(0, bc::kLedRing), rear(0), echo(1, bc::kLedRun),
          echo(250, bc::kLedStatus)}},
        {"second, other kind: ring 2 even without a segment",
         {3, false},
         {0, true},
         Second,
         0,
         {echo(250, bc::kLedMode), echo(2, bc::kLedRing), rear(1), echo(500, bc::kLedRun),
          echo(250, bc::kLedStatus)}},
    };
    for (const Case& c : cases) {
        // Cleared before the controller is built, so anything its constructor sent would show up
        // in the comparison too.
        g_out.clear();
        LedCtrl led(c.one, c.other);
        EXPECT_EQ(led.objectName(), "LedCtrl");
        if (c.op == Off) led.allOff();
        if (c.op == First) led.firstPattern(c.kind);
        if (c.op == Second) led.secondPattern(c.kind);
        // Comparing the whole list catches a missing, extra or misplaced command as well as a
        // wrong value.
        EXPECT_EQ(g_out, c.out) << c.what;
    }
}
