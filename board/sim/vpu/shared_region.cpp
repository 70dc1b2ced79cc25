/*
 * Sizes the memory once at construction and keeps the descriptor, through which map adds further
 * views. A view made by map stays usable after the destructor, until it is unmapped itself.
 */
#include "shared_region.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace zr::sim {

SharedRegion::SharedRegion(const char* name, size_t size) : size_(size) {
    fd_ = memfd_create(name, MFD_CLOEXEC);
    if (fd_ < 0 || ftruncate(fd_, (off_t)size) != 0) {
        perror(name);
        abort();
    }
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
        perror(name);
        abort();
    }
    base_ = static_cast<uint8_t*>(m);
}

SharedRegion::~SharedRegion() {
    ::munmap(base_, size_);
    ::close(fd_);
}

void* SharedRegion::map(void* addr, size_t length, int prot, int flags, off_t offset) const {
    // Refusals look like those of mmap itself. For a region of 8192 bytes, lengths 1 to 8192 pass.
    if (length == 0 || length > size_ || offset != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    return ::mmap(addr, length, prot, flags, fd_, 0);
}

}  // namespace zr::sim
