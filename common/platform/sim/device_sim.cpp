/*
 * Routes the dev_* calls to driver objects inside the process. The first dev_open or
 * device_registered runs the board hook once; dev_open then finds the path's factory, which makes
 * a SimFile, and files it under a new descriptor. Later calls look the file up by that number,
 * while register accesses look up a window by address. One registry holds all three maps, and its
 * lock is released before any driver code runs.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "device.h"
#include "sim_device.h"

// Weak, so a normal definition linked into the program replaces this empty one.
extern "C" __attribute__((weak)) void zr_sim_board_init(void) {}

namespace zr::sim {
namespace {

// `mu` guards all three maps. It is not recursive, so it must not be held while calling a factory,
// file or window that may itself register something.
struct Registry {
    std::mutex mu;
    std::map<std::string, SimOpen> drivers;
    std::map<int, std::shared_ptr<SimFile>> files;  // by descriptor
    // by start address: length and handler
    std::map<uintptr_t, std::pair<size_t, std::shared_ptr<RegisterWindow>>> windows;
};

// Never destroyed: threads that still call a driver while exit() runs the static destructors
// must find it whole.
Registry& reg() {
    static Registry* r = new Registry;
    return *r;
}

std::once_flag board_once;

// Call without holding `mu`, which register_device takes. The hook must not call dev_open or
// device_registered, as they would enter the same call_once again while it is running.
void ensure_board() {
    std::call_once(board_once, [] { zr_sim_board_init(); });
}

// The returned pointer keeps the file alive through the caller's operation even if another thread
// closes the descriptor meanwhile; release() may then run during that operation.
std::shared_ptr<SimFile> file_of(int fd) {
    auto& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    auto it = r.files.find(fd);
    return it == r.files.end() ? nullptr : it->second;
}

// The window holding [addr, addr + 4), or null.
std::shared_ptr<RegisterWindow> window_at(uintptr_t addr, size_t* offset) {
    auto& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    // upper_bound gives the first window starting after `addr`, so the one before it is the only
    // candidate if windows do not overlap.
    auto it = r.windows.upper_bound(addr);
    if (it == r.windows.begin()) return nullptr;
    --it;
    // All four bytes must fit: in a window at 0x1000 of length 0x100, address 0x10fc is accepted
    // and 0x10fd is not.
    if (addr - it->first + 4 > it->second.first) return nullptr;
    *offset = addr - it->first;
    return it->second.second;
}

}  // namespace

void register_window(void* base, size_t length, std::shared_ptr<RegisterWindow> window) {
    auto& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    // A second window at the same base replaces the first.
    r.windows[reinterpret_cast<uintptr_t>(base)] = {length, std::move(window)};
}

void register_device(const std::string& path, SimOpen open) {
    auto& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    r.drivers[path] = std::move(open);
}

void unregister_device(const std::string& path) {
    auto& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    // Stops new opens only; files already open keep their SimFile.
    r.drivers.erase(path);
}

bool device_registered(const std::string& path) {
    ensure_board();
    auto& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    return r.drivers.count(path) != 0;
}

}  // namespace zr::sim

using namespace zr::sim;

int dev_open(const char* path, int flags) {
    ensure_board();
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    SimOpen open;
    {
        auto& r = reg();
        std::lock_guard<std::mutex> lk(r.mu);
        auto it = r.drivers.find(path);
        if (it == r.drivers.end()) {
            errno = ENOENT;
            return -1;
        }
        // The factory is copied so that it can run unlocked and outlast a concurrent
        // unregister_device.
        open = it->second;
    }
    std::shared_ptr<SimFile> f = open(path, flags);
    // No errno is set here: the caller sees what the factory left.
    if (!f) return -1;
    // A real descriptor keeps numbers unique and lets the process close it like any other.
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        f->release();
        return -1;
    }
    auto& r = reg();
    std::lock_guard<std::mutex> lk(r.mu);
    r.files[fd] = std::move(f);
    return fd;
}

int dev_close(int fd) {
    std::shared_ptr<SimFile> f;
    {
        auto& r = reg();
        std::lock_guard<std::mutex> lk(r.mu);
        auto it = r.files.find(fd);
        if (it == r.files.end()) {
            errno = EBADF;
            return -1;
        }
        // The entry goes before the descriptor is closed. Afterwards the number may be given to
        // another dev_open at once, and a late erase would remove that new file.
        f = std::move(it->second);
        r.files.erase(it);
    }
    f->release();
    return ::close(fd);
}

int dev_ioctl(int fd, unsigned long request, void* arg) {
    auto f = file_of(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    return f->ioctl(request, arg);
}

void* dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    auto f = file_of(fd);
    if (!f) {
        errno = EBADF;
        return MAP_FAILED;
    }
    return f->mmap(addr, length, prot, flags, offset);
}

int dev_munmap(void* addr, size_t length) {
    {
        auto& r = reg();
        std::lock_guard<std::mutex> lk(r.mu);
        // Removed before the unmapping because the address may be reused straight after. Only an
        // exact start address matches; other mappings have no entry to erase.
        r.windows.erase(reinterpret_cast<uintptr_t>(addr));
    }
    return ::munmap(addr, length);
}

uint32_t dev_reg_read(volatile void* base, size_t offset) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(base) + offset;
    size_t off = 0;
    // `off` counts from the window's start, not from `base`: with a window at 0x1000, base 0x1010
    // and offset 4 read register 0x14. Addresses outside the windows are read as plain memory.
    if (auto w = window_at(addr, &off)) return w->read32(off);
    return *reinterpret_cast<volatile uint32_t*>(addr);
}

void dev_reg_write(volatile void* base, size_t offset, uint32_t value) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(base) + offset;
    size_t off = 0;
    if (auto w = window_at(addr, &off)) return w->write32(off, value);
    *reinterpret_cast<volatile uint32_t*>(addr) = value;
}

// Data comes from the SimFile; a plain read() on the same descriptor would reach /dev/null
// instead.
ssize_t dev_read(int fd, void* buf, size_t count) {
    auto f = file_of(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    return f->read(buf, count);
}

ssize_t dev_write(int fd, const void* buf, size_t count) {
    auto f = file_of(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    return f->write(buf, count);
}
