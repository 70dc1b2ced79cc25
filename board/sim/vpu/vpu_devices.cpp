// The VPU's device nodes: /dev/vpu_mgr (clock and power), /dev/vpu_enc, /dev/vpu_dec.
#include <cerrno>
#include <mutex>

#include "sim_device.h"
#include "vpu_decoder.h"
#include "vpu_encoder.h"

namespace zr::sim {
namespace {

// The clock setting sits in function-local statics, so every open of the node shares one value
// under one mutex, and it outlasts the file that set it.
class VpuMgrFile : public SimFile {
  public:
    int ioctl(unsigned long request, void* arg) override {
        if (request != VPU_MGR_SET_CLOCK) {
            errno = ENOTTY;
            return -1;
        }
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        std::lock_guard<std::mutex> lk(mu());
        clock() = *static_cast<const vpu_clock_block*>(arg);
        return 0;
    }

  private:
    static std::mutex& mu() {
        static std::mutex m;
        return m;
    }
    static vpu_clock_block& clock() {
        static vpu_clock_block c{};
        return c;
    }
};

// Forwards to the one board encoder. The only state of an open file is its count of units already
// seen, so readers that wait on separate files do not use up each other's wake-ups.
class VpuEncFile : public SimFile {
  public:
    int ioctl(unsigned long request, void* arg) override {
        return board_vpu_encoder().ioctl(request, arg, seen_);
    }
    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
        return board_vpu_encoder().mmap(addr, length, prot, flags, offset);
    }

  private:
    // Starting from the current count means that units written before the open do not satisfy the
    // first wait.
    uint64_t seen_ = board_vpu_encoder().units_written();
};

// Holds nothing of its own: all opens act on the same decoder, so a stop through one file stops
// the others too.
class VpuDecFile : public SimFile {
  public:
    int ioctl(unsigned long request, void* arg) override {
        return board_vpu_decoder().ioctl(request, arg);
    }
    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
        return board_vpu_decoder().mmap(addr, length, prot, flags, offset);
    }
};

template <class F>
SimOpen opener() {
    // Every open gets a new file object; the path and flags are ignored.
    return
        [](const std::string&, int) -> std::shared_ptr<SimFile> { return std::make_shared<F>(); };
}

}  // namespace

void register_vpu_drivers() {
    register_device("/dev/vpu_mgr", opener<VpuMgrFile>());
    register_device("/dev/vpu_enc", opener<VpuEncFile>());
    register_device("/dev/vpu_dec", opener<VpuDecFile>());
}

}  // namespace zr::sim
