// The recorder program itself on a fresh board root, with the test as its UI.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "msg_codes.h"
#include "msgq.h"

using zr::testing::read_file;

namespace {

// Polls the UI queue about every 20 ms until the wanted code comes or the time is up. Messages
// with another code are taken off the queue and dropped, so two codes must be awaited in the order
// they are sent. The steady clock keeps the limit unaffected by changes to the wall time.
bool wait_for_ui_code(int code, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    msgq_msg m;
    while (std::chrono::steady_clock::now() < end) {
        if (msgq_recv(&m, MSG_TYPE_UI, 1) > 0 && m.code == code) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Runs the built program in a child whose working directory is the board root, with stdout and
// stderr both going to the log. Exit status 90, 91 or 92 tells that the directory change, the
// redirection or the exec failed. The child leaves with _exit, so the test's own exit handlers do
// not run twice.
pid_t start_dravix(const std::string& root, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.c_str()) != 0) _exit(90);
        FILE* f = freopen(log.c_str(), "w", stdout);
        if (!f || dup2(fileno(stdout), 2) < 0) _exit(91);
        std::string bin = zr::testing::build_dir() + "/recorder/dravix";
        execl(bin.c_str(), "dravix", (char*)nullptr);
        _exit(92);
    }
    return pid;
}

// Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS. On a time-out the child
// is killed and then reaped, so no zombie stays. The -1 returned then does not satisfy WIFEXITED,
// so a hang fails the callers' assertion.
int wait_exit(pid_t pid, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid) return st;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

TEST(Dravix, StartsAfterTheHandshakeLoadsDriversAndClosesOnCommand) {
    std::string root = zr::testing::make_board_root("dravix");
    std::string log = root + "/run/dravix.log";
    msgq_init();
    // The UI queues its settings and 2000 as soon as the recorder runs (it does not wait).
    const int settings[][2] = {{2003, 83}, {2017, 30}, {2018, 15}, {2028, 2}, {2002, 1}, {2000, 0}};
    for (const auto& s : settings) msgq_send_code(MSG_TYPE_SYSTEM, s[0], s[1], 0, "ui", __LINE__);

    // Time-outs, not speeds: on a busy machine the start (drivers, handshake) takes many
    // seconds more than the one it takes alone.
    pid_t pid = start_dravix(root, log);
    ASSERT_TRUE(wait_for_ui_code(MSG_UI_RECORDER_INITIALIZE, 90)) << read_file(log);
    // Sent only once the recorder has announced itself, so the close cannot mix with the start-up
    // settings queued above.
    msgq_send_code(MSG_TYPE_SYSTEM, MSG_RECORDER_CLOSE, 0, 0, "ui", __LINE__);
    int st = wait_exit(pid, 90);
    std::string out = read_file(log);
    ASSERT_TRUE(WIFEXITED(st)) << out;
    EXPECT_EQ(WEXITSTATUS(st), 0) << out;
    EXPECT_NE(out.find("dravix exits: close command"), std::string::npos) << out;

    std::string cmds = read_file(root + "/run/commands.log");
    size_t insmods = 0;
    for (size_t p = cmds.find("insmod "); p != std::string::npos; p = cmds.find("insmod ", p + 1))
        insmods++;
    EXPECT_EQ(insmods, 10u) << cmds;
    // The newline in the needle means that the module name ends its command line, with no
    // parameters after it.
    EXPECT_NE(cmds.find("zr_mux_drv.ko\n"), std::string::npos);
    EXPECT_EQ(read_file(root + "/proc/sys/vm/dirty_expire_centisecs"), "500\n");
    EXPECT_EQ(read_file(root + "/proc/sys/kernel/hung_task_timeout_secs"), "0\n");
    EXPECT_EQ(read_file(root + "/proc/mux_message"), "d\n");
    // The start-up settings were taken by the handshake, so nothing of them is left.
    msgq_msg m;
    EXPECT_LE(msgq_recv(&m, MSG_TYPE_SYSTEM, 1), 0);
}

TEST(Dravix, MissingProfileEndsWithStatusZeroBeforeTheHandshake) {
    std::string root = zr::testing::make_board_root("noprof");
    // The root is newly made for this test, so removing the profile does not disturb the other
    // one.
    unlink((root + "/etc/DEV_TRX4870_HD4D1.cfg").c_str());
    std::string log = root + "/run/dravix.log";
    msgq_init();
    pid_t pid = start_dravix(root, log);
    // No message is sent here: the program has to end by itself within the limit.
    int st = wait_exit(pid, 20);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::string out = read_file(log);
    EXPECT_NE(out.find("There is no Device Config file!"), std::string::npos) << out;
    EXPECT_EQ(out.find("Running SystemWaitingCfgComplete"), std::string::npos);
}

}  // namespace
