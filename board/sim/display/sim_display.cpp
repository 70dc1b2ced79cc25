// The simulated LCD framebuffer, video overlay and TV encoder.
#include "display/sim_display.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "display/soc/mux_host.h"
#include "display/soc/soc_sim.h"
#include "sim_common.h"
#include "sim_device.h"

namespace zr::sim {
namespace {

// Marks a state file whose defaults are in place. A change to the layout of DisplayState needs a
// new value here, or a file left in run/ from before is read with the wrong offsets.
constexpr uint32_t kStateMagic = 0x5a52444d;  // "ZRDM"

std::mutex state_mu;  // guards the in-process view; peers write their own fields

// Opens (creating at `size`) a run/ file; -1 on failure.
int open_run_file(const std::string& path, size_t size) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st;
    // Files are grown but not shrunk. The size must be there before mapping, since touching a
    // mapped page past the end of the file raises SIGBUS.
    if (fstat(fd, &st) != 0 ||
        (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The driver reports the panel as it is wired: portrait. The GUI keeps its own 800 x 480 mode
// without writing it, and the recorder turns the video for a panel narrower than it is tall.
fb_var_screeninfo default_var() {
    fb_var_screeninfo v;
    memset(&v, 0, sizeof v);
    v.xres = v.xres_virtual = zr::soc::PANEL_W;
    v.yres = zr::soc::PANEL_H;
    v.yres_virtual = zr::soc::PANEL_H * 2;  // the two halves of the memory
    v.bits_per_pixel = ZR_FB_BPP;
    // Each triple is offset, length and msb_right: 5, 6 and 5 bits, so full red is 0xF800 and full
    // green 0x07E0.
    v.red = {11, 5, 0};
    v.green = {5, 6, 0};
    v.blue = {0, 5, 0};
    v.height = v.width = static_cast<uint32_t>(-1);
    return v;
}

fb_fix_screeninfo fixed_info() {
    fb_fix_screeninfo f;
    memset(&f, 0, sizeof f);
    // The copy stops one byte short, so the zero from memset ends the name.
    strncpy(f.id, "zr-lcd", sizeof f.id - 1);
    f.smem_len = ZR_FB_SMEM_LEN;
    f.type = FB_TYPE_PACKED_PIXELS;
    f.visual = FB_VISUAL_TRUECOLOR;
    // Panning may start at any row, which lets a client flip between the two halves; xpanstep
    // stays 0, meaning no sideways panning.
    f.ypanstep = 1;
    f.line_length = zr::soc::PANEL_W * ZR_FB_BPP / 8;
    return f;
}

// The type of dst sets how many bytes are read, so arg must point to a whole T. On a null arg dst
// keeps its old value, which lets the requests below copy straight into the shared state.
template <typename T>
int copy_in(T* dst, const void* arg) {
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    memcpy(dst, arg, sizeof(T));
    return 0;
}

template <typename T>
int copy_out(void* arg, const T& src) {
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    memcpy(arg, &src, sizeof(T));
    return 0;
}

// ENOTTY is the usual errno for a request that a device does not know.
int not_supported() {
    errno = ENOTTY;
    return -1;
}

// A display device whose requests all work on the shared state, under its lock.
class StateFile : public SimFile {
  public:
    // Final, so that a subclass cannot skip the null check or the lock; it supplies just
    // request_locked().
    int ioctl(unsigned long request, void* arg) final {
        DisplayState* st = display_state();
        if (!st) {
            errno = EIO;
            return -1;
        }
        std::lock_guard<std::mutex> lk(state_mu);
        return request_locked(st, request, arg);
    }

  protected:
    // Runs with state_mu held. An override must not lock it again or call ioctl() on a display
    // file, because std::mutex is not recursive.
    virtual int request_locked(DisplayState* st, unsigned long request, void* arg) = 0;
};

class Fb0File : public StateFile {
  public:
    int request_locked(DisplayState* st, unsigned long request, void* arg) override {
        switch (request) {
            case FBIOGET_FSCREENINFO:
                return copy_out(arg, fixed_info());
            case FBIOGET_VSCREENINFO:
                return copy_out(arg, st->var);
            case FBIOPUT_VSCREENINFO:
                // The block is kept whole and handed back by FBIOGET_VSCREENINFO, so a client that
                // reads, edits and writes it preserves the fields it left alone.
                return copy_in(&st->var, arg);
            case FBIOPAN_DISPLAY: {
                // Read into a local first, because a pan may change just the two offsets and not
                // the mode stored in var.
                fb_var_screeninfo v;
                if (copy_in(&v, arg) != 0) return -1;
                st->var.xoffset = v.xoffset;
                st->var.yoffset = v.yoffset;
                return 0;
            }
            case ZR_FB_REFRESH:
                st->refresh_count++;
                // Without the module nothing else brings the GUI to the panel.
                if (!mux_module_running()) zr::soc::update_lcd_gui_only();
                return 0;
            case ZR_FB_OUTPUT_SELECT:
                return copy_in(&st->output, arg);
            case ZR_FB_VSYNC_ENABLE:
            case ZR_FB_VSYNC_DISABLE:
                st->vsync_on = request == ZR_FB_VSYNC_ENABLE;
                return 0;
            case ZR_FB_OUTPUT_START:
            case ZR_FB_OUTPUT_STOP: {
                // An int 0 (vsync) or an output block, which starts with its kind.
                int32_t kind = 0;
                // Four bytes are read first: copying a whole output block from a caller's plain
                // int would read past it.
                if (copy_in(&kind, arg) != 0) return -1;
                // A composite stop stores its block just as a start does; other kinds leave
                // st->output as it was.
                if (kind == ZR_FB_OUTPUT_COMPOSITE && copy_in(&st->output, arg) != 0) return -1;
                st->output_started = request == ZR_FB_OUTPUT_START;
                return 0;
            }
            case ZR_FB_COLORKEY:
                return copy_in(&st->colorkey, arg);
            case ZR_FB_ALPHA_ONOFF:
                return copy_in(&st->alpha_on, arg);
            case ZR_FB_ALPHA_LEVEL:
                return copy_in(&st->alpha_level, arg);
            default:
                return not_supported();
        }
    }

    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
        // The sign is tested before the cast, which would turn a negative offset into a huge one.
        // A mapping may end exactly at ZR_FB_SMEM_LEN, so one of the full length must start at 0.
        if (offset < 0 || length == 0 ||
            static_cast<size_t>(offset) + length > static_cast<size_t>(ZR_FB_SMEM_LEN)) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        // The descriptor is needed just for the call, as a mapping outlives it. With MAP_SHARED,
        // clients in different processes draw into the same file.
        int fd = open_run_file(fb0_memory_path(), ZR_FB_SMEM_LEN);
        if (fd < 0) return MAP_FAILED;
        void* p = ::mmap(addr, length, prot, flags, fd, offset);
        // close() may overwrite errno, so the reason for a failed mmap is kept across it.
        int e = errno;
        ::close(fd);
        errno = e;
        return p;
    }
};

// Overlay and composite: every request is kept in the shared state.
class OverlayFile : public StateFile {
  public:
    int request_locked(DisplayState* st, unsigned long request, void* arg) override {
        switch (request) {
            case ZR_OVERLAY_SET_WINDOW:
                return copy_in(&st->overlay, arg);
            case ZR_OVERLAY_VSYNC:
                // Returns at once without waiting for a picture; the request leaves just its
                // count.
                st->overlay_vsync_count++;
                return 0;
            default:
                return not_supported();
        }
    }
};

class CompositeFile : public StateFile {
  public:
    int request_locked(DisplayState* st, unsigned long request, void* arg) override {
        zr_composite_onoff onoff;
        switch (request) {
            case ZR_COMPOSITE_INIT:
                return copy_in(&st->composite, arg);
            case ZR_COMPOSITE_START:
            case ZR_COMPOSITE_STOP:
                // Stop needs the block as well as start, and both record its pal value.
                if (copy_in(&onoff, arg) != 0) return -1;
                st->composite_on = request == ZR_COMPOSITE_START;
                st->composite_pal = onoff.pal;
                return 0;
            default:
                return not_supported();
        }
    }
};

// Builds the open function for one device type. Every open makes a new F, which holds no state of
// its own, so two descriptors of a device act on the same DisplayState. Failing here with ENODEV
// reports an unusable board root at open time, before any request.
template <typename F>
SimOpen opener() {
    return [](const std::string&, int) -> std::shared_ptr<SimFile> {
        if (!display_state()) {
            errno = ENODEV;
            return nullptr;
        }
        return std::make_shared<F>();
    };
}

}  // namespace

std::string fb0_memory_path() {
    return run_path("fb0");
}

// The lambda runs once per process, also when threads race to the first call. A failure is
// remembered too: later calls return null without another try. The mapping is kept until the
// process ends.
DisplayState* display_state() {
    static DisplayState* state = [] {
        int fd = open_run_file(run_path("display_state"), sizeof(DisplayState));
        if (fd < 0) return static_cast<DisplayState*>(nullptr);
        void* p = ::mmap(nullptr, sizeof(DisplayState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) return static_cast<DisplayState*>(nullptr);
        auto* s = static_cast<DisplayState*>(p);
        // A newly created file reads as zeros, so its magic differs and the defaults go in. A file
        // that already has the magic keeps what other processes or an earlier run set.
        if (s->magic != kStateMagic) {
            memset(s, 0, sizeof *s);
            s->var = default_var();
            s->alpha_level = 255;
            s->magic = kStateMagic;
        }
        return s;
    }();
    return state;
}

// Building an opener maps nothing; display_state() is called when the opener runs.
void register_display_devices() {
    register_device("/dev/fb0", opener<Fb0File>());
    register_device("/dev/overlay", opener<OverlayFile>());
    register_device("/dev/composite", opener<CompositeFile>());
}

}  // namespace zr::sim
