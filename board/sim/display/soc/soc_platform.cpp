// zr_platform.h on the simulated board. Every platform symbol the module uses is defined in
// this one file, so a program that links the capture drivers (which call the hooks) gets all
// of them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "board_contract.h"
#include "board_path.h"
#include "display/sim_display.h"
#include "display/soc/soc_pixels.h"
#include "display/soc/soc_sim.h"
#include "sim_common.h"
#include "zr_platform.h"
#include "zr_shim.h"

// Declared here for vsync_wait, which has to notice that its thread is being stopped.
extern "C" bool kthread_should_stop(void);

extern "C" {
// These start out null, so a caller has to test a hook before calling it, as mux_hand_frame does.
zr_frame_hook_t fcn_tcc_live_push0, fcn_tcc_live_push1, fcn_tcc_live_push2, fcn_tcc_live_push3;
zr_frame_hook_t fcn_tcc_dec_push;
zr_frame_hook_t fcn_tcc_jpeg_push0, fcn_tcc_jpeg_push1, fcn_tcc_jpeg_push2, fcn_tcc_jpeg_push3;
}

namespace zr::soc {
namespace {

// Sizes of the register tables below; rdma(), mixer() and the layer checks drop accesses beyond
// them.
constexpr int kRdmaChannels = 8, kMixers = 2, kLayers = 4;
constexpr unsigned kGuiFmt = ZR_FMT_GUI_RGB16;

// A colour key with one mask per component: only the bits set in mr, mg and mb take part in the
// comparison, so a mask of 0 matches any value of that component.
struct Key {
    bool on = false;
    unsigned r = 0, g = 0, b = 0, mr = 0, mg = 0, mb = 0;
};

struct Mixer {
    unsigned x[kLayers] = {}, y[kLayers] = {};
    Key key[kLayers];
    uint64_t updates = 0;
};

// The whole register and memory state of the simulated chip. `mu` guards the fields from `regions`
// to `fb_base`, and `vs_mu` those of the vsync. write_lcd holds `lcd_mu` while compose_panel takes
// `mu`, so code that holds `mu` must not redraw the panel: it would lock `mu` twice or take the
// two in the opposite order.
struct Soc {
    std::mutex mu;
    std::map<std::string, uint32_t> regions;  // name -> base, made on first look-up
    RdmaInfo rdma[kRdmaChannels];
    Mixer wmix[kMixers];
    bool disp_on[2] = {true, true};
    uint64_t nocapture = 0;
    uint32_t fb_base = 0;

    std::mutex lcd_mu;  // one writer of run/lcd at a time

    std::mutex vs_mu;
    std::condition_variable vs_cv;
    bool vs_manual = false;
    // Manual vsyncs handed out and consumed, both counted up; a waiter may go on when given is
    // ahead of taken.
    uint64_t vs_given = 0, vs_taken = 0;
    bool vs_waiting = false;
};

// Never destroyed, so threads still running while the process exits can go on using it.
Soc& soc() {
    static Soc* s = new Soc;
    return *s;
}

// Register pointers serve as plain numbers and are not dereferenced. Blocks lie 0x100 apart, so
// 0xF3000600 with first 0xF3000400 is block 2. An address below `first` wraps to a huge index,
// which the range checks in rdma() and mixer() turn into null.
unsigned block(const void* p, unsigned first) {
    return static_cast<unsigned>((reinterpret_cast<uintptr_t>(p) - first) / 0x100);
}
// The caller holds `mu` while it uses the returned entry.
RdmaInfo* rdma(const vioc_rdma* r) {
    const unsigned i = block(r, 0xF3000400u);
    return i < kRdmaChannels ? &soc().rdma[i] : nullptr;
}
Mixer* mixer(const vioc_wmix* w) {
    const unsigned i = block(w, 0xF3001800u);
    return i < kMixers ? &soc().wmix[i] : nullptr;
}

// The GUI's memory is fb0's file, so the UI's drawing and the module's rotation meet.
uint32_t make_region(const std::string& name, size_t size) {
    if (name == "fb_video") {
        // The file is grown when it is too short and never shrunk, so what the UI has already
        // drawn stays in place.
        const size_t fb = std::max(size, static_cast<size_t>(ZR_FB_SMEM_LEN));
        int fd = ::open(zr::sim::fb0_memory_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 &&
            (static_cast<size_t>(st.st_size) >= fb || ftruncate(fd, static_cast<off_t>(fb)) == 0)) {
            // On success the descriptor stays open. If the file cannot be opened, sized or
            // attached, the region falls back to ordinary simulated memory, which the UI's file
            // does not share.
            const uint32_t base = zr::shim::phys_attach(fd, fb);
            if (base) return base;
        }
        if (fd >= 0) ::close(fd);
    }
    return zr::shim::phys_alloc(size);
}

// A size of 0 marks an unknown name, which pmap_get_info reports as -ENOENT.
size_t region_size(const std::string& name) {
    if (name == "fb_video") return ZR_FB_SMEM_LEN;
    if (name == "fb_scale") return 6 * 622080;
    if (name == "fb_g2d0") return 8 * 800 * 480;
    if (name == "fb_jpeg") return 3686400;
    return 0;
}

uint8_t* phys(uint32_t addr, size_t len) {
    return static_cast<uint8_t*>(zr::shim::phys_to_virt(addr, len));
}

// The three planes of a request's source and destination pictures (planar 4:2:0); false when
// one of them lies outside the physical regions.
template <typename Req>
bool yuv_planes(const Req& q, const uint8_t* s[3], uint8_t* d[3]) {
    // Chroma planes have half the width and half the height, a quarter of the luma bytes: 800x480
    // needs 384000 bytes for Y and 96000 each for U and V.
    const size_t sy = size_t{q.src_w} * q.src_h, dy = size_t{q.dst_w} * q.dst_h;
    s[0] = phys(q.src_y, sy), s[1] = phys(q.src_u, sy / 4), s[2] = phys(q.src_v, sy / 4);
    d[0] = phys(q.dst_y, dy), d[1] = phys(q.dst_u, dy / 4), d[2] = phys(q.dst_v, dy / 4);
    for (int p = 0; p < 3; p++)
        if (!s[p] || !d[p]) return false;
    return true;
}

// Right and bottom are exclusive, so r == w is allowed, while an empty or reversed window is
// refused.
bool window_ok(uint32_t l, uint32_t t, uint32_t r, uint32_t b, uint32_t w, uint32_t h) {
    return l < r && t < b && r <= w && b <= h;
}

// The lower bound leaves at least one chroma sample per axis; the upper one keeps the size
// products well within int.
bool size_ok(uint32_t w, uint32_t h) {
    return w >= 2 && h >= 2 && w <= 4096 && h <= 4096;
}

long scale(const zr_scaler_req& q) {
    // Format and geometry are checked before memory is looked up: a malformed request gives
    // -EINVAL, a well-formed one with planes outside the physical regions -EFAULT.
    if (q.src_fmt != ZR_FMT_YUV420P || q.dst_fmt != ZR_FMT_YUV420P || !size_ok(q.src_w, q.src_h) ||
        !size_ok(q.dst_w, q.dst_h) ||
        !window_ok(q.src_left, q.src_top, q.src_right, q.src_bottom, q.src_w, q.src_h) ||
        !window_ok(q.dst_left, q.dst_top, q.dst_right, q.dst_bottom, q.dst_w, q.dst_h))
        return -EINVAL;
    const uint8_t* s[3];
    uint8_t* d[3];
    if (!yuv_planes(q, s, d)) return -EFAULT;
    for (int p = 0; p < 3; p++) {
        const uint32_t k = p ? 2 : 1;
        const uint32_t sw = q.src_w / k, dw = q.dst_w / k;
        const uint32_t sl = q.src_left / k, st = q.src_top / k, dl = q.dst_left / k,
                       dt = q.dst_top / k;
        // Halving can leave a chroma window empty, so it is widened to one sample: luma 4 to 5
        // becomes 2 to 2, and max(2, 3) - 2 gives 1.
        const int swin = static_cast<int>(std::max(q.src_right / k, sl + 1) - sl);
        const int shin = static_cast<int>(std::max(q.src_bottom / k, st + 1) - st);
        const int dwin = static_cast<int>(std::max(q.dst_right / k, dl + 1) - dl);
        const int dhin = static_cast<int>(std::max(q.dst_bottom / k, dt + 1) - dt);
        // Only the destination window is written; the rest of the picture keeps its old content.
        scale_plane(s[p] + size_t{st} * sw + sl, static_cast<int>(sw), swin, shin,
                    d[p] + size_t{dt} * dw + dl, static_cast<int>(dw), dwin, dhin);
    }
    return 0;
}

long g2d(const zr_g2d_req& q) {
    const bool yuv = q.src_fmt == ZR_FMT_YUV420P;
    // The engine converts no formats, so both sides must match. The crop has to lie inside the
    // source, but the destination position is not checked, because transform_plane cuts off what
    // falls outside.
    if ((q.src_fmt != ZR_FMT_YUV420P && q.src_fmt != kGuiFmt) || q.dst_fmt != q.src_fmt ||
        !g2d_op_known(static_cast<int>(q.op)) || !size_ok(q.src_w, q.src_h) ||
        !size_ok(q.dst_w, q.dst_h) || !q.crop_w || !q.crop_h ||
        !window_ok(q.crop_x, q.crop_y, q.crop_x + q.crop_w, q.crop_y + q.crop_h, q.src_w, q.src_h))
        return -EINVAL;
    const int op = static_cast<int>(q.op);
    // A GUI picture is one plane of two-byte pixels at src_y and dst_y; the u and v addresses are
    // not used.
    if (!yuv) {
        const uint8_t* s = phys(q.src_y, size_t{q.src_w} * q.src_h * 2);
        uint8_t* d = phys(q.dst_y, size_t{q.dst_w} * q.dst_h * 2);
        if (!s || !d) return -EFAULT;
        transform_plane(s, static_cast<int>(q.src_w * 2), q.crop_x, q.crop_y, q.crop_w, q.crop_h, d,
                        static_cast<int>(q.dst_w * 2), q.dst_w, q.dst_h, q.dst_x, q.dst_y_pos, op,
                        2);
        return 0;
    }
    const uint8_t* s[3];
    uint8_t* d[3];
    if (!yuv_planes(q, s, d)) return -EFAULT;
    for (int p = 0; p < 3; p++) {
        // Chroma positions and sizes are halved rounding down, so crop_x 5 starts at sample 2. A
        // crop one pixel wide has a chroma width of 0, which transform_plane skips.
        const int k = p ? 2 : 1;
        transform_plane(s[p], static_cast<int>(q.src_w) / k, q.crop_x / k, q.crop_y / k,
                        static_cast<int>(q.crop_w) / k, static_cast<int>(q.crop_h) / k, d[p],
                        static_cast<int>(q.dst_w) / k, q.dst_w / k, q.dst_h / k, q.dst_x / k,
                        q.dst_y_pos / k, op, 1);
    }
    return 0;
}

void vsync_wait_real() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    const auto period = microseconds(16667);
    // Wake-ups sit on a fixed grid counted from the first call, so the caller's own work adds no
    // drift. A call 40 ms after the start gives n = 40000 / 16667 + 1 = 3 and sleeps until 50.001
    // ms.
    const auto n = (steady_clock::now() - start) / period + 1;
    std::this_thread::sleep_until(start + n * period);
}

void vsync_wait() {
    Soc& s = soc();
    std::unique_lock<std::mutex> lk(s.vs_mu);
    if (!s.vs_manual) {
        // The real wait sleeps without the lock, or set_vsync_manual and vsync_step would be held
        // up for a whole period.
        lk.unlock();
        vsync_wait_real();
        return;
    }
    // Tells vsync_step that the output thread has arrived.
    s.vs_waiting = true;
    s.vs_cv.notify_all();
    // The wait also ends when the thread is being stopped, so an unload never hangs here.
    while (s.vs_manual && s.vs_given <= s.vs_taken && !kthread_should_stop())
        s.vs_cv.wait_for(lk, std::chrono::milliseconds(5));
    // One vsync is consumed per wait. A wait that ended through a stop or the switch to real time
    // consumes none.
    if (s.vs_given > s.vs_taken) s.vs_taken++;
    s.vs_waiting = false;
    s.vs_cv.notify_all();
}

}  // namespace

RdmaInfo rdma_info(int channel) {
    Soc& s = soc();
    // The caller gets a copy made under the lock, so the fields belong together; a channel out of
    // range gives a default entry.
    std::lock_guard<std::mutex> lk(s.mu);
    return channel >= 0 && channel < kRdmaChannels ? s.rdma[channel] : RdmaInfo{};
}

uint64_t nocapture_calls() {
    std::lock_guard<std::mutex> lk(soc().mu);
    return soc().nocapture;
}

void set_vsync_manual(bool manual) {
    Soc& s = soc();
    std::lock_guard<std::mutex> lk(s.vs_mu);
    s.vs_manual = manual;
    // Steps given but not yet taken are dropped, so a switch of mode starts with nothing pending.
    // The notify lets a thread in the manual wait see the change.
    s.vs_given = s.vs_taken;
    s.vs_cv.notify_all();
}

bool vsync_step() {
    Soc& s = soc();
    std::unique_lock<std::mutex> lk(s.vs_mu);
    // Both waits end on the output thread; the bound is for a thread that is gone, not a
    // slow one (under ThreadSanitizer on a busy machine a frame can take seconds).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // One waiter takes it, then comes back for the next.
    if (!s.vs_cv.wait_until(lk, until, [&] { return s.vs_waiting; })) return false;
    // The step is finished when the output thread has taken it and is back waiting, so the frame's
    // work is done on return. With given and taken at 4, `want` is 5. vsync_wait raises vs_taken
    // and clears vs_waiting under one lock, so the old waiting flag cannot be mistaken for the
    // return.
    const uint64_t want = ++s.vs_given;
    s.vs_cv.notify_all();
    return s.vs_cv.wait_until(lk, until, [&] { return s.vs_taken >= want && s.vs_waiting; });
}

// ---- the LCD panel ----

std::string lcd_path() {
    return zr::sim::run_path("lcd");
}

namespace {

// Start of run/lcd, followed directly by the RGB rows, three bytes per pixel. `sequence` is odd
// while an image is being written and even once it is complete.
struct LcdHeader {
    char magic[4];
    uint32_t width, height, sequence;
};

bool key_match(const Key& k, const uint8_t* rgb) {
    // Both sides are masked, so with a mask of 248 a key of 250 matches pixel values 248 to 255.
    return (rgb[0] & k.mr) == (k.r & k.mr) && (rgb[1] & k.mg) == (k.g & k.mg) &&
           (rgb[2] & k.mb) == (k.b & k.mb);
}

// The colour key the UI set through fb0 (off when there is no display state).
Key fb0_key() {
    Key key;
    // The masks keep the five, six and five bits an RGB565 pixel really has; the low bits are just
    // repeats made by rgb565_to_rgb.
    if (const zr::sim::DisplayState* ds = zr::sim::display_state())
        key = Key{true,
                  static_cast<unsigned>(ds->colorkey.c0),
                  static_cast<unsigned>(ds->colorkey.c1),
                  static_cast<unsigned>(ds->colorkey.c2),
                  248,
                  252,
                  248};
    return key;
}

// The panel as the mixer would send it: video layer, GUI layer keyed over it.
void compose_panel(uint8_t* out) {
    Soc& s = soc();
    RdmaInfo video, gui;
    Key key;
    unsigned vx, vy;
    bool on;
    {
        // The registers are copied in one go and the drawing runs without the lock, so register
        // calls are not held up by a whole panel of pixels.
        std::lock_guard<std::mutex> lk(s.mu);
        video = s.rdma[2];
        gui = s.rdma[0];
        vx = s.wmix[0].x[2];
        vy = s.wmix[0].y[2];
        on = s.disp_on[0];
        // If several layers have a key switched on, the highest one counts.
        for (const Key& k : s.wmix[0].key)
            if (k.on) key = k;
    }
    // Black is the background, and also the whole image when the display is off.
    memset(out, 0, size_t{PANEL_W} * PANEL_H * 3);
    if (!on) return;
    if (!key.on) {
        // The UI keys the GUI through fb0.
        key = fb0_key();
    }
    const size_t vw = video.width, vh = video.height;
    const uint8_t *py = nullptr, *pu = nullptr, *pv = nullptr;
    // A layer whose memory cannot be resolved keeps a null pointer and is left out of the picture.
    if (video.enabled && vw >= 2 && vh >= 2) {
        py = phys(video.y, vw * vh);
        pu = phys(video.u, vw * vh / 4);
        pv = phys(video.v, vw * vh / 4);
    }
    const uint8_t* pg = nullptr;
    if (gui.enabled && gui.width && gui.height)
        pg = phys(gui.y, size_t{gui.width} * gui.height * 2);
    for (int y = 0; y < PANEL_H; y++) {
        for (int x = 0; x < PANEL_W; x++) {
            uint8_t* o = out + (size_t{static_cast<size_t>(y)} * PANEL_W + x) * 3;
            // x and y are compared with the layer's origin first, because x - vx is unsigned and
            // would wrap to a huge value left of it.
            if (py && pu && pv && x >= static_cast<int>(vx) && y >= static_cast<int>(vy) &&
                x - vx < vw && y - vy < vh) {
                // Four video pixels share one chroma sample: with vw 320, pixel (5, 3) uses index
                // 1 * 160 + 2 = 162.
                const size_t sx = x - vx, sy = y - vy;
                yuv_to_rgb(py[sy * vw + sx], pu[(sy / 2) * (vw / 2) + sx / 2],
                           pv[(sy / 2) * (vw / 2) + sx / 2], o);
            }
            // The GUI layer is drawn from the panel's top left corner, without position or
            // scaling.
            if (pg && x < static_cast<int>(gui.width) && y < static_cast<int>(gui.height)) {
                uint16_t p;
                memcpy(&p, pg + (size_t{static_cast<size_t>(y)} * gui.width + x) * 2, 2);
                uint8_t rgb[3];
                rgb565_to_rgb(p, rgb);
                // A pixel in the key colour is skipped, which leaves the video or the black
                // background visible there.
                if (!key.on || !key_match(key, rgb)) memcpy(o, rgb, 3);
            }
        }
    }
}

}  // namespace

namespace {

// The panel is dark while the backlight node reads 0 (the UI switched it off): the image is
// what the driver sees. A board root without the node keeps the light on.
bool backlight_off() {
    char c = 0;
    int fd = ::open(board_path(zr::board_contract::kBacklight).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Only the first character is looked at; an empty or unreadable node counts as light on.
    const bool off = ::read(fd, &c, 1) == 1 && c == '0';
    ::close(fd);
    return off;
}

// Writes run/lcd with `compose` filling the RGB rows; readers see a whole image or retry.
bool write_lcd(void (*compose)(uint8_t*)) {
    Soc& s = soc();
    std::lock_guard<std::mutex> lk(s.lcd_mu);
    // The mapping is made once and kept for the life of the process. After a failure it stays
    // null, so the next call tries again.
    static uint8_t* map = nullptr;
    static uint32_t seq = 0;
    const size_t len = sizeof(LcdHeader) + size_t{PANEL_W} * PANEL_H * 3;
    if (!map) {
        int fd = ::open(lcd_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        if (ftruncate(fd, static_cast<off_t>(len)) != 0) {
            ::close(fd);
            return false;
        }
        void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (m == MAP_FAILED) return false;
        map = static_cast<uint8_t*>(m);
    }
    auto* h = reinterpret_cast<LcdHeader*>(map);
    // The odd number goes in before the first byte changes, telling readers to discard what they
    // read. The first image uses 1 while writing and 2 when done, the next one 3 and 4.
    __atomic_store_n(&h->sequence, ++seq | 1, __ATOMIC_RELEASE);
    seq |= 1;
    memcpy(h->magic, "ZLCD", 4);
    h->width = PANEL_W;
    h->height = PANEL_H;
    compose(map + sizeof(LcdHeader));
    // Darkening happens while the sequence is still odd, so no reader accepts the lit picture in
    // between.
    if (backlight_off()) memset(map + sizeof(LcdHeader), 0, size_t{PANEL_W} * PANEL_H * 3);
    // The release order makes the pixels visible no later than the even number that declares them
    // complete.
    __atomic_store_n(&h->sequence, ++seq, __ATOMIC_RELEASE);
    return true;
}

constexpr int kGuiW = PANEL_H, kGuiH = PANEL_W;  // the UI draws landscape
// Skips two whole GUI frames of two-byte pixels, so the third frame in fb0's memory is read.
constexpr size_t kGuiFrameOffset = size_t{2} * kGuiW * kGuiH * 2;

void compose_gui_only(uint8_t* out) {
    // Cleared first, so a missing or too short fb0 file gives a black image.
    memset(out, 0, size_t{PANEL_W} * PANEL_H * 3);
    std::vector<uint8_t> land(size_t{kGuiW} * kGuiH * 2), port(land.size());
    int fd = ::open(zr::sim::fb0_memory_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool ok = ::pread(fd, land.data(), land.size(), static_cast<off_t>(kGuiFrameOffset)) ==
                    static_cast<ssize_t>(land.size());
    ::close(fd);
    if (!ok) return;
    // As the module turns it for the panel.
    transform_plane(land.data(), kGuiW * 2, 0, 0, kGuiW, kGuiH, port.data(), PANEL_W * 2, PANEL_W,
                    PANEL_H, 0, 0, G2D_ROT90, 2);
    const Key key = fb0_key();
    for (size_t i = 0; i < size_t{PANEL_W} * PANEL_H; i++) {
        uint16_t p;
        memcpy(&p, port.data() + i * 2, 2);
        uint8_t rgb[3];
        rgb565_to_rgb(p, rgb);
        if (!key.on || !key_match(key, rgb)) memcpy(out + i * 3, rgb, 3);
    }
}

}  // namespace

// Must be called without `mu` held, since compose_panel takes it.
bool update_lcd() {
    return write_lcd(compose_panel);
}

bool update_lcd_gui_only() {
    return write_lcd(compose_gui_only);
}

// Tries up to 100 times, 2 ms apart, for an image that no writer touched meanwhile. A missing
// file, a bad header or short pixel data fails at once. `out` may already be changed when the
// result is false.
bool read_lcd(const std::string& path, Image* out) {
    for (int attempt = 0; attempt < 100; attempt++) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        LcdHeader h;
        // The size limits bound the allocation made from numbers found in the file.
        bool ok = ::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) &&
                  !memcmp(h.magic, "ZLCD", 4) && h.width && h.height && h.width <= 4096 &&
                  h.height <= 4096;
        if (!ok) {
            ::close(fd);
            return false;
        }
        out->width = static_cast<int>(h.width);
        out->height = static_cast<int>(h.height);
        out->rgb.resize(size_t{h.width} * h.height * 3);
        const ssize_t n = ::pread(fd, out->rgb.data(), out->rgb.size(), sizeof h);
        LcdHeader again;
        // The header is read again after the pixels. An equal sequence means no new image was
        // begun during the read, and the even check below rules out one that was already under
        // way.
        const bool same =
            ::pread(fd, &again, sizeof again, 0) == static_cast<ssize_t>(sizeof again) &&
            again.sequence == h.sequence;
        ::close(fd);
        if (n != static_cast<ssize_t>(out->rgb.size())) return false;
        if (same && !(h.sequence & 1)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace zr::soc

using namespace zr::soc;

extern "C" {

int pmap_get_info(const char* name, struct zr_pmap* out) {
    const size_t size = region_size(name);
    if (!size) return -ENOENT;
    Soc& s = soc();
    // Held while the region is made, so two callers asking for the same name get the same base. A
    // failed attempt leaves the base at 0 and the next look-up tries again.
    std::lock_guard<std::mutex> lk(s.mu);
    uint32_t& base = s.regions[name];
    if (!base) base = make_region(name, size);
    if (!base) return -ENOMEM;
    if (!strcmp(name, "fb_video") && !s.fb_base) {
        s.fb_base = base;
        // The GUI layer shows the first GUI buffer until told otherwise.
        RdmaInfo& g = s.rdma[0];
        g.enabled = true;
        g.y = g.u = g.v = base;
        g.fmt = kGuiFmt;
        g.width = PANEL_W;
        g.height = PANEL_H;
    }
    out->base = base;
    out->size = static_cast<__u32>(size);
    return 0;
}

void VIOC_DISP_GetSize(struct vioc_disp* d, unsigned int* width, unsigned int* height) {
    // The panel reports its size in landscape, with PANEL_H as the width, although the image in
    // run/lcd is PANEL_W wide.
    const bool tv = block(d, 0xF3000000u) != 0;
    *width = tv ? 720 : PANEL_H;
    *height = tv ? 576 : PANEL_W;
}
void VIOC_DISP_TurnOff(struct vioc_disp* d) {
    {
        // The lock ends with this block, before the redraw, which takes `mu` itself.
        std::lock_guard<std::mutex> lk(soc().mu);
        soc().disp_on[block(d, 0xF3000000u) ? 1 : 0] = false;
    }
    update_lcd();
}

// Runs `body` under the lock with `i` as the entry of the enclosing function's `r`; an unknown
// register block is ignored. Separate the statements in `body` by semicolons, as a bare comma
// would start a second macro argument.
#define RDMA_SET(body)                            \
    do {                                          \
        std::lock_guard<std::mutex> lk(soc().mu); \
        if (RdmaInfo* i = rdma(r)) {              \
            body;                                 \
        }                                         \
    } while (0)

// Channel setters change only the stored state; the panel shows it at the next redraw, such as the
// one from VIOC_WMIX_SetUpdate.
void VIOC_RDMA_SetImageBase(struct vioc_rdma* r, unsigned y, unsigned u, unsigned v) {
    RDMA_SET(i->y = y; i->u = u; i->v = v; i->bases_set++);
}
void VIOC_RDMA_SetImageEnable(struct vioc_rdma* r) {
    RDMA_SET(i->enabled = true);
}
void VIOC_RDMA_SetImageDisable(struct vioc_rdma* r) {
    RDMA_SET(i->enabled = false);
}
void VIOC_RDMA_SetImageFormat(struct vioc_rdma* r, unsigned fmt) {
    RDMA_SET(i->fmt = fmt);
}
// Accepted without effect, like the other empty setters below: compose_panel reads layers as
// tightly packed, unscaled pictures.
void VIOC_RDMA_SetImageOffset(struct vioc_rdma*, unsigned, unsigned) {}
void VIOC_RDMA_SetImageSize(struct vioc_rdma* r, unsigned w, unsigned h) {
    RDMA_SET(i->width = w; i->height = h);
}
void VIOC_RDMA_SetImageScale(struct vioc_rdma*, unsigned, unsigned) {}
void VIOC_RDMA_SetImageIntl(struct vioc_rdma*, unsigned) {}
void VIOC_RDMA_SetImageY2REnable(struct vioc_rdma*, unsigned) {}
void VIOC_RDMA_SetImageY2RMode(struct vioc_rdma*, unsigned) {}

void VIOC_WMIX_SetPosition(struct vioc_wmix* w, unsigned layer, unsigned x, unsigned y) {
    std::lock_guard<std::mutex> lk(soc().mu);
    if (Mixer* m = mixer(w); m && layer < kLayers) m->x[layer] = x, m->y[layer] = y;
}
void VIOC_WMIX_SetChromaKey(struct vioc_wmix* w, unsigned layer, unsigned on, unsigned r,
                            unsigned g, unsigned b, unsigned mr, unsigned mg, unsigned mb) {
    std::lock_guard<std::mutex> lk(soc().mu);
    if (Mixer* m = mixer(w); m && layer < kLayers)
        m->key[layer] = Key{on != 0, r, g, b, mr, mg, mb};
}
void VIOC_WMIX_SetUpdate(struct vioc_wmix* w) {
    // Remembers that mixer 0 was meant, so the redraw can run after the lock is released. Other
    // mixers are counted but do not touch the panel image.
    bool lcd = false;
    {
        std::lock_guard<std::mutex> lk(soc().mu);
        if (Mixer* m = mixer(w)) {
            m->updates++;
            lcd = m == &soc().wmix[0];
        }
    }
    if (lcd) update_lcd();
}

// Both vsync calls wait on the same clock and, in manual mode, draw on the same steps.
void tca_vsync0_wait(void) {
    vsync_wait();
}
void tca_vsync1_wait(void) {
    vsync_wait();
}
void set_nocapture(void) {
    std::lock_guard<std::mutex> lk(soc().mu);
    soc().nocapture++;
}

long tccxxx_scaler_ioctl(struct file*, unsigned int cmd, unsigned long arg) {
    // `arg` is a pointer in this process and is read directly, without a user-space copy.
    if (cmd != ZR_SCALER_IOCTL_KERNEL || !arg) return -EINVAL;
    return scale(*reinterpret_cast<const zr_scaler_req*>(arg));
}
int tccxxx_scaler_open(struct inode*, struct file*) {
    return 0;
}
int tccxxx_scaler_release(struct inode*, struct file*) {
    return 0;
}
long tccxxx_grp_ioctl(struct file*, unsigned int cmd, unsigned long arg) {
    if ((cmd != ZR_G2D_IOCTL_OP && cmd != ZR_G2D_IOCTL_ROTATE) || !arg) return -EINVAL;
    const long r = g2d(*reinterpret_cast<const zr_g2d_req*>(arg));
    // A turned GUI frame changes what the panel shows.
    if (r == 0 && cmd == ZR_G2D_IOCTL_ROTATE) update_lcd();
    return r;
}
int tccxxx_grp_open(struct inode*, struct file*) {
    return 0;
}
int tccxxx_grp_release(struct inode*, struct file*) {
    return 0;
}

}  // extern "C"
