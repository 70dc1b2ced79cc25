/*
 * Runs the four V4L2 capture devices /dev/video0 to /dev/video3 and the display drivers whose
 * descriptors sit in context 0. Init opens everything, start negotiates the format and queues
 * buffers before streaming, and stop and close undo this in turn. OSD images, GPS fixes and
 * G-sensor samples go to the capture drivers as ioctl requests, while the display calls send small
 * blocks to the multiplexer or framebuffer. The multiplexer's descriptor and mapping are made once
 * per process and outlive a close. Close takes send_lock so that no GPS or G-sensor send is using
 * a descriptor while it goes away.
 */
#include "hal_capture.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "capture_abi.h"
#include "device.h"

namespace {

#define SRC "hal/vorel/hal_capture"

// Multiplexer requests and blocks (plain numbers, little-endian blocks).
enum : unsigned long {
    kMuxLive = 0x100,
    kMuxDec = 0x101,
    kMuxFps = 0x104,
    kMuxDisp = 0x200,
    kMuxZoom = 0x300,
    kMuxLcdOnOff = 0x400,
    kMuxCvbsOnOff = 0x401,
    kMuxDispOnOff = 0x403,
    kMuxRotate = 0x500,
    kMuxCvbsRes = 0x600,
    kMuxLcdRes = 0x601,
};
// The driver gets these bytes as they lie in memory: four single bytes, then four 32-bit values, 4
// + 16 = 20 with no padding. Changing a field changes the request.
struct mux_layout_block {
    uint8_t mode, main_ch, pip_ch, unused;
    int32_t x, y, w, h;
};
static_assert(sizeof(mux_layout_block) == 20, "layout block is 20 bytes");
struct mux_zoom_block {
    uint16_t crop_x, crop_y, crop_w, crop_h, out_x, out_y, out_w, out_h;
};
static_assert(sizeof(mux_zoom_block) == 16, "zoom block is 16 bytes");
struct mux_res_block {
    uint16_t x, y, w, h;
};

// Framebuffer, overlay and composite requests of the platform's display drivers.
enum : unsigned long {
    kFbOutput = 0x21,
    kFbVsyncOn1 = 0x50,
    kFbVsyncOff1 = 0x51,
    kFbVsyncOn2 = 0x60,
    kFbVsyncOff2 = 0x61,
    kFbColorKey = 0x2100,
    kFbAlphaOnOff = 0x2101,
    kFbAlphaLevel = 0x2102,
    kOverlayWindow = 0x32,
    kOverlayBeforeVsync = 0x3c,
    kCompositeStart = 10,
    kCompositeInit = 20,
    kCompositeStop = 30,
};
// Eight bytes with the padding spelled out. The same block serves the output request and the
// second pair of vsync requests.
struct fb_output_block {
    int32_t kind;  // 2 composite, 0 LCD
    uint8_t on;
    uint8_t pal;
    uint8_t pad[2];
};
// 14 is what is asked for; the driver may grant another number, and the loops go by the granted
// count in req.
enum { kCapBuffers = 14, kDevices = 4 };

// One context per /dev/videoN. The framebuffer, overlay, composite and multiplexer descriptors are
// opened for context 0 alone and stay -1 in the others.
struct capture_device {
    std::atomic<int> fd;  // the GPS and G-sensor threads send through it
    // The camera size from cap_params, except in context 0, where lcd_setup replaces it with the
    // panel's resolution. Code that needs the camera size reads cap_params instead.
    int width, height;
    std::atomic<int> state;  // 0 initial, 1 streaming, 2 stopped; the audio thread asks
    v4l2_format fmt;
    v4l2_requestbuffers req;
    int fb_fd;
    int overlay_fd;
    int overlay_win[5];  // x, y, width, height, pixel format
    int id;
    int viqe_fd;
    int composite_fd;
    int mux_fd;
};

// Descriptors start at -1, so calls made before init find them closed and send nothing through
// them.
capture_device dev_ctx[kDevices] = {
    {-1, 0, 0, 0, {}, {}, -1, -1, {}, 0, -1, -1, -1},
    {-1, 0, 0, 0, {}, {}, -1, -1, {}, 1, -1, -1, -1},
    {-1, 0, 0, 0, {}, {}, -1, -1, {}, 2, -1, -1, -1},
    {-1, 0, 0, 0, {}, {}, -1, -1, {}, 3, -1, -1, -1},
};
int cap_channels = 0;
encoder_param_t cap_params[ENCODER_PARAM_COUNT];
// True from a completed init until close. While it is set, another init only updates the
// parameters.
bool cap_initialised = false;
int front_sensor = 0, rear_sensor = 0;
int display_mode = 255;
// Non-zero selects PAL. Set by composite_init and used again by each later composite start and
// stop.
int composite_pal = 0;
std::atomic<int> mux_fd_global{-1};
std::atomic<void*> mux_map_global{nullptr};
std::mutex send_lock;  // GPS and G-sensor sends

bool dev_ok(int dev) {
    return dev >= 0 && dev < kDevices;
}
int mux_fd(void) {
    return dev_ctx[0].mux_fd;
}

// Multiplexer request on context 0's descriptor, which may not be open yet.
int mux_ioctl(unsigned long req, void* arg, const char* op) {
    int fd = mux_fd();
    if (fd < 0) {
        printf("[%s:%s] not opened mux fd\n", SRC, op);
        return -1;
    }
    return dev_ioctl(fd, req, arg);
}
int mux_int(unsigned long req, int v, const char* op) {
    return mux_ioctl(req, &v, op);
}

int fb_fd(void) {
    return dev_ctx[0].fb_fd;
}

// Any device that cannot be opened or mapped ends the process, so a return means that every
// descriptor this context needs is valid.
void open_device(capture_device* c, const char* path) {
    c->fd = dev_open(path, O_RDWR);
    if (c->fd < 0) {
        printf("[%s:%d] ERROR ::  CAMERA Driver Open : fd[%d]\n", "open_device", __LINE__,
               c->fd.load());
        exit(1);
    }
    if (c->id != 0) return;
    c->fb_fd = dev_open("/dev/fb0", O_RDWR);
    if (c->fb_fd < 0) {
        printf("[%s:%d] ERROR ::  LCD Driver Open : fd[%d]\n", "open_device", __LINE__, c->fb_fd);
        exit(1);
    }
    c->overlay_fd = dev_open("/dev/overlay", O_RDWR);
    if (c->overlay_fd < 0) {
        printf("[%s:%d] ERROR ::  Overlay Driver Open : fd[%d]\n", "open_device", __LINE__,
               c->overlay_fd);
        exit(1);
    }
    c->composite_fd = dev_open("/dev/composite", O_RDWR);
    if (c->composite_fd < 0) {
        printf("ERROR ::  COMPOSITE Driver Open : fd[%d]\n", c->composite_fd);
        printf("ERROR : %s\n", strerror(errno));
        exit(1);
    }
    // After a close and a new init, setup_context has reset mux_fd to -1; this gives context 0 the
    // same descriptor back without a second open or mapping.
    if (mux_fd_global.load() >= 0) {  // the hand-over is set once per process
        c->mux_fd = mux_fd_global.load();
        return;
    }
    const char* mux_path = "/dev/zr_mux";
    c->mux_fd = dev_open(mux_path, O_RDWR);
    if (c->mux_fd < 0) {
        printf("ERROR ::  ZR_MUX Driver Open : device path=%s, fd[%d]\n", mux_path, c->mux_fd);
        printf("ERROR : %s\n", strerror(errno));
        exit(1);
    }
    void* map =
        dev_mmap(nullptr, HAL_MUX_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, c->mux_fd, 0);
    if (map == MAP_FAILED) {
        printf("[%s:%d] snapshot mmap failed\n", SRC, __LINE__);
        exit(1);
    }
    printf("[%s:%d] snapshot mmap ok, size:%d\n", SRC, __LINE__, (int)HAL_MUX_MAP_SIZE);
    // The mapping is published before the descriptor: readers wait for the descriptor.
    mux_map_global.store(map);
    mux_fd_global.store(c->mux_fd);
}

// Closes what the context holds and marks it closed, so a second call does nothing more. The
// stream must already be stopped.
void close_device(capture_device* c) {
    if (c->fd > 0) {
        for (unsigned i = 0; i < c->req.count; i++) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            dev_ioctl(c->fd, VIDIOC_QUERYBUF, &b);
        }
        printf(">>>>> [%s:%d] ID:%d close capture fd(%d)\n", SRC, __LINE__, c->id, c->fd.load());
        dev_close(c->fd);
    }
    c->fd = -1;
    c->req.count = 0;
    if (c->id != 0) return;
    if (c->fb_fd > 0) {
        printf(">>>>> app[%s:%d] ID:%d close LDC fd(%d)\n", SRC, __LINE__, c->id, c->fb_fd);
        dev_close(c->fb_fd);
    }
    if (c->overlay_fd > 0) {
        printf(">>>>> app[%s:%d] ID:%d close overlay fd(%d)\n", SRC, __LINE__, c->id,
               c->overlay_fd);
        dev_close(c->overlay_fd);
    }
    if (c->viqe_fd > 0) {
        printf(">>>>> app[%s:%d] ID:%d close VIQE fd(%d)\n", SRC, __LINE__, c->id, c->viqe_fd);
        dev_close(c->viqe_fd);
    }
    if (c->composite_fd > 0) {
        printf(">>>>> app[%s:%d] ID:%d close composite fd(%d)\n", SRC, __LINE__, c->id,
               c->composite_fd);
        dev_close(c->composite_fd);
    }
    // mux_fd is left out on purpose of this list: the descriptor is shared through mux_fd_global,
    // and multiplexer requests still work after a close.
    c->fb_fd = c->overlay_fd = c->viqe_fd = c->composite_fd = -1;
}

void lcd_vsync_on(void) {
    if (fb_fd() < 0) return;
    // The overlay is told first, before the framebuffer's two vsync requests. Without an open
    // overlay only those two are sent.
    if (dev_ctx[0].overlay_fd >= 0) dev_ioctl(dev_ctx[0].overlay_fd, kOverlayBeforeVsync, nullptr);
    dev_ioctl(fb_fd(), kFbVsyncOn1, nullptr);
    fb_output_block zero{};  // an int 0; the block's size, as the same request also takes it
    dev_ioctl(fb_fd(), kFbVsyncOn2, &zero);
    printf(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> [%s:%d] LCD vsync on\n", SRC,
           __LINE__);
}

void lcd_vsync_off(void) {
    if (fb_fd() < 0) return;
    dev_ioctl(fb_fd(), kFbVsyncOff1, nullptr);
    fb_output_block zero{};
    dev_ioctl(fb_fd(), kFbVsyncOff2, &zero);
    printf(">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> [%s:%d] LCD vsync off\n", SRC,
           __LINE__);
}

int composite_start(void) {
    printf("[%s:%d] mode : %d\n", SRC, __LINE__, composite_pal);
    uint8_t start[2] = {1, (uint8_t)composite_pal};
    fb_output_block out{};
    out.kind = 2;
    out.on = 1;
    out.pal = (uint8_t)composite_pal;
    // The requests run in this order and stop at the first failure, so the framebuffer is not
    // switched to composite output unless the composite driver has started.
    if (dev_ioctl(dev_ctx[0].composite_fd, kCompositeStart, start) < 0 ||
        dev_ioctl(fb_fd(), kFbOutput, &out) < 0 || dev_ioctl(fb_fd(), kFbVsyncOn2, &out) < 0) {
        printf("can't start composite mode\n");
        return -1;
    }
    return 0;
}

int composite_stop(void) {
    printf("[%s:%d] mode : %d\n", SRC, __LINE__, composite_pal);
    uint8_t stop[2] = {0, (uint8_t)composite_pal};
    // The composite driver stops first; if that fails, the framebuffer keeps its composite output
    // and -1 is returned.
    if (dev_ioctl(dev_ctx[0].composite_fd, kCompositeStop, stop) < 0) {
        printf("can't end composite mode\n");
        return -1;
    }
    fb_output_block out{};
    out.kind = 0;
    if (dev_ioctl(fb_fd(), kFbOutput, &out) < 0 || dev_ioctl(fb_fd(), kFbVsyncOff2, &out) < 0) {
        printf("can't start composite mode\n");
        return -1;
    }
    return 0;
}

void composite_init(int pal) {
    composite_pal = pal;
    printf("[%s:%d] CVBS init mode : %d\n", SRC, __LINE__, pal);
    // The line count fills three slots of the block: 576 for PAL, 480 otherwise, each time with a
    // width of 720.
    const int32_t h = pal ? 576 : 480;
    int32_t block[17] = {2, 1, 720, h, 720, h, 0, 0, 0, 0, 0, 24, 0, 0, h, 0, 720};
    dev_ioctl(dev_ctx[0].composite_fd, kCompositeInit, block);
    printf(">>>>>>>>>>>>>>>>>>>>>>>>> composite value : 0x%x\n", pal ? 1 : 0);
    uint8_t start[2] = {1, (uint8_t)pal};
    // The on byte stays 0 here, while composite_start sets it to 1. A failure is printed and init
    // carries on.
    fb_output_block out{};
    out.kind = 2;
    out.pal = (uint8_t)pal;
    if (dev_ioctl(dev_ctx[0].composite_fd, kCompositeStart, start) < 0 ||
        dev_ioctl(fb_fd(), kFbOutput, &out) < 0)
        printf("can't start composite mode\n");
}

// Needs the descriptors of context 0, so it runs after setup_context(0).
void lcd_setup(void) {
    capture_device* c = &dev_ctx[0];
    // Zeroed first, so a failed query gives a size of 0 x 0 rather than stack contents.
    fb_fix_screeninfo fix{};
    fb_var_screeninfo var{};
    dev_ioctl(c->fb_fd, FBIOGET_FSCREENINFO, &fix);
    dev_ioctl(c->fb_fd, FBIOGET_VSCREENINFO, &var);
    c->width = (int)var.xres;
    c->height = (int)var.yres;
    printf("[%s:%d] LCD resolution[w:%d, h:%d]\n", SRC, __LINE__, c->width, c->height);
    c->overlay_win[0] = 0;
    c->overlay_win[1] = 0;
    c->overlay_win[2] = c->width;
    c->overlay_win[3] = c->height;
    c->overlay_win[4] = (int)c->fmt.fmt.pix.pixelformat;
    dev_ioctl(c->overlay_fd, kOverlayWindow, c->overlay_win);
}

void setup_context(int dev) {
    capture_device* c = &dev_ctx[dev];
    // Descriptors are overwritten, not closed, so this may run only on a context that was never
    // opened or has been closed. The cap_initialised test in hal_capture_init sees to that.
    c->fd = c->fb_fd = c->overlay_fd = c->viqe_fd = c->composite_fd = c->mux_fd = -1;
    c->state = 0;
    c->fmt = {};
    c->req = {};
    for (int& w : c->overlay_win) w = 0;
    c->width = cap_params[dev].cap_width;
    c->height = cap_params[dev].cap_height;
    c->id = dev;
    char path[32];
    snprintf(path, sizeof path, "/dev/video%d", dev);
    open_device(c, path);
    if (c->state == 1) printf(">>>>> [%s:%d] already start capture[%d]\n", SRC, __LINE__, dev);
    printf(">>>>> app(capture init) : idx:%d, width:%d, height:%d\n", dev, c->width, c->height);
}

// Repacks a planar YUV 4:2:0 image of sw x sh into its top-left w x h part.
void crop_yuv420(const uint8_t* src, int sw, int sh, int w, int h, std::vector<uint8_t>* out) {
    // One full plane and two quarter planes: 100 x 50 needs 5000 + 1250 + 1250 = 7500 bytes. Width
    // and height must be even, which the caller's rounding ensures.
    out->resize((size_t)w * h * 3 / 2);
    uint8_t* d = out->data();
    // Copied row by row, because source rows are sw bytes apart and the result's rows are w bytes
    // apart.
    for (int y = 0; y < h; y++) memcpy(d + (size_t)y * w, src + (size_t)y * sw, w);
    const uint8_t* su = src + (size_t)sw * sh;
    const uint8_t* sv = su + (size_t)(sw / 2) * (sh / 2);
    uint8_t* du = d + (size_t)w * h;
    uint8_t* dv = du + (size_t)(w / 2) * (h / 2);
    for (int y = 0; y < h / 2; y++) {
        memcpy(du + (size_t)y * (w / 2), su + (size_t)y * (sw / 2), w / 2);
        memcpy(dv + (size_t)y * (w / 2), sv + (size_t)y * (sw / 2), w / 2);
    }
}

}  // namespace

int hal_capture_init(int n, const encoder_param_t* params) {
    cap_channels = n;
    // Copies ENCODER_PARAM_COUNT entries, so the caller must supply that many. This happens before
    // the initialised test: a later init can change the sizes used by the next start without
    // opening anything again.
    if (params) memcpy(cap_params, params, sizeof cap_params);
    if (cap_initialised) return 0;
    // The devices are opened in the order 0, 2, 1, 3.
    for (int c = 0; c < 2; c++) {
        setup_context(c);
        setup_context(c + 2);
    }
    // From here on the descriptors of context 0 are used, so the loop above must have finished.
    // Init ends with the composite output set up and the LCD vsync off.
    lcd_setup();
    composite_init(cap_params[0].pal);
    lcd_vsync_off();
    cap_initialised = true;
    return 0;
}

// Returns 0 on failure as well; hal_capture_is_streaming gives 1 only if the stream really
// started. A refused buffer request ends the process.
int hal_capture_start(int dev) {
    if (!dev_ok(dev)) return 0;
    capture_device* c = &dev_ctx[dev];
    if (c->fd < 0) return 0;
    const int w = cap_params[c->id].cap_width, h = cap_params[c->id].cap_height;
    memset(&c->fmt, 0, sizeof c->fmt);
    c->fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    c->fmt.fmt.pix.width = w;
    c->fmt.fmt.pix.height = h;
    c->fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YVU420;
    c->fmt.fmt.pix.field = V4L2_FIELD_INTERLACED;
    // One and a half bytes per pixel for 4:2:0: 1280 x 720 gives 1,382,400 bytes.
    c->fmt.fmt.pix.sizeimage = w * 3 * h / 2;
    if (dev_ioctl(c->fd, VIDIOC_S_FMT, &c->fmt) < 0) {
        printf(">>>>> [%s:%d] ERROR :: cam ioctl() in function VIDIOC_S_FMT failed!\n",
               "_camif_init_format", __LINE__);
        return 0;
    }
    printf(">>>>> [%s:%d] VIDIOC_S_FMT: get self[%d]->vid_fmt.fmt.pix info, %d x %d\n",
           "_camif_init_format", __LINE__, dev, c->fmt.fmt.pix.width, c->fmt.fmt.pix.height);
    memset(&c->req, 0, sizeof c->req);
    c->req.count = kCapBuffers;
    c->req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    c->req.memory = V4L2_MEMORY_MMAP;
    if (dev_ioctl(c->fd, VIDIOC_REQBUFS, &c->req) < 0) {
        printf(" ERROR :: cam ioctl() in function VIDIOC_REQBUFS failed!\n");
        exit(1);
    }
    // The driver writes the number of buffers it granted back into count.
    if (c->req.count == 0) {
        printf("ERROR :: Insufficient buffer memory on camera\n");
        exit(1);
    }
    printf(">>>>> [%s:%d] ID(%d) Buffer Count : %d \n", "_camif_init_buffer", __LINE__, dev,
           c->req.count);
    printf(">>>>> app[%s:%d]end \n", "_camif_init_buffer", __LINE__);
    // Only checks that each granted buffer can be queried. The answer is dropped, as nothing here
    // maps the buffers.
    for (unsigned i = 0; i < c->req.count; i++) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (dev_ioctl(c->fd, VIDIOC_QUERYBUF, &b) < 0) {
            printf(">>>>> [%s:%d] ERROR :: cam ioctl() in function VIDIOC_QUERYBUF failed!\n",
                   "_camif_init_buffer", __LINE__);
            return 0;
        }
    }
    // All buffers are handed to the driver before streaming starts, so it has somewhere to put the
    // first frames.
    for (unsigned i = 0; i < c->req.count; i++) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (dev_ioctl(c->fd, VIDIOC_QBUF, &b) < 0) {
            printf(">>>>> [%s:%d] VIDIOC_QBUF\n", "_camif_init_buffer", __LINE__);
            return 0;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The state becomes 1 only when the driver accepts, and hal_capture_stop relies on that to
    // decide whether there is a stream to end.
    if (dev_ioctl(c->fd, VIDIOC_STREAMON, &type) < 0)
        printf(">>>>> [%s:%d] ERROR :: Can't VIDIOC_STREAMON\n", SRC, __LINE__);
    else
        c->state = 1;
    printf("[ %s:%d][capture start:%d, %dx%d]\n", SRC, __LINE__, dev, w, h);
    return 0;
}

int hal_capture_stop(int dev) {
    if (!dev_ok(dev)) return 0;
    capture_device* c = &dev_ctx[dev];
    // A device that never started or has already stopped is passed over, so stopping twice does no
    // harm.
    if (c->state != 1) return 0;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (dev_ioctl(c->fd, VIDIOC_STREAMOFF, &type) < 0) {
        printf(">>>>> [%s:%d] ERROR :: Can't VIDIOC_STREAMOFF\n", SRC, __LINE__);
        exit(1);
    }
    c->state = 2;
    return 0;
}

int hal_capture_stop_all(void) {
    for (int d = 0; d < kDevices; d++) hal_capture_stop(d);
    return 0;
}

int hal_capture_close(void) {
    // Streams are stopped while their descriptors are still open, since the stop request goes
    // through them.
    hal_capture_stop_all();
    // No GPS or G-sensor send is inside a descriptor being closed.
    std::lock_guard<std::mutex> lk(send_lock);
    for (int d = 0; d < kDevices; d++) close_device(&dev_ctx[d]);
    // The next init opens the devices again (the multiplexer's hand-over stays).
    cap_initialised = false;
    return 0;
}

// Gives the state itself, so a stopped device answers 2. Compare with 1 to learn whether it is
// streaming; a bad index gives 0.
int hal_capture_is_streaming(int dev) {
    return dev_ok(dev) ? dev_ctx[dev].state.load() : 0;
}

void hal_capture_set_camera_types(int front, int rear) {
    front_sensor = front;
    rear_sensor = rear;
}

int hal_capture_set_camera_frame(int dev, int src_w, int src_h, int out_w, int out_h) {
    if (!dev_ok(dev)) return 0;
    cap_frame_block b{};
    // Centres the output in the source: 1280 x 720 with an output of 1264 x 704 starts at 8, 8.
    // The output must not be larger than the source, because the offsets are unsigned 16-bit
    // values.
    b.x = (uint16_t)((src_w - out_w) / 2);
    b.y = (uint16_t)((src_h - out_h) / 2);
    b.width = (uint16_t)out_w;
    b.height = (uint16_t)out_h;
    const char line[] = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n";
    printf("%s", line);
    int fd = dev_ctx[dev].fd;
    if (fd != 0 && fd != -1) {
        printf(">>>>> [%s:%d] already open device g_dev[%d]:%d\n", SRC, __LINE__, dev, fd);
        dev_ioctl(fd, CAP_SET_CAMERA_FRAME, &b);
    } else {
        printf(">>>>> [%s:%d] open device file, g_dev[%d]:%d\n", SRC, __LINE__, dev, fd);
        char path[32];
        snprintf(path, sizeof path, "/dev/video%d", dev);
        // The device is opened just for this request, so the frame can be set before init or after
        // a close.
        int tmp = dev_open(path, O_RDWR);
        if (tmp < 0) {
            printf("[%s:%d] ERROR ::  CAMERA Driver Open : ID:%d, fd[%d]\n",
                   "hal_capture_set_camera_frame", __LINE__, dev, tmp);
            exit(1);
        }
        dev_ioctl(tmp, CAP_SET_CAMERA_FRAME, &b);
        dev_close(tmp);
    }
    printf("%s", line);
    return 0;
}

// An unknown kind returns -1. A closed device, a null image or a rectangle outside the picture
// returns 0 with nothing drawn.
int hal_capture_write_osd(int first, int kind, int x, int y, int w, int h, const uint8_t* image) {
    if (kind < 0 || kind >= CAP_OSD_KINDS) {
        printf("[%s:%d] out of range(%d)\n", SRC, __LINE__, kind);
        return -1;
    }
    capture_device* c = &dev_ctx[0];
    if (c->fd < 0 || !image) return 0;
    // The driver burns the rectangle in unchecked: keep it inside the picture, with even
    // sizes for the half-size chroma planes.
    const int pw = cap_params[0].cap_width, ph = cap_params[0].cap_height;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x >= pw || y >= ph) return 0;
    // Cuts the size at the picture's edge, then rounds down to even: in a picture 1280 wide, x =
    // 1201 and w = 100 leave 79, which becomes 78. A width or height of 1 becomes 0 and is dropped
    // below.
    int cw = (w < pw - x ? w : pw - x) & ~1, chh = (h < ph - y ? h : ph - y) & ~1;
    if (cw <= 0 || chh <= 0) return 0;
    // Kept between calls to save allocations. One buffer per thread means that parallel callers
    // cannot overwrite each other's image while the driver reads it.
    static thread_local std::vector<uint8_t> cropped;  // the caller's own scratch
    const uint8_t* img = image;
    // An image that already fits is passed on without a copy.
    if (cw != w || chh != h) {
        crop_yuv420(image, w, h, cw, chh, &cropped);
        img = cropped.data();
    }
    cap_osd_block b{};
    b.first = (uint32_t)first;
    b.x = (uint32_t)x;
    b.y = (uint32_t)y;
    b.width = (uint32_t)cw;
    b.height = (uint32_t)chh;
    b.image = img;
    dev_ioctl(c->fd, cap_osd_request(kind), &b);
    return 0;
}

void hal_capture_set_gps_info(const hal_gps_block* block) {
    if (!block) return;
    // Never waits: if another send or a close holds the lock, this fix is dropped.
    std::unique_lock<std::mutex> lk(send_lock, std::try_to_lock);
    if (!lk.owns_lock()) return;
    cap_gps_info info{};
    info.flags = cap_gps_flags(block->lat_flag, block->lon_flag, block->reserved);
    info.latitude = block->latitude;
    info.longitude = block->longitude;
    info.speed = block->speed;
    struct tm t {};
    // tm_year counts from 1900, so the block's year counts from 2000: 24 becomes 124, which is
    // 2024.
    t.tm_year = block->year + 100;
    t.tm_mon = block->month;
    t.tm_mday = block->day;
    t.tm_hour = block->hour;
    t.tm_min = block->minute;
    t.tm_sec = block->second;
    // Lets mktime work out daylight saving itself. It reads the fields as local time in the
    // process's time zone.
    t.tm_isdst = -1;
    info.fix_time = (int32_t)mktime(&t);
    cap_info_wrapper wrap{1, (int32_t)sizeof info, &info};
    // Only devices 0 and 1 receive the data, and one that is closed is skipped.
    for (int d = 0; d < 2; d++)
        if (dev_ctx[d].fd >= 0) dev_ioctl(dev_ctx[d].fd, CAP_SET_GPS_INFO, &wrap);
}

void hal_capture_set_gsensor_info(float x, float y, float z) {
    // The lock is shared with the GPS sender, so a sample that arrives during a GPS send is
    // dropped, not queued.
    std::unique_lock<std::mutex> lk(send_lock, std::try_to_lock);
    if (!lk.owns_lock()) return;
    cap_gsensor_info info{x, y, z};
    cap_info_wrapper wrap{1, (int32_t)sizeof info, &info};
    for (int d = 0; d < 2; d++)
        if (dev_ctx[d].fd >= 0) dev_ioctl(dev_ctx[d].fd, CAP_SET_GSENSOR_INFO, &wrap);
}

int hal_capture_set_debug_message(int on) {
    for (int d = 0; d < kDevices; d++) {
        if (dev_ctx[d].fd < 0) continue;
        // A fresh copy for each device, because the request takes a pointer and the message below
        // prints what v holds afterwards.
        int v = on;
        dev_ioctl(dev_ctx[d].fd, CAP_SET_DEBUG, &v);
        printf("[%s:%d][..... capture debug message[%d] : %s .....\n", SRC, __LINE__, d,
               v == 1 ? "ON" : "OFF");
    }
    return 0;
}

int hal_capture_mux_fd(void) {
    return mux_fd_global.load();
}

void* hal_capture_mux_map(void) {
    // The descriptor is tested first because it is stored last: once it is valid, the mapping is
    // in place. Until then the answer is null.
    return mux_fd_global.load() >= 0 ? mux_map_global.load() : nullptr;
}

// Either pointer may be null. The size comes from lcd_setup and is 0 x 0 before the first init.
int hal_display_get_lcd_size(int* width, int* height) {
    if (width) *width = dev_ctx[0].width;
    if (height) *height = dev_ctx[0].height;
    printf(">>>>> LCDC : width(%d) x height(%d) <<<<<\n", dev_ctx[0].width, dev_ctx[0].height);
    return 0;
}

// Only 1 selects kMuxDec; every other value selects kMuxLive. Returns 1 even when the multiplexer
// is not open.
int hal_display_set_decoder_source(int src) {
    mux_ioctl(src == 1 ? kMuxDec : kMuxLive, nullptr, "hal_display_set_decoder_source");
    return 1;
}

int hal_display_set_fps(int fps) {
    mux_int(kMuxFps, fps, "hal_display_set_fps");
    return 1;
}

int hal_display_set_layout(int layout) {
    // Columns are mode, main channel and inset channel. Layouts 0 and 1 differ only in mode, and 2
    // and 3 repeat them with the channels swapped: layout 2 sends mode 1, main 1, inset 2.
    static const uint8_t table[4][3] = {{1, 2, 1}, {0, 2, 1}, {1, 1, 2}, {0, 1, 2}};
    if (layout < 0 || layout > 3) return 0;
    mux_layout_block b{};
    b.mode = table[layout][0];
    b.main_ch = table[layout][1];
    b.pip_ch = table[layout][2];
    // The same rectangle for all four layouts; it ends at 480 + 320 = 800 across and 240 + 240 =
    // 480 down.
    b.x = 480;
    b.y = 240;
    b.w = 320;
    b.h = 240;
    mux_ioctl(kMuxDisp, &b, "hal_display_set_layout");
    return 0;
}

int hal_display_set_zoom(void) {
    // The crop is centred in 480 x 272: 34 + 412 + 34 = 480 and 19 + 234 + 19 = 272.
    mux_zoom_block b{34, 19, 412, 234, 0, 0, 480, 272};
    mux_ioctl(kMuxZoom, &b, "hal_display_set_zoom");
    return 0;
}

int hal_display_reset_zoom(void) {
    // The same request as hal_display_set_zoom, with every field zero.
    mux_zoom_block b{};
    mux_ioctl(kMuxZoom, &b, "hal_display_reset_zoom");
    return 0;
}

int hal_display_set_onoff(int on) {
    mux_int(kMuxDispOnOff, on, "hal_display_set_onoff");
    return 0;
}

int hal_display_set_rotate(int r) {
    mux_int(kMuxRotate, r, "hal_display_set_rotate");
    return 0;
}

int hal_display_set_cvbs_res(int pal) {
    mux_res_block b{0, 0, 720, (uint16_t)(pal ? 576 : 480)};
    mux_ioctl(kMuxCvbsRes, &b, "hal_display_set_cvbs_res");
    printf(">>>>>[%s:%d] CVBS :%s\n", SRC, __LINE__, pal ? "PAL" : "NTSC");
    return 0;
}

int hal_display_set_lcd_res(int w, int h) {
    mux_res_block b{0, 0, (uint16_t)w, (uint16_t)h};
    mux_ioctl(kMuxLcdRes, &b, "hal_display_set_lcd_res");
    return 0;
}

// Turns the old output off before the new one on, and tells the multiplexer last. Asking for the
// current mode again only prints a message. The results of the steps are not checked, and 0 is
// returned in each case.
int hal_display_set_mode(int mode) {
    if (mode == DISPLAY_MODE_LCD_ON) {
        if (display_mode == DISPLAY_MODE_LCD_ON) {
            printf(">>>>>>>>>>>> alreday set : DISPLAY_MODE_LCD_ON <<<<<<<<<\n");
        } else {
            composite_stop();
            lcd_vsync_on();
            mux_int(kMuxLcdOnOff, 1, "hal_display_set_mode");
        }
    } else if (mode == DISPLAY_MODE_CVBS_ON) {
        if (display_mode == DISPLAY_MODE_CVBS_ON) {
            printf(">>>>>>>>>>>> alreday set : DISPLAY_MODE_CVBS_ON <<<<<<<<<\n");
        } else {
            lcd_vsync_off();
            composite_start();
            mux_int(kMuxCvbsOnOff, 1, "hal_display_set_mode");
        }
    }
    // Any other value is recorded without a request, so the next LCD or CVBS call goes through the
    // whole switch again.
    display_mode = mode;
    return 0;
}

int hal_display_alphablend_set_colorkey(int r, int g, int b) {
    if (fb_fd() < 0) {
        printf("[%s:%s] not opened mux fd\n", SRC, "hal_display_alphablend_set_colorkey");
        return -1;
    }
    // The driver takes the colour as three ints in the order r, g, b.
    int key[3] = {r, g, b};
    dev_ioctl(fb_fd(), kFbColorKey, key);
    return 0;
}

int hal_display_alphablend_set_onoff(int on) {
    if (fb_fd() < 0) {
        printf("[%s:%s] not opened fb_fd0 fd\n", SRC, "hal_display_alphablend_set_onoff");
        return -1;
    }
    dev_ioctl(fb_fd(), kFbAlphaOnOff, &on);
    return 0;
}

// Returns -1 only when the framebuffer is closed; the driver's own answer is not passed on.
int hal_display_alphablend_set_level(int level) {
    if (fb_fd() < 0) {
        printf("[%s:%s] not opened fb_fd0 fd\n", SRC, "hal_display_alphablend_set_level");
        return -1;
    }
    dev_ioctl(fb_fd(), kFbAlphaLevel, &level);
    return 0;
}
