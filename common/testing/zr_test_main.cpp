// Test main: each test process gets a private SysV IPC namespace, so tests that use the
// system's fixed queue and shared-memory keys run in parallel without meeting each other.
// Where the machine refuses namespaces, tests that touch IPC are serialised by a file lock.
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

bool private_ipc() {
    if (unshare(CLONE_NEWIPC) == 0) return true;
    return unshare(CLONE_NEWUSER | CLONE_NEWIPC) == 0;
}

#ifdef ZR_TSAN_OPTIONS
// The ThreadSanitizer build: the suppression file, for
// the test and (through the environment) every program it starts.
void export_tsan_options() {
    setenv("TSAN_OPTIONS", ZR_TSAN_OPTIONS, 0);
}
#else
void export_tsan_options() {}
#endif

}  // namespace

#ifdef ZR_TSAN_OPTIONS
extern "C" const char* __tsan_default_options() {
    return ZR_TSAN_OPTIONS;
}
#endif

int main(int argc, char** argv) {
    export_tsan_options();
    // Must happen before any thread starts.
    if (!private_ipc()) {
        int fd = open("/tmp/zr-tests-ipc.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0 && flock(fd, LOCK_EX) != 0) perror("flock");
    }
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
