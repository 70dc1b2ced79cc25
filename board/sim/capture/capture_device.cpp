/*
 * Simulates video capture devices behind the V4L2 ioctl interface. A CaptureFile stands for one
 * open handle and passes its requests to the shared CaptureDevice of its number. The usual order
 * is format, buffers, then stream on, which starts a thread in run(); that thread calls
 * capture_one for each picture, draws the scene and overlays into a buffer and hands the frame to
 * the sink. mu_ guards a device's settings and buffers, and cv_ links the thread with step() and
 * stop_locked(). GPS and G-sensor values live outside the devices under their own mutex, since two
 * devices share each set.
 */
#include "capture_device.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clock.h"
#include "display/soc/mux_host.h"
#include "sensor_regs.h"
#include "sim_device.h"
#include "vpu/vpu_encoder.h"

namespace zr::sim {

namespace {

constexpr uint32_t MIN_BUFFERS = 2, MAX_BUFFERS = 32, MAX_WIDTH = 1920, MAX_HEIGHT = 1080;

struct Size {
    uint32_t w, h;
};
// Until the recorder sets a format: the sizes of the board's cameras and substreams.
const Size kDefaultSize[CAPTURE_DEVICES] = {{1280, 720}, {720, 480}, {800, 480}, {360, 240}};

// Both limits must be even, or clearing the low bit could leave the range. With 16 and 1920, 719
// becomes 718 and 5 becomes 16.
uint32_t clamp_even(uint32_t v, uint32_t lo, uint32_t hi) {
    v = v < lo ? lo : v > hi ? hi : v;
    return v & ~1u;
}

// The caller's size and field are wishes, and the pixel format is fixed. Even sides make each
// chroma plane exactly a quarter of the luma plane: 720x480 takes 345600 + 2 * 86400 = 518400
// bytes, with no padding at the row ends.
void fill_pix(v4l2_pix_format& p, uint32_t w, uint32_t h, uint32_t field) {
    p.width = clamp_even(w, 16, MAX_WIDTH);
    p.height = clamp_even(h, 16, MAX_HEIGHT);
    p.pixelformat = V4L2_PIX_FMT_YVU420;
    p.field = field == V4L2_FIELD_INTERLACED ? V4L2_FIELD_INTERLACED : V4L2_FIELD_NONE;
    p.bytesperline = p.width;
    p.sizeimage = p.width * p.height * 3 / 2;
    p.colorspace = V4L2_COLORSPACE_SMPTE170M;
}

// GPS and G-sensor values by camera: the recorder sends them to the main devices 0 and 1, and
// every picture of that camera, substream included, carries them.
struct CameraInfo {
    std::mutex mu;
    cap_gsensor_info gsensor[2]{};
    cap_gps_info gps[2]{};
};

// Never deleted, so the mutex and the values stay valid for capture threads that still run while
// static objects are destroyed at exit.
CameraInfo& camera_info() {
    static CameraInfo* info = new CameraInfo();
    return *info;
}

std::string scene_file(int dev) {
    const char* dir = getenv("ZR_SIM_SCENE_DIR");
    if (!dir || !*dir) return "";
    return std::string(dir) + "/video" + std::to_string(dev) + ".yuv";
}

}  // namespace

void capture_hand_to_mux(const SimFrame& frame) {
    // Capture driver n calls live hook n; the hook is set while the multiplexer is loaded.
    static zr_frame_hook_t* const hooks[CAPTURE_DEVICES] = {
        &fcn_tcc_live_push0, &fcn_tcc_live_push1, &fcn_tcc_live_push2, &fcn_tcc_live_push3};
    if (frame.dev < 0 || frame.dev >= CAPTURE_DEVICES) return;
    // Loaded atomically because the hook can be set or cleared while capture threads are running.
    mux_hand_frame(__atomic_load_n(hooks[frame.dev], __ATOMIC_ACQUIRE), frame.dev, frame.pic);
}

CaptureDevice::CaptureDevice(int dev) : dev_(dev) {
    const Size& s = kDefaultSize[dev & 3];
    fill_pix(fmt_, s.w, s.h, V4L2_FIELD_NONE);
    // The default sink feeds the encoder first and then the multiplexer, both on the capture
    // thread, so their time counts against the frame period.
    sink_ = [](const SimFrame& f) {
        board_vpu_encoder().feed(f);
        capture_hand_to_mux(f);
    };
}

// The thread uses this object and must have ended before the members go; destroying a joinable
// std::thread would also terminate the process.
CaptureDevice::~CaptureDevice() {
    std::unique_lock<std::mutex> lk(mu_);
    stop_locked(lk);
}

void CaptureDevice::set_sink(std::function<void(const SimFrame&)> sink) {
    std::lock_guard<std::mutex> lk(mu_);
    sink_ = std::move(sink);
}

void CaptureDevice::set_manual_clock(bool manual) {
    std::lock_guard<std::mutex> lk(mu_);
    manual_ = manual;
    // Wakes run(), which may be waiting under the rules of the other mode.
    cv_.notify_all();
}

// Asks the capture thread for one picture and waits until it has been delivered. steps_done_ is
// not reset between streams, so the target is relative: with 4 steps done it waits for 5. A stream
// that stops first ends the wait with false.
bool CaptureDevice::step() {
    std::unique_lock<std::mutex> lk(mu_);
    if (!streaming_ || !manual_) return false;
    const uint32_t target = steps_done_ + 1;
    step_wanted_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return steps_done_ >= target || !streaming_; });
    return steps_done_ >= target;
}

bool CaptureDevice::streaming() const {
    std::lock_guard<std::mutex> lk(mu_);
    return streaming_;
}

uint32_t CaptureDevice::frames() const {
    return frames_;
}

// The caller's structure is rewritten with the size that would be used, for a trial too: 4000x10
// comes back as 1920x16. A real change is refused while streaming, since the thread draws into
// buffers of the old size.
int CaptureDevice::set_format(v4l2_format* f, bool apply) {
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        errno = EINVAL;
        return -1;
    }
    v4l2_pix_format p{};
    fill_pix(p, f->fmt.pix.width, f->fmt.pix.height, f->fmt.pix.field);
    f->fmt.pix = p;
    if (!apply) return 0;
    std::lock_guard<std::mutex> lk(mu_);
    if (streaming_) {
        errno = EBUSY;
        return -1;
    }
    fmt_ = p;
    return 0;
}

// A count of 0 frees the buffers and gives up ownership; otherwise 1 is raised to 2 and 40 lowered
// to 32. Buffers get the size of the current format, so the format has to be set first. Earlier
// contents and queue flags are lost.
int CaptureDevice::request_buffers(const void* owner, v4l2_requestbuffers* r) {
    if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(mu_);
    if (streaming_) {
        errno = EBUSY;
        return -1;
    }
    uint32_t n = r->count;
    if (n != 0) n = n < MIN_BUFFERS ? MIN_BUFFERS : n > MAX_BUFFERS ? MAX_BUFFERS : n;
    buf_.assign(n, std::vector<uint8_t>(fmt_.sizeimage, 0));
    queued_.assign(n, false);
    owner_ = n ? owner : nullptr;
    r->count = n;
    return 0;
}

int CaptureDevice::query_buffer(v4l2_buffer* b) {
    std::lock_guard<std::mutex> lk(mu_);
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= buf_.size()) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t len = (uint32_t)buf_[b->index].size();
    b->memory = V4L2_MEMORY_MMAP;
    b->length = len;
    // Offsets are spaced by the length rounded up to whole 4096-byte pages, as mmap needs. At
    // 1280x720 a buffer has 1382400 bytes and takes 1384448, so buffer 2 starts at 2768896.
    b->m.offset = b->index * ((len + 4095u) & ~4095u);
    b->flags = queued_[b->index] ? V4L2_BUF_FLAG_QUEUED : 0;
    b->field = fmt_.field;
    b->bytesused = 0;
    return 0;
}

int CaptureDevice::queue_buffer(v4l2_buffer* b) {
    std::lock_guard<std::mutex> lk(mu_);
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
        b->index >= buf_.size()) {
        errno = EINVAL;
        return -1;
    }
    // Records the state that query_buffer reports. capture_one picks its buffer by frame number
    // and does not consult this flag.
    queued_[b->index] = true;
    b->flags |= V4L2_BUF_FLAG_QUEUED;
    return 0;
}

int CaptureDevice::stream_on(const void* owner, const int* type) {
    if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(mu_);
    if (streaming_) return 0;
    // Catches a format changed after the buffers were requested: render would write a picture of
    // the new size into memory of the old one. The caller has to request buffers again.
    if (buf_.empty() || buf_[0].size() != fmt_.sizeimage) {
        errno = EINVAL;
        return -1;
    }
    if (!owner_) owner_ = owner;
    scene_ = std::make_unique<Scene>(dev_, (int)fmt_.width, (int)fmt_.height, scene_file(dev_));
    streaming_ = true;
    stop_ = false;
    // Cleared so that a step left over from an earlier stream does not trigger a picture in this
    // one.
    step_wanted_ = false;
    frames_ = 0;
    thread_ = std::thread([this] { run(); });
    return 0;
}

// Called with mu_ held and returns with it held, but releases it for the join because the thread
// needs mu_ to finish its picture. streaming_ stays true meanwhile, so set_format and
// request_buffers still answer EBUSY and the buffers stay in place. It must not be called from a
// sink: that runs on the capture thread, which cannot join itself.
void CaptureDevice::stop_locked(std::unique_lock<std::mutex>& lk) {
    if (!streaming_) return;
    stop_ = true;
    cv_.notify_all();
    std::thread t = std::move(thread_);
    lk.unlock();
    t.join();
    lk.lock();
    streaming_ = false;
    // Wakes a step() still waiting for a picture that will not come.
    cv_.notify_all();
    for (size_t i = 0; i < queued_.size(); ++i) queued_[i] = true;
}

int CaptureDevice::stream_off(const void* owner, const int* type) {
    (void)owner;
    if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        errno = EINVAL;
        return -1;
    }
    std::unique_lock<std::mutex> lk(mu_);
    stop_locked(lk);
    return 0;
}

void CaptureDevice::release(const void* owner) {
    std::unique_lock<std::mutex> lk(mu_);
    // Closing a handle that does not own the buffers leaves another handle's stream running.
    if (owner != owner_) return;
    stop_locked(lk);
    buf_.clear();
    queued_.clear();
    owner_ = nullptr;
}

int CaptureDevice::write_osd(int kind, const cap_osd_block* b) {
    std::lock_guard<std::mutex> lk(mu_);
    Osd& o = osd_[kind];
    // Any value of `first` other than 1 removes the overlay, and the image pointer is not looked
    // at then.
    if (b->first != 1) {
        o = Osd{};
        return 0;
    }
    if (!b->image) {
        errno = EFAULT;
        return -1;
    }
    if (b->width == 0 || b->height == 0 || b->width > MAX_WIDTH || b->height > MAX_HEIGHT) {
        errno = EINVAL;
        return -1;
    }
    // The image is a luma plane followed by two chroma planes whose sides are rounded up: 5x3
    // needs 15 + 2 * (3 * 2) = 27 bytes. It is copied, so the caller may reuse its memory after
    // the call.
    const size_t cw = (b->width + 1) / 2, chh = (b->height + 1) / 2;
    const size_t size = (size_t)b->width * b->height + 2 * cw * chh;
    o.image.assign(b->image, b->image + size);
    o.x = b->x, o.y = b->y, o.w = b->width, o.h = b->height;
    o.shown = true;
    return 0;
}

// Runs with mu_ held. The overlay stores U before V while the picture stores V before U, so the
// planes are paired by name and not by position.
void CaptureDevice::burn_osd(uint8_t* yv12) {
    const uint32_t W = fmt_.width, H = fmt_.height;
    uint8_t* Y = yv12;
    uint8_t* V = Y + (size_t)W * H;
    uint8_t* U = V + (size_t)W * H / 4;
    for (const Osd& o : osd_) {
        if (!o.shown) continue;
        // Rounded down to even so that luma and chroma stay aligned: x = 701 is drawn at 700,
        // chroma column 350.
        const uint32_t x0 = o.x & ~1u, y0 = o.y & ~1u;
        if (x0 >= W || y0 >= H) continue;
        // Clips at the right and bottom edges. A 40-pixel overlay at 700 in a 720-pixel picture
        // copies 20 luma and 10 chroma columns, while its source rows still advance by the full
        // overlay width.
        const uint32_t cols = o.w < W - x0 ? o.w : W - x0;
        const uint32_t rows = o.h < H - y0 ? o.h : H - y0;
        for (uint32_t r = 0; r < rows; ++r)
            memcpy(Y + (size_t)(y0 + r) * W + x0, &o.image[(size_t)r * o.w], cols);
        const uint32_t icw = (o.w + 1) / 2, ich = (o.h + 1) / 2;
        const uint8_t* iu = &o.image[(size_t)o.w * o.h];
        const uint8_t* iv = iu + (size_t)icw * ich;
        const uint32_t ccols = (cols + 1) / 2 < (W - x0) / 2 ? (cols + 1) / 2 : (W - x0) / 2;
        const uint32_t crows = (rows + 1) / 2 < (H - y0) / 2 ? (rows + 1) / 2 : (H - y0) / 2;
        for (uint32_t r = 0; r < crows; ++r) {
            const size_t at = (size_t)(y0 / 2 + r) * (W / 2) + x0 / 2;
            memcpy(U + at, iu + (size_t)r * icw, ccols);
            memcpy(V + at, iv + (size_t)r * icw, ccols);
        }
    }
}

// The size in the wrapper must match the structure exactly before the block is copied. The low bit
// of the device number selects the slot, so device 2 writes the same one as device 0, and the lock
// is the one shared by all devices.
int CaptureDevice::set_info(unsigned long request, const cap_info_wrapper* w) {
    const bool gps = request == CAP_SET_GPS_INFO;
    const int32_t want = gps ? (int32_t)sizeof(cap_gps_info) : (int32_t)sizeof(cap_gsensor_info);
    if (w->kind != 1 || w->size != want) {
        errno = EINVAL;
        return -1;
    }
    if (!w->block) {
        errno = EFAULT;
        return -1;
    }
    CameraInfo& info = camera_info();
    std::lock_guard<std::mutex> lk(info.mu);
    if (gps)
        memcpy(&info.gps[dev_ & 1], w->block, sizeof(cap_gps_info));
    else
        memcpy(&info.gsensor[dev_ & 1], w->block, sizeof(cap_gsensor_info));
    return 0;
}

int CaptureDevice::ioctl(const void* owner, unsigned long request, void* arg) {
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* c = static_cast<v4l2_capability*>(arg);
            memset(c, 0, sizeof *c);
            snprintf((char*)c->driver, sizeof c->driver, "zr_capture");
            snprintf((char*)c->card, sizeof c->card, "camera %d", dev_);
            snprintf((char*)c->bus_info, sizeof c->bus_info, "platform:video%d", dev_);
            c->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
            c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) {
                errno = EINVAL;
                return -1;
            }
            std::lock_guard<std::mutex> lk(mu_);
            f->fmt.pix = fmt_;
            return 0;
        }
        case VIDIOC_S_FMT:
            return set_format(static_cast<v4l2_format*>(arg), true);
        case VIDIOC_TRY_FMT:
            return set_format(static_cast<v4l2_format*>(arg), false);
        case VIDIOC_REQBUFS:
            return request_buffers(owner, static_cast<v4l2_requestbuffers*>(arg));
        case VIDIOC_QUERYBUF:
            return query_buffer(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_QBUF:
            return queue_buffer(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_STREAMON:
            return stream_on(owner, static_cast<const int*>(arg));
        case VIDIOC_STREAMOFF:
            return stream_off(owner, static_cast<const int*>(arg));
        case CAP_SET_CAMERA_FRAME: {
            const auto* b = static_cast<const cap_frame_block*>(arg);
            // Zero is refused because capture_one takes a crop width of 0 to mean that no crop was
            // set.
            if (b->width == 0 || b->height == 0) {
                errno = EINVAL;
                return -1;
            }
            std::lock_guard<std::mutex> lk(mu_);
            crop_ = *b;
            return 0;
        }
        case CAP_WRITE_OSD0:
        case CAP_WRITE_OSD1:
        case CAP_WRITE_OSD2:
        case CAP_WRITE_OSD3: {
            // Turns the request back into the index write_osd uses for osd_. The search has no
            // bound of its own, so a case label added here needs a matching kind in
            // cap_osd_request.
            int kind = 0;
            while (cap_osd_request(kind) != request) ++kind;
            return write_osd(kind, static_cast<const cap_osd_block*>(arg));
        }
        case CAP_SET_GPS_INFO:
        case CAP_SET_GSENSOR_INFO:
            return set_info(request, static_cast<const cap_info_wrapper*>(arg));
        case CAP_SET_DEBUG: {
            std::lock_guard<std::mutex> lk(mu_);
            // Only 1 turns it on. The state is written back to the caller, so a 5 comes back as 0.
            debug_ = *static_cast<int*>(arg) == 1;
            *static_cast<int*>(arg) = debug_;
            return 0;
        }
        // Succeeds without doing anything, where the default branch would answer ENOTTY.
        case VIDIOC_USER_JPEG_CAPTURE:
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
}

// Draws picture n under mu_, so settings cannot change halfway through it, and delivers it after
// the lock is released. The sink may therefore call methods that take mu_, such as streaming().
void CaptureDevice::capture_one(uint32_t n) {
    std::function<void(const SimFrame&)> sink;
    SimFrame f;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Buffers are used in turn: with 4 of them, picture 5 goes into buffer 1. The planes in
        // f.pic point into that buffer, which is drawn over once the turn comes round again.
        f.buffer = (int)(n % buf_.size());
        uint8_t* yv12 = buf_[(size_t)f.buffer].data();
        f.time = platform_wall_clock();
        {
            // The sensors' values of the picture's moment, not of the end of its drawing,
            // which a busy machine stretches: a frame carries no GPS report newer than its time.
            CameraInfo& info = camera_info();
            // Taken inside mu_. set_info holds this lock alone, so the two cannot block each
            // other.
            std::lock_guard<std::mutex> il(info.mu);
            f.gsensor = info.gsensor[dev_ & 1];
            f.gps = info.gps[dev_ & 1];
        }
        // The camera frame: the part of the sensor this stream shows, scaled to its size.
        SensorWindow win;
        if (crop_.width) win = {crop_.x, crop_.y, crop_.width, crop_.height};
        scene_->set_window(win);
        scene_->render(n, f.time, yv12);
        const int W = (int)fmt_.width, H = (int)fmt_.height;
        // The sensor's brightness register lightens or darkens what it sees, not the stamp.
        apply_luma_offset(yv12, (size_t)W * H,
                          sensor_luma_offset((dev_ & 1) ? Sensor::Rear : Sensor::Front));
        burn_osd(yv12);
        f.pic.width = W, f.pic.height = H;
        f.pic.y = yv12;
        f.pic.v = yv12 + (size_t)W * H;
        f.pic.u = f.pic.v + (size_t)W * H / 4;
        f.pic.y_stride = W, f.pic.c_stride = W / 2;
        // The copy lets set_sink replace the sink during delivery. The old one may still be
        // running when set_sink returns.
        sink = sink_;
    }
    f.dev = dev_;
    f.sequence = n;
    if (sink) sink(f);
    // Counted after the sink returns, so a picture still being delivered is not included.
    ++frames_;
}

// Paces the pictures until stop_ is set. In timed mode it sleeps until `next`; in manual mode it
// sleeps until a step is wanted. Both waits also end on a change of mode, so the mode is read
// again after each.
void CaptureDevice::run() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(1000000000 / CAMERA_FPS);
    auto next = clock::now();
    for (uint32_t n = 0;;) {
        bool manual;
        {
            std::unique_lock<std::mutex> lk(mu_);
            if (manual_)
                cv_.wait(lk, [&] { return stop_ || step_wanted_ || !manual_; });
            else
                cv_.wait_until(lk, next, [&] { return stop_ || manual_; });
            if (stop_) return;
            manual = manual_;
            // Woken by the switch to manual mode and not by a step: go round and wait again
            // without taking a picture.
            if (manual && !step_wanted_) continue;
        }
        capture_one(n++);
        if (manual) {
            std::lock_guard<std::mutex> lk(mu_);
            // Done after capture_one, so step() returns once the sink has handled its picture.
            step_wanted_ = false;
            ++steps_done_;
            cv_.notify_all();
            // Restarts the timing, so a return to timed mode does not work from a deadline that
            // passed long ago.
            next = clock::now();
        } else {
            // Adding to the deadline, not to the current time, keeps small delays from piling up.
            // With a period of 40 ms, a picture finished 70 ms after its deadline is followed by
            // the next at once; at 90 ms the schedule starts afresh.
            next += period;
            // A stalled machine drops pictures instead of bursting to catch up.
            if (clock::now() > next + period) next = clock::now();
        }
    }
}

namespace {

// Its own address serves as the owner, which is how the device tells one open handle from another.
class CaptureFile : public SimFile {
  public:
    explicit CaptureFile(int dev) : dev_(dev) {}
    int ioctl(unsigned long request, void* arg) override {
        return board_capture_device(dev_).ioctl(this, request, arg);
    }
    void release() override { board_capture_device(dev_).release(this); }

  private:
    int dev_;
};

}  // namespace

// The index wraps to 0..3, so a number outside that range reaches an existing device and not
// memory beyond the array.
CaptureDevice& board_capture_device(int dev) {
    // Live as long as the process, like the drivers.
    static CaptureDevice* devs[CAPTURE_DEVICES] = {new CaptureDevice(0), new CaptureDevice(1),
                                                   new CaptureDevice(2), new CaptureDevice(3)};
    return *devs[dev & 3];
}

// Each open creates a new CaptureFile, but all handles of one path reach the same device. The
// number is captured by value because the function is called after the loop has ended.
void register_capture_drivers() {
    for (int d = 0; d < CAPTURE_DEVICES; ++d)
        register_device("/dev/video" + std::to_string(d),
                        [d](const std::string&, int) -> std::shared_ptr<SimFile> {
                            return std::make_shared<CaptureFile>(d);
                        });
}

}  // namespace zr::sim
