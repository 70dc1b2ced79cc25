/*
 * Runs a thread that turns snapshot messages into snapshot_request calls, and holds the JPEG
 * hardware for as long as that thread lives. snapshot_thread_start maps the registers, switches
 * the clock on and then starts the thread; snapshot_thread_stop clears the run flag, sends a
 * wake-up message and releases the hardware last. The busy flag is shared by direct callers and
 * the thread, so it is atomic.
 */
#include "encoder/encoder_snapshot.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "device.h"
#include "jpu_abi.h"
#include "msg_codes.h"
#include "msgq.h"
#include "system/system_log.h"

namespace {
#define SRC "encoder_snapshot"

std::atomic<int> g_busy{0};

// The capture step of a snapshot: not part of this system, so never done.
int snapshot_capture(int, int) {
    return 0;
}

// MAP_FAILED and -1 mark what is not held, which lets release_hardware undo a start that failed
// halfway.
struct snapshot_thread {
    std::atomic<int> run{0};
    pthread_t tid;
    bool started = false;
    int mem_fd = -1, clock_fd = -1;
    void* regs = MAP_FAILED;
};
snapshot_thread g_thread;

enum { SNAPSHOT_WAKE = 2101 };

void* t_proc_jpeg_snapshot_loop(void*) {
    log_thread_start(SRC, "t_proc_jpeg_snapshot_loop");
    msgq_flush(MSG_TYPE_SNAPSHOT);
    while (g_thread.run.load()) {
        msgq_msg m;
        if (msgq_recv(&m, MSG_TYPE_SNAPSHOT, 0) <= 0) {
            if (msgq_id() < 0) break;  // no queue: nothing can ever wake us
            continue;
        }
        // The wake-up code matches no request, so it falls through to the loop condition, where
        // the cleared run flag ends the thread.
        if (m.code == MSG_TYPE_SNAPSHOT) snapshot_request(1, m.value);
    }
    return nullptr;
}

// Works from whatever point the start reached and resets each handle, so a repeated call does
// nothing. The clock is switched off through its descriptor before that is closed.
void release_hardware() {
    snapshot_thread& t = g_thread;
    if (t.regs != MAP_FAILED) dev_munmap(t.regs, JPU_REG_SIZE);
    t.regs = MAP_FAILED;
    if (t.mem_fd >= 0) dev_close(t.mem_fd);
    t.mem_fd = -1;
    if (t.clock_fd >= 0) {
        dev_ioctl(t.clock_fd, CLOCKCTRL_JPEG_DISABLE, nullptr);
        dev_close(t.clock_fd);
    }
    t.clock_fd = -1;
}

}  // namespace

int snapshot_request(int source, int arg) {
    g_busy = 1;
    if (snapshot_capture(source, arg)) g_busy = 0;
    return 0;
}

int snapshot_is_busy(void) {
    return g_busy;
}

long snapshot_buffer_size(int ratio) {
    if (ratio <= 0) return -1;  // the ratio divides the buffer
    // A ratio of 7 gives 4,388,571, which rounds up to 1,072 blocks or 4,390,912 bytes; a ratio of
    // 1 is already a multiple and stays 30,720,000.
    const long n = 30720000L / ratio;
    return (n + 4095) / 4096 * 4096;
}

int snapshot_thread_start(void) {
    snapshot_thread& t = g_thread;
    if (t.started) return -1;
    t.mem_fd = dev_open("/dev/mem", O_RDWR | O_NONBLOCK);
    if (t.mem_fd >= 0)
        t.regs = dev_mmap(nullptr, JPU_REG_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, t.mem_fd,
                          JPU_REG_PHYS);
    // regs is still MAP_FAILED when /dev/mem did not open, so this one test covers both failures.
    if (t.regs == MAP_FAILED) {
        printf("[%s:%d] can't map the jpeg registers\n", SRC, __LINE__);
        release_hardware();
        return -1;
    }
    t.clock_fd = dev_open("/dev/clockctrl", O_WRONLY);
    if (t.clock_fd < 0 || dev_ioctl(t.clock_fd, CLOCKCTRL_JPEG_ENABLE, nullptr) < 0) {
        printf("[%s:%d] can't switch the jpeg clock on\n", SRC, __LINE__);
        release_hardware();
        return -1;
    }
    // Set before the thread exists, because the loop tests it first and would otherwise end at
    // once.
    t.run = 1;
    if (pthread_create(&t.tid, nullptr, t_proc_jpeg_snapshot_loop, nullptr) != 0) {
        t.run = 0;
        release_hardware();
        return -1;
    }
    t.started = true;
    return 0;
}

void snapshot_thread_stop(void) {
    snapshot_thread& t = g_thread;
    if (!t.started) return;
    // Cleared before the wake-up is sent, so the woken thread finds it down.
    t.run = 0;
    // The wake-up must arrive: a full queue empties as its readers go on.
    int tries = 0;
    // Up to 500 tries 10 ms apart, about five seconds. Without a delivered message the thread may
    // stay blocked in its receive, and a join could then wait forever.
    while (!msgq_send_code(MSG_TYPE_SNAPSHOT, SNAPSHOT_WAKE, 0, 0, SRC, __LINE__) && ++tries < 500)
        usleep(10000);
    if (tries < 500) {
        pthread_join(t.tid, nullptr);
    } else {
        printf("[%s:%d] snapshot thread left running\n", SRC, __LINE__);
        pthread_detach(t.tid);
    }
    t.started = false;
    release_hardware();
}

// The pointer is valid only until snapshot_thread_stop, which unmaps the window.
volatile void* snapshot_register_window(void) {
    return g_thread.started ? g_thread.regs : nullptr;
}
