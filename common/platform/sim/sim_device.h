// The simulated board's driver registry. Only board/ and kernel/zr_mux/shim use this header:
// product code reaches the drivers through device.h.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zr::sim {

// One open file of a simulated driver. Defaults answer like a node without that operation.
class SimFile {
public:
    virtual ~SimFile() = default;
    virtual int ioctl(unsigned long request, void* arg) {
        (void)request;
        (void)arg;
        errno = ENOTTY;
        return -1;
    }
    virtual void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) {
        (void)addr, (void)length, (void)prot, (void)flags, (void)offset;
        errno = ENODEV;
        return reinterpret_cast<void*>(-1);
    }
    virtual ssize_t read(void* buf, size_t count) {
        (void)buf, (void)count;
        errno = EINVAL;
        return -1;
    }
    virtual ssize_t write(const void* buf, size_t count) {
        (void)buf, (void)count;
        errno = EINVAL;
        return -1;
    }
    // Called once when the last descriptor of this file is closed.
    virtual void release() {}
};

// Opens a new file of the driver for `path` with open(2) flags; null with errno on failure.
using SimOpen = std::function<std::shared_ptr<SimFile>(const std::string& path, int flags)>;

// Registers (or replaces) the driver answering for a node path such as "/dev/vpu_enc".
void register_device(const std::string& path, SimOpen open);
void unregister_device(const std::string& path);
bool device_registered(const std::string& path);

}  // namespace zr::sim

// Registers the board's drivers; called once before the first dev_open. Defined by board/sim
// (a program of the simulated board links it); without it only explicitly registered nodes exist.
extern "C" void zr_sim_board_init(void);
