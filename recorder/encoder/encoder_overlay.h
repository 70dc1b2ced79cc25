// Text stamp burned into the front camera's video, and the GPS speed published to the UI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

enum {
    OVERLAY_WIDTH = 1280,
    OVERLAY_HEIGHT = 30,
    OVERLAY_Y_SIZE = OVERLAY_WIDTH * OVERLAY_HEIGHT,  // 38,400
    OVERLAY_IMAGE_SIZE = OVERLAY_Y_SIZE * 3 / 2,      // planar YUV 4:2:0, 57,600
    OVERLAY_BUFFER_SIZE = 76800,
    OVERLAY_FONT_GLYPHS = 64,  // characters 0x20-0x5F
    OVERLAY_GLYPH_SIZE = 16,
    OVERLAY_TEXT_MAX = 16,  // user text bytes in shared memory 1577
    OVERLAY_SHM_KEY = 1577,
    OVERLAY_SHM_SIZE = 20,
    OVERLAY_MAX_SPEED = 999,  // the stamp's three digits of km/h
};

// Shared memory 1577: the recorder writes `speed`, the UI `text`.
struct overlay_shm {
    int32_t speed;
    char text[OVERLAY_TEXT_MAX];  // NUL-terminated when shorter than 16 bytes
};
static_assert(sizeof(overlay_shm) == OVERLAY_SHM_SIZE, "segment 1577 is 20 bytes");

extern const uint8_t overlay_font[OVERLAY_FONT_GLYPHS][32];

// Starts t_overlay_manager. 1, or 0 when the thread cannot start.
int overlay_manager_init(void);
// Stops t_overlay_manager and waits for it (the close paths: it writes the capture OSD).
void deinit_overlay_manager(void);
// Whole km/h of the stamp and segment 1577 from the GPS speed: the fraction dropped, within
// 0-OVERLAY_MAX_SPEED (a plain cast of a huge or NaN speed is undefined behaviour).
int overlay_speed_kmh(double kmh);
// (raw - 1024) / 512: the G-sensor's raw reading in g.
double gsensor_raw_to_g(int raw);

// What one stamp line is made of.
struct overlay_inputs {
    const char* user_text;  // read up to 16 bytes or the first NUL
    int raw_x, raw_y, raw_z;
    struct tm local;
    bool gps_fixed;
    int speed;  // km/h, shown when gps_fixed
    bool rear_on;
};
// The stamp line into `out`; its length as snprintf reports it.
int overlay_compose_line(char* out, size_t size, const overlay_inputs& in);
// Draws `text` into a 1280-wide Y plane (rows 0-15); characters past the 80th are not drawn,
// characters outside the font are blanks.
void overlay_draw_line(const char* text, uint8_t* y_plane);
// One tick of the thread at local time `now`: publishes the speed, composes and draws the
// line into `draw` and `handover` (OVERLAY_BUFFER_SIZE each) and hands it to the capture
// driver when the front camera is enabled. `seg` may be null.
void overlay_render(overlay_shm* seg, time_t now, uint8_t* draw, uint8_t* handover);
