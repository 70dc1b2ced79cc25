// The simulated board's driver registry. Only board/ and kernel/zr_mux/shim use this header:
// product code reaches the drivers through device.h.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// A register window a driver handed out with mmap: dev_reg_read/dev_reg_write on addresses
// inside it reach these instead of the memory, so the driver sees every access in order.
class RegisterWindow {
  public:
    virtual ~RegisterWindow() = default;
    virtual uint32_t read32(size_t offset) = 0;
    virtual void write32(size_t offset, uint32_t value) = 0;
};
// Called by a driver's mmap for the mapping it returns; dev_munmap of the mapping ends it.
void register_window(void* base, size_t length, std::shared_ptr<RegisterWindow> window);

}  // namespace zr::sim

// Registers the board's drivers; called once before the first dev_open. Defined by board/sim
// (a program of the simulated board links it); without it only explicitly registered nodes exist.
extern "C" void zr_sim_board_init(void);
