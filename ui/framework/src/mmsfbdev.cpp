// The framebuffer back-end over /dev/fb0: the GUI layer is the second half of the memory and
// the mode is fixed at 800 x 480 (the display multiplexer owns the first half).
#include <fcntl.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "device.h"
#include "display_abi.h"
#include "mms_internal.h"
#include "mmsfb.h"

// Opens the framebuffer device, maps its memory and checks requested display modes against the
// board's fixed one. openDevice() has to succeed before setMode(), which reads the screen
// information afresh and accepts or refuses the request without writing a mode to the device. Both
// work on the cached `fix` and `var`, and closeDevice() undoes the opening, also after a failure
// halfway.
MMSFB* mmsfb = nullptr;

MMSFBDev* MMSFB::getFBDev() {
    return fbdev;
}

namespace {

// Any format but RGB16 is named "NONE" and has 0 bits in pfBits(), which matches no real depth, so
// setMode() refuses it.
const char* pfName(MMSFBPixelFormat pf) {
    return pf == MMSFB_PF_RGB16 ? "RGB16" : "NONE";
}
int pfBits(MMSFBPixelFormat pf) {
    return pf == MMSFB_PF_RGB16 ? 16 : 0;
}

}  // namespace

MMSFBDev::MMSFBDev() {
    memset(&fix, 0, sizeof fix);
    memset(&var, 0, sizeof var);
}

MMSFBDev::~MMSFBDev() {
    closeDevice();
}

// The second argument is ignored, and a null `device` means /dev/fb0. While a device is open the
// call fails and leaves that one as it is.
bool MMSFBDev::openDevice(const char* device, int) {
    if (fd >= 0) {
        printf("MMSFBDev: device already opened\n");
        return false;
    }
    if (!device) device = "/dev/fb0";
    snprintf(device_file, sizeof device_file, "%s", device);
    fd = dev_open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("MMSFBDev: opening %s failed\n", device_file);
        return false;
    }
    // Has to come before the mapping, because smem_len gives its length.
    if (dev_ioctl(fd, FBIOGET_FSCREENINFO, &fix) < 0) {
        printf("MMSFBDev: could not get fix screen infos from %s\n", device_file);
        closeDevice();
        return false;
    }
    void* p = dev_mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        p = dev_mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        printf("MMSFBDev: could not mmap framebuffer memory for %s\n", device_file);
        closeDevice();
        return false;
    }
    mapping = static_cast<unsigned char*>(p);
    mapped_len = fix.smem_len;
    // With smem_len 1536000, for example, the GUI's half starts 768000 bytes in. `mapping` keeps
    // the true start, which unmapping needs.
    framebuffer_base = mapping + fix.smem_len / 2;
    if (dev_ioctl(fd, FBIOGET_VSCREENINFO, &var) < 0) {
        printf("MMSFBDev: could not get var screen infos from %s\n", device_file);
        closeDevice();
        return false;
    }
    isinitialized = true;
    return true;
}

void MMSFBDev::closeDevice() {
    // The whole mapping goes, from its start, not from the GUI's half.
    if (mapping) dev_munmap(mapping, mapped_len);
    mapping = nullptr;
    framebuffer_base = nullptr;
    mapped_len = 0;
    // With fd at -1 and the pointers null, a second call does nothing, so the destructor may
    // follow an explicit close.
    if (fd >= 0) dev_close(fd);
    fd = -1;
    isinitialized = false;
}

// Refreshes both structures from the device. setMode() needs this on each call because an earlier
// one may have replaced cached values with the board's. If the first request fails, the second is
// not made.
bool MMSFBDev::readScreenInfo() {
    return dev_ioctl(fd, FBIOGET_FSCREENINFO, &fix) >= 0 &&
           dev_ioctl(fd, FBIOGET_VSCREENINFO, &var) >= 0;
}

// Compares the position and length of each colour, not just the depth: a 16-bit layout with five
// green bits gives MMSFB_PF_NONE.
MMSFBPixelFormat MMSFBDev::pixelFormatOf() const {
    if (var.bits_per_pixel == 16 && var.red.offset == 11 && var.red.length == 5 &&
        var.green.offset == 5 && var.green.length == 6 && var.blue.offset == 0 &&
        var.blue.length == 5)
        return MMSFB_PF_RGB16;
    return MMSFB_PF_NONE;
}

// Back buffers lie below the visible rows in the virtual height, so one of them at height 480
// needs yres_virtual of at least 960. The long arithmetic keeps a large count from overflowing
// int.
bool MMSFBDev::isPreset(int width, int height, MMSFBPixelFormat pf, int backbuffer) {
    return static_cast<int>(var.xres) == width && static_cast<int>(var.yres) == height &&
           static_cast<int>(var.bits_per_pixel) == pfBits(pf) && pixelFormatOf() == pf &&
           (backbuffer <= 0 ||
            static_cast<long>(var.yres_virtual) >= static_cast<long>(backbuffer + 1) * height);
}

bool MMSFBDev::setMode(int width, int height, MMSFBPixelFormat pixelformat, int backbuffer) {
    if (!isinitialized) {
        printf("MMSFBDev: not initialized\n");
        return false;
    }
    // An empty size asks for no change and succeeds before the screen information is read.
    if (width <= 0 || height <= 0) return true;
    if (!readScreenInfo()) {
        printf("MMSFBDev: could not get screen infos from %s\n", device_file);
        return false;
    }
    int bits = pfBits(pixelformat);
    // Showing another buffer means moving the visible part of the memory, so a device without pan
    // or wrap steps cannot offer one.
    if (backbuffer > 0 && !fix.ypanstep && !fix.ywrapstep) {
        printf("MMSFBDev: backbuffer requested, but hardware does not support it for %s\n",
               device_file);
        return false;
    }
    if (isPreset(width, height, pixelformat, backbuffer)) {
        printf("MMSFBDev: using preset mode %dx%d, pixelformat %s (%d bits), %s\n", width, height,
               pfName(pixelformat), bits, device_file);
        return true;
    }
    // Whatever mode /etc/fb.modes would offer, the board's mode is fixed: nothing is written to
    // the device and the cached information becomes the board's.
    fix.line_length = ZR_FB_LINE_LENGTH;
    var.xres = var.xres_virtual = ZR_FB_WIDTH;
    var.yres = var.yres_virtual = ZR_FB_HEIGHT;
    // The depth was not replaced above and is still what the device reported: a 32-bit mode fails
    // a request for RGB16, as 32 is not 16.
    if (width != ZR_FB_WIDTH || height != ZR_FB_HEIGHT ||
        static_cast<int>(var.bits_per_pixel) != bits) {
        printf("MMSFBDev: mode switch to %dx%d, pixelformat %s (%d bits) failed, %s\n", width,
               height, pfName(pixelformat), bits, device_file);
        return false;
    }
    printf("MMSFBDev: mode successfully switched to %dx%d, pixelformat %s (%d bits), %s\n", width,
           height, pfName(pixelformat), bits, device_file);
    // The virtual height now equals the visible one: at 480 rows, one back buffer would need 960,
    // so the request is refused.
    if (backbuffer > 0 &&
        static_cast<long>(var.yres_virtual) < static_cast<long>(backbuffer + 1) * height) {
        printf("MMSFBDev: buffer size %dx%d is to small (%dx%d requested), %s\n", var.xres_virtual,
               var.yres_virtual, width, height * (backbuffer + 1), device_file);
        return false;
    }
    // The right depth does not prove the right colour order, so the layout is checked as well.
    MMSFBPixelFormat pf = pixelFormatOf();
    if (pf == MMSFB_PF_NONE) {
        printf("MMSFBDev: unsupported pixelformat\n");
        return false;
    }
    if (pf != pixelformat) {
        printf("MMSFBDev: pixelformat not correctly set, %s set, %s requested\n", pfName(pf),
               pfName(pixelformat));
        return false;
    }
    return true;
}

// Gives -1 without an open device, otherwise the driver's own result, where a negative value means
// failure.
int MMSFBDev::refresh() {
    if (fd < 0) return -1;
    return dev_ioctl(fd, ZR_FB_REFRESH, nullptr);
}
