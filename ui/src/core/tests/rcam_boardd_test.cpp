// The rear-camera link against the simulated board's module: boardd logs every frame the UI
// sends at boot, for the start-up table and for the orientation, byte for byte and in order.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "board_contract.h"
#include "board_fixture.h"
#include "core/rcam_link.h"
#include "wait_until.h"

TEST(RcamWithBoardd, TheModuleSeesTheStartUpFramesByteForByte) {
    std::string root = zr::testing::make_board_root("rcam");
    std::string boardd = zr::testing::build_dir() + "/board/boardd";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(boardd.c_str(), "boardd", "--root", root.c_str(), "--seconds", "60", nullptr);
        _exit(127);
    }
    const std::string port = root + zr::board_contract::kRearCameraPort;
    ASSERT_TRUE(zr::testing::wait_until([&] { return access(port.c_str(), F_OK) == 0; }, 20000, 1));

    rcamBootInit();
    rcamWriteInitTable();
    rcamSerialWrite(0, 6, 4);  // orientation, as at the recorder's "initialize"

    // Boot, the table's first, second and last rows, its end, the orientation.
    const std::array<uint8_t, 6> frames[] = {rcamFrame(16, 2, 0),        rcamFrame(14, 2, 0),
                                             rcamFrame(9, 0x015D, 0x87), rcamFrame(9, 0x0280, 0x23),
                                             rcamFrame(9, 0x05C1, 0x33), rcamFrame(15, 0, 0),
                                             rcamFrame(0, 6, 4)};
    const size_t total = 2 + 27 + 1 + 1;
    std::vector<std::string> want;
    for (const auto& f : frames) {
        char b[32];
        snprintf(b, sizeof b, "rcam: %02X %02X %02X %02X %02X %02X", f[0], f[1], f[2], f[3], f[4],
                 f[5]);
        want.push_back(b);
    }
    std::string log;
    auto logged = [&] {
        log = zr::testing::read_file(root + "/run/boardd.log");
        size_t n = 0;
        for (size_t p = 0; (p = log.find("rcam: ", p)) != std::string::npos; p++) n++;
        return n;
    };
    zr::testing::wait_until([&] { return logged() >= total; }, 20000, 1);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(logged(), total) << log;
    size_t at = 0;
    for (const std::string& w : want) {
        size_t p = log.find(w, at);
        ASSERT_NE(p, std::string::npos) << w << " (in order) in\n" << log;
        at = p + 1;
    }
}
