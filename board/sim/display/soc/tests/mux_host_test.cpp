// zr_mux_drv loads into the process that opens /dev/zr_mux after the insmod stub recorded it;
// another process's /dev/fbrefresh reaches it through the channel under run/.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "device.h"
#include "display/soc/mux_host.h"
#include "display/soc/soc_sim.h"
#include "sim_device.h"
#include "zr_mux.h"

namespace {

class MuxHost : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = zr::testing::make_board_root("muxhost");
        zr::sim::device_registered("/dev/fb0");
    }
    void insmod(const std::string& args) {
        const std::string line = "insmod " + root_ + "/nand1/driver_files/zr_mux_drv.ko" + args;
        zr::testing::write_file(
            root_ + "/run/commands.log",
            "insmod " + root_ + "/nand1/driver_files/vpu_encoder.ko\n" + line + "\n");
    }
    std::string root_;
};

TEST_F(MuxHost, NoModuleBeforeItsInsmod) {
    EXPECT_EQ(dev_open("/dev/zr_mux", O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(MuxHost, FirstOpenLoadsTheModuleWithTheParametersOfItsInsmodLine) {
    insmod(" cvbs_gui=1 lcd_width=bad");
    const int fd = dev_open("/dev/zr_mux", O_RDWR);
    ASSERT_GE(fd, 0);
    // cvbs_gui=1: the GUI is keyed onto the TV's layer and the LCD is dark.
    EXPECT_TRUE(zr::soc::rdma_info(5).enabled);
    EXPECT_FALSE(zr::soc::rdma_info(2).enabled);
    EXPECT_EQ(zr_mux.lcd_width, 800);  // a value that is not a number is not taken
    int v = 7;
    EXPECT_EQ(dev_ioctl(fd, IOCTL_GET_MUX_ALGO_READY, &v), 0);
    EXPECT_EQ(v, 0);
    const int again = dev_open("/dev/zr_mux", O_RDWR);
    EXPECT_GE(again, 0);
    dev_close(again);
    dev_close(fd);
}

TEST_F(MuxHost, AnotherProcessesRefreshRequestsReachTheModule) {
    insmod("");
    // The other process starts before this one has the module (and its threads).
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        close(go[1]);
        if (read(go[0], &c, 1) != 1) _exit(2);
        const int fr = dev_open("/dev/fbrefresh", O_WRONLY);
        const bool ok = fr >= 0 && dev_ioctl(fr, IOCTL_FBREFRESH_AUTO_ON, nullptr) == 0 &&
                        dev_write(fr, "x", 1) == 1;
        _exit(ok ? 0 : 1);
    }
    close(go[0]);
    const int fd = dev_open("/dev/zr_mux", O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(READ_ONCE(zr_mux.fbrefresh_auto), 0u);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A forwarded call returns once the module has taken it.
    EXPECT_EQ(READ_ONCE(zr_mux.fbrefresh_auto), 1u);
    dev_close(fd);
}

// Without a host that answers, a forwarded request fails within its bound and never hangs.
TEST_F(MuxHost, RefreshWithoutAnAnsweringHostFails) {
    zr::sim::register_mux_host();
    zr::sim::set_fbrefresh_answer_timeout(50);
    const std::string path = zr::sim::fbrefresh_channel_path();
    auto bound_socket = [&path] {
        const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    };
    // Without a host the node does not open, as without the module on the board.
    for (const char* host : {"none", "exited"}) {
        SCOPED_TRACE(host);
        unlink(path.c_str());
        if (std::string(host) == "exited") close(bound_socket());  // its socket file stays
        errno = 0;
        EXPECT_LT(dev_open("/dev/fbrefresh", O_WRONLY), 0);
        EXPECT_EQ(errno, ENXIO);
    }
    // A host that goes after the open, or never answers: each request fails.
    struct Case {
        const char* host;
        int err;
    } cases[] = {{"gone", ENXIO}, {"silent", ETIMEDOUT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        unlink(path.c_str());
        int host = bound_socket();
        const int fr = dev_open("/dev/fbrefresh", O_WRONLY);
        ASSERT_GE(fr, 0);
        if (std::string(c.host) == "gone") {
            close(host);
            host = -1;
        }
        errno = 0;
        EXPECT_EQ(dev_write(fr, "x", 1), -1);
        EXPECT_EQ(errno, c.err);
        errno = 0;
        EXPECT_EQ(dev_ioctl(fr, IOCTL_FBREFRESH_AUTO_ON, nullptr), -1);
        EXPECT_EQ(errno, c.err);
        dev_close(fr);
        if (host >= 0) close(host);
    }
}

}  // namespace
