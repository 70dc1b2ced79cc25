// Direct drawing into a window's backing store (window coordinates), for overlays.
#pragma once

#include "mmsfbtypes.h"

class MMSWindow;

class MMSFBSurface {
  public:
    // The clip applies to clear, lines and rectangles until it is changed.
    void setClip(const MMSFBRegion& clip);
    // Replaces the pixels of the clip region.
    void clear(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
    void setColor(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
    // One pixel wide; the colour is written as it is.
    void drawLine(int x1, int y1, int x2, int y2);
    void fillRectangle(int x, int y, int w, int h);
    // Shows `region` of the window on the framebuffer, with the windows above it.
    void flip(const MMSFBRegion& region);

  private:
    friend class MMSWindow;
    explicit MMSFBSurface(MMSWindow* window);
    MMSWindow* window;
    MMSFBRegion clip;
    bool clipSet = false;
    MMSFBColor color = {0, 0, 0, 255};
};
