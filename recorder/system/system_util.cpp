/*
 * Runs shell commands, attaches shared memory and holds the atomic running flag.
 */
#include "system/system_util.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdio>

#include "board_path.h"
#include "command.h"

int run_system_command(const std::string& command) {
    // Flushed first so that our buffered lines precede the command's output.
    fflush(stdout);
    platform_system(command);
    return 0;
}

// The blank before > matters: in "echo 1> node" the shell would take 1 as a descriptor number, not
// as text.
std::string echo_command(const std::string& value, const std::string& node) {
    return board_path("/bin/echo") + " " + value + " > " + board_path(node);
}

void* get_shm(int key, size_t size) {
    // Without IPC_CREAT a missing segment is an error.
    int id = shmget((key_t)key, size, 0666);
    if (id < 0) {
        printf("%s:%d: shmget Error\n", "get_shm", __LINE__);
        return nullptr;
    }
    void* p = shmat(id, nullptr, 0);
    if (p == (void*)-1) {
        printf("%s:%d: shmat Error\n", "get_shm", __LINE__);
        return nullptr;
    }
    return p;
}

void release_shm(void* address) {
    if (!address || shmdt(address) != 0) printf("Could not close memory segment.\n");
}

namespace {
std::atomic<int> g_running{1};
}  // namespace

void system_set_running(int running) {
    g_running = running;
}
int system_is_running(void) {
    return g_running;
}
