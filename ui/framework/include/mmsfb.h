// The framebuffer back-end: the display device and the framework's display object.
#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <string>

#include "mmsfbtypes.h"

class MMSFBDev {
  public:
    MMSFBDev();
    virtual ~MMSFBDev();
    // Opens and maps the device; the GUI draws at the mapping's start + smem_len / 2.
    bool openDevice(const char* device = "/dev/fb0", int console = -1);
    void closeDevice();
    // Only 800 x 480 at the device's depth works, on a single buffer.
    bool setMode(int width, int height, MMSFBPixelFormat pixelformat, int backbuffer);
    // Asks the LCD driver to show the GUI frame; the driver's answer.
    int refresh();

    // The buffer the GUI draws into, its pitch and size (after openDevice and setMode).
    unsigned char* getFrameBuffer() { return framebuffer_base; }
    int getPitch() const { return static_cast<int>(fix.line_length); }
    int getWidth() const { return static_cast<int>(var.xres); }
    int getHeight() const { return static_cast<int>(var.yres); }

  private:
    bool readScreenInfo();
    bool isPreset(int width, int height, MMSFBPixelFormat pf, int backbuffer);
    MMSFBPixelFormat pixelFormatOf() const;

    int fd = -1;
    unsigned char* mapping = nullptr;
    unsigned char* framebuffer_base = nullptr;
    size_t mapped_len = 0;
    bool isinitialized = false;
    char device_file[256] = "";
    fb_fix_screeninfo fix;
    fb_var_screeninfo var;
};

// The framework's display object.
class MMSFB {
  public:
    explicit MMSFB(MMSFBDev* fbdev) : fbdev(fbdev) {}
    // The device the display holds.
    MMSFBDev* getFBDev();

  private:
    MMSFBDev* fbdev;
};

extern MMSFB* mmsfb;
