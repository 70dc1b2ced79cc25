// Driver memory that user space maps (the encoder's queue, the decoder's stream buffer):
// one memfd, mapped once for the driver and again for every mmap of the device node, so all
// mappings see the same pages and dev_munmap can release a user's mapping alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace zr::sim {

class SharedRegion {
  public:
    // Ends the process when the memory cannot be had, as a driver that fails to load would.
    SharedRegion(const char* name, size_t size);
    ~SharedRegion();
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;

    uint8_t* base() const { return base_; }
    size_t size() const { return size_; }

    // A device mmap: at most the whole region, from offset 0.
    void* map(void* addr, size_t length, int prot, int flags, off_t offset) const;

  private:
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    size_t size_;
};

}  // namespace zr::sim
