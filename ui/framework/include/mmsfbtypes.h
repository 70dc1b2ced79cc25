// Colours and rectangles of the GUI framework.
#pragma once

struct MMSFBColor {
    unsigned char r, g, b, a;
};

struct MMSFBRectangle {
    int x, y, w, h;
};

// Corners included.
struct MMSFBRegion {
    int x1, y1, x2, y2;
};

enum MMSFBPixelFormat { MMSFB_PF_NONE = 0, MMSFB_PF_RGB16 };
