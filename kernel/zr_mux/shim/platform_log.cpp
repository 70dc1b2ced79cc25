// zr_platform.h in user space: regions are simulated physical memory, display, scaler and
// G2D calls are only recorded.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zr_platform.h"
#include "zr_platform_log.h"
#include "zr_shim.h"

extern "C" {
// Stands in for the board's display, scaler and G2D drivers. Setter calls and ioctls reach
// record(), which appends one text line per call to a single Platform object; tests read that list
// back with platform_calls() and empty it with clear_platform_calls(). Memory regions get
// simulated physical memory the first time pmap_get_info() asks for them. The mutex in Platform
// guards the regions, the recorded calls and the display sizes, while the G2D delay is a separate
// atomic. The hook variables are only defined here, and start out zero.
zr_frame_hook_t fcn_tcc_live_push0, fcn_tcc_live_push1, fcn_tcc_live_push2, fcn_tcc_live_push3;
zr_frame_hook_t fcn_tcc_dec_push;
zr_frame_hook_t fcn_tcc_jpeg_push0, fcn_tcc_jpeg_push1, fcn_tcc_jpeg_push2, fcn_tcc_jpeg_push3;
}

namespace {

// Upper bound of the recorded list, so a long run with nobody clearing it does not grow without
// limit.
constexpr size_t kCallCap = 10000;
std::atomic<int> g2d_delay_ms{0};

// base stays 0 until the region is first asked for; 0 is also what phys_alloc() returns on
// failure, so it can never be a real base.
struct Region {
    size_t size;
    uint32_t base = 0;
};

// The lock mu covers the other members. The entries in regions are defaults that set_region() can
// replace or add to.
struct Platform {
    std::mutex mu;
    std::map<std::string, Region> regions{{"fb_video", {6 * 800 * 480}},
                                          {"fb_scale", {6 * 622080}},
                                          {"fb_g2d0", {8 * 800 * 480}},
                                          {"fb_jpeg", {3686400}}};
    std::vector<std::string> calls;
    unsigned disp_w[2] = {800, 720}, disp_h[2] = {480, 576};
};

// Allocated once and never deleted, so a thread that still makes calls while the process exits
// finds a live mutex and list.
Platform& platform() {
    static Platform* p = new Platform;
    return *p;
}

// The format attribute makes the compiler check the arguments of each call against its format
// string, as it does for printf.
void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats before taking the lock, so the lock is held only for the list update. A line longer than
// 159 characters is cut, not overrun.
void record(const char* fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    auto& p = platform();
    std::lock_guard<std::mutex> lk(p.mu);
    // Dropping half at once keeps the costly shift of a vector rare: at 10000 entries the oldest
    // 5000 go, and the next 5000 calls append without erasing.
    if (p.calls.size() >= kCallCap) p.calls.erase(p.calls.begin(), p.calls.begin() + kCallCap / 2);
    p.calls.emplace_back(buf);
}

// Turns a register address into a block index, with blocks 0x100 bytes apart. For rdma(),
// 0xF3000600 gives (0x600 - 0x400) / 0x100 = 2, logged as "rdma2". The pointer is used as a number
// and not dereferenced.
unsigned block(const void* p, unsigned first) {
    return static_cast<unsigned>((reinterpret_cast<uintptr_t>(p) - first) / 0x100);
}
unsigned rdma(const vioc_rdma* r) {
    return block(r, 0xF3000400u);
}
unsigned wmix(const vioc_wmix* w) {
    return block(w, 0xF3001800u);
}
unsigned disp(const vioc_disp* d) {
    return block(d, 0xF3000000u);
}

}  // namespace

extern "C" {

// Returns -ENOENT for an unknown name or a region of size 0, and -ENOMEM if no memory could be
// made. out is written only on success.
int pmap_get_info(const char* name, struct zr_pmap* out) {
    auto& p = platform();
    std::lock_guard<std::mutex> lk(p.mu);
    auto it = p.regions.find(name);
    if (it == p.regions.end() || it->second.size == 0) return -ENOENT;
    Region& r = it->second;
    // Allocates on first request and keeps the base, so later queries for the same name return the
    // same address. The platform lock is held across the call, so two first callers cannot
    // allocate twice.
    if (!r.base) r.base = zr::shim::phys_alloc(r.size);
    if (!r.base) return -ENOMEM;
    out->base = r.base;
    out->size = static_cast<__u32>(r.size);
    return 0;
}

void VIOC_DISP_GetSize(struct vioc_disp* d, unsigned int* width, unsigned int* height) {
    auto& p = platform();
    std::lock_guard<std::mutex> lk(p.mu);
    // Index 0 is the display block at the start of the range; a block at any other index is
    // treated as the second display.
    const unsigned i = disp(d) ? 1 : 0;
    *width = p.disp_w[i];
    *height = p.disp_h[i];
}
void VIOC_DISP_TurnOff(struct vioc_disp* d) {
    record("VIOC_DISP_TurnOff disp%u", disp(d));
}
void VIOC_RDMA_SetImageBase(struct vioc_rdma* r, unsigned y, unsigned u, unsigned v) {
    record("VIOC_RDMA_SetImageBase rdma%u %08x %08x %08x", rdma(r), y, u, v);
}
void VIOC_RDMA_SetImageEnable(struct vioc_rdma* r) {
    record("VIOC_RDMA_SetImageEnable rdma%u", rdma(r));
}
void VIOC_RDMA_SetImageDisable(struct vioc_rdma* r) {
    record("VIOC_RDMA_SetImageDisable rdma%u", rdma(r));
}
void VIOC_RDMA_SetImageFormat(struct vioc_rdma* r, unsigned fmt) {
    record("VIOC_RDMA_SetImageFormat rdma%u %u", rdma(r), fmt);
}
void VIOC_RDMA_SetImageOffset(struct vioc_rdma* r, unsigned fmt, unsigned width) {
    record("VIOC_RDMA_SetImageOffset rdma%u %u %u", rdma(r), fmt, width);
}
void VIOC_RDMA_SetImageSize(struct vioc_rdma* r, unsigned w, unsigned h) {
    record("VIOC_RDMA_SetImageSize rdma%u %u %u", rdma(r), w, h);
}
void VIOC_RDMA_SetImageScale(struct vioc_rdma* r, unsigned sx, unsigned sy) {
    record("VIOC_RDMA_SetImageScale rdma%u %u %u", rdma(r), sx, sy);
}
void VIOC_RDMA_SetImageIntl(struct vioc_rdma* r, unsigned intl) {
    record("VIOC_RDMA_SetImageIntl rdma%u %u", rdma(r), intl);
}
void VIOC_RDMA_SetImageY2REnable(struct vioc_rdma* r, unsigned on) {
    record("VIOC_RDMA_SetImageY2REnable rdma%u %u", rdma(r), on);
}
void VIOC_RDMA_SetImageY2RMode(struct vioc_rdma* r, unsigned mode) {
    record("VIOC_RDMA_SetImageY2RMode rdma%u %u", rdma(r), mode);
}
void VIOC_WMIX_SetPosition(struct vioc_wmix* w, unsigned layer, unsigned x, unsigned y) {
    record("VIOC_WMIX_SetPosition wmix%u %u %u %u", wmix(w), layer, x, y);
}
void VIOC_WMIX_SetChromaKey(struct vioc_wmix* w, unsigned layer, unsigned on, unsigned r,
                            unsigned g, unsigned b, unsigned mr, unsigned mg, unsigned mb) {
    record("VIOC_WMIX_SetChromaKey wmix%u %u %u %u %u %u %u %u %u", wmix(w), layer, on, r, g, b, mr,
           mg, mb);
}
void VIOC_WMIX_SetUpdate(struct vioc_wmix* w) {
    record("VIOC_WMIX_SetUpdate wmix%u", wmix(w));
}

void tca_vsync0_wait(void) {
    // About one frame at 60 Hz; no real interrupt is awaited, so callers are paced but not aligned
    // to a common edge.
    std::this_thread::sleep_for(std::chrono::microseconds(16667));
}
void tca_vsync1_wait(void) {
    std::this_thread::sleep_for(std::chrono::microseconds(16667));
}
void set_nocapture(void) {}

long tccxxx_scaler_ioctl(struct file*, unsigned int cmd, unsigned long) {
    record("scaler %u", cmd);
    return 0;
}
int tccxxx_scaler_open(struct inode*, struct file*) {
    return 0;
}
int tccxxx_scaler_release(struct inode*, struct file*) {
    return 0;
}
long tccxxx_grp_ioctl(struct file*, unsigned int cmd, unsigned long) {
    // The delay comes before the record, so a test that sees the "g2d" line knows the simulated
    // operation has finished. The value is read once, so changing it does not shorten a sleep
    // already under way.
    if (const int ms = g2d_delay_ms.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    record("g2d %u", cmd);
    return 0;
}
int tccxxx_grp_open(struct inode*, struct file*) {
    return 0;
}
int tccxxx_grp_release(struct inode*, struct file*) {
    return 0;
}

}  // extern "C"

namespace zr::shim {

// Replacing an entry also resets its base to 0, so the next pmap_get_info() allocates fresh
// memory; addresses handed out earlier still refer to the old memory. A size of 0 makes the region
// look absent.
void set_region(const std::string& name, size_t size) {
    auto& p = platform();
    std::lock_guard<std::mutex> lk(p.mu);
    p.regions[name] = Region{size};
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> platform_calls() {
    auto& p = platform();
    std::lock_guard<std::mutex> lk(p.mu);
    return p.calls;
}

void clear_platform_calls() {
    auto& p = platform();
    std::lock_guard<std::mutex> lk(p.mu);
    p.calls.clear();
}

void set_g2d_delay_ms(int ms) {
    g2d_delay_ms = ms;
}

// Any nonzero d selects the second display, matching the choice in VIOC_DISP_GetSize().
void set_display_size(int d, unsigned width, unsigned height) {
    auto& p = platform();
    std::lock_guard<std::mutex> lk(p.mu);
    p.disp_w[d ? 1 : 0] = width;
    p.disp_h[d ? 1 : 0] = height;
}

}  // namespace zr::shim
