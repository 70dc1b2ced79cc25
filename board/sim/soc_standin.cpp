/*
 * Answers for a set of device nodes with one class, StandinFile, which tells them apart by the
 * node name it was opened with. Most requests just succeed; a few fill in or limit what the caller
 * reads back. Three nodes can also be mapped, and get anonymous memory that belongs to the open
 * file.
 */
#include "soc_standin.h"

#include <linux/fb.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "frame_queue_layout.h"
#include "sim_device.h"

namespace zr::sim {
namespace {

constexpr size_t kMuxMapSize = 8294400;
constexpr size_t kDecMapSize = 5242880;
constexpr unsigned long kVpuWaitOutput = 30;

class StandinFile : public SimFile {
  public:
    explicit StandinFile(std::string node) : node_(std::move(node)) {}
    // Pointers into the mapping become invalid once the last reference to the file goes.
    ~StandinFile() override {
        if (map_) munmap(map_, map_size_);
    }
    int ioctl(unsigned long req, void* arg) override {
        if (node_ == "/dev/vpu_enc" && req == kVpuWaitOutput) {
            // Nothing is ever encoded: a reader waiting for output is let go now and then.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (node_ == "/dev/fb0" && req == FBIOGET_VSCREENINFO && arg) {
            auto* v = static_cast<fb_var_screeninfo*>(arg);
            // Fields not set below read as zero.
            memset(v, 0, sizeof *v);
            v->xres = v->xres_virtual = 480;  // the portrait panel
            v->yres = v->yres_virtual = 800;
            v->bits_per_pixel = 16;
        } else if (node_.rfind("/dev/video", 0) == 0 && req == VIDIOC_REQBUFS && arg) {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            // The caller reads the granted count back: 20 becomes 14, while 4 stays 4.
            if (r->count > 14) r->count = 14;
        }
        // Requests not matched above succeed too, with their argument left untouched.
        return 0;
    }
    void* mmap(void*, size_t length, int, int, off_t) override {
        size_t limit = node_ == "/dev/vpu_enc"   ? (size_t)FQ_MAP_SIZE
                       : node_ == "/dev/zr_mux"  ? kMuxMapSize
                       : node_ == "/dev/vpu_dec" ? kDecMapSize
                                                 : 0;
        // Nodes without a limit cannot be mapped. A second mapping is refused because the file
        // keeps just one pointer to unmap.
        if (!limit || length > limit || map_) {
            errno = ENODEV;
            return MAP_FAILED;
        }
        // Anonymous memory starts zeroed, so the queue setup below writes only the nonzero fields.
        void* p =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return p;
        map_ = p;
        map_size_ = length;
        if (node_ == "/dev/vpu_enc") {
            // An empty queue as the encoder leaves it before its first unit.
            auto* w = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) + FQ_CTRL);
            // The FQ_ offsets are in bytes from the start of the mapping; w counts 32-bit words
            // from FQ_CTRL.
            w[(FQ_END_OFFSET - FQ_CTRL) / 4] = FQ_DATA_SIZE - 0x100000;
            w[(FQ_LOOP - FQ_CTRL) / 4] = 1;
        }
        return p;
    }

  private:
    std::string node_;
    // The mapping lives as long as the file: the recorder never unmaps it while running.
    void* map_ = nullptr;
    size_t map_size_ = 0;
};

}  // namespace

void register_soc_standins() {
    const char* nodes[] = {"/dev/vpu_mgr", "/dev/vpu_enc",   "/dev/vpu_dec", "/dev/video0",
                           "/dev/video1",  "/dev/video2",    "/dev/video3",  "/dev/fb0",
                           "/dev/overlay", "/dev/composite", "/dev/zr_mux"};
    for (const char* n : nodes) {
        std::string node = n;
        // The lambda holds its own copy of the name, and each open gets a separate StandinFile
        // with its own mapping.
        register_device(
            node, [node](const std::string&, int) { return std::make_shared<StandinFile>(node); });
    }
}

}  // namespace zr::sim
