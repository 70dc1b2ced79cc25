#include "scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board_scene.h"

namespace zr::sim {

namespace {

// 5x7 dots per character, one byte per row, bit 4 = leftmost dot.
struct Glyph {
    char c;
    uint8_t rows[7];
};
const Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
};

const uint8_t* glyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return g.rows;
    return nullptr;
}

void fill(uint8_t* row, int x0, int x1, int width, uint8_t value) {
    if (x0 < 0) x0 = 0;
    if (x1 > width) x1 = width;
    if (x1 > x0) memset(row + x0, value, (size_t)(x1 - x0));
}

const char* kCameraName[] = {"FRONT", "REAR", "FRONT SUB", "REAR SUB"};
constexpr int kCaptionRows = 9;  // one font dot of black above and below the 7 of a glyph

}  // namespace

void burn_text(uint8_t* yp, int width, int height, int x, int y, int scale, const char* text) {
    const int n = (int)strlen(text);
    const int cw = 6 * scale, ch = 9 * scale;
    for (int r = y; r < y + ch && r < height; ++r)
        if (r >= 0) fill(yp + (size_t)r * width, x, x + n * cw + scale, width, 16);
    for (int i = 0; i < n; ++i) {
        const uint8_t* g = glyph(text[i]);
        if (!g) continue;
        for (int gr = 0; gr < 7; ++gr)
            for (int gc = 0; gc < 5; ++gc) {
                if (!(g[gr] & (0x10 >> gc))) continue;
                const int px = x + scale + i * cw + gc * scale, py = y + scale + gr * scale;
                for (int dy = 0; dy < scale; ++dy) {
                    const int r = py + dy;
                    if (r < 0 || r >= height) continue;
                    fill(yp + (size_t)r * width, px, px + scale, width, 235);
                }
            }
    }
}

Scene::Scene(int dev, int width, int height, const std::string& file)
    : dev_(dev), w_(width), h_(height), sensor_(sensor_of(dev)), window_(sensor_) {
    if (file.empty()) return;
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st;
    const uint64_t frame = (uint64_t)w_ * h_ * 3 / 2;
    if (fstat(fd_, &st) != 0 || frame == 0 || (uint64_t)st.st_size < frame) {
        fprintf(stderr, "video%d: scene %s holds no %dx%d frame; using the road\n", dev_,
                file.c_str(), w_, h_);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    file_frames_ = (uint64_t)st.st_size / frame;
}

Scene::~Scene() {
    if (fd_ >= 0) ::close(fd_);
}

bool Scene::file_frame(uint32_t frame, uint8_t* y, uint8_t* u, uint8_t* v) {
    const size_t ys = (size_t)w_ * h_, cs = ys / 4;
    const off_t at = (off_t)((frame % file_frames_) * (ys + 2 * cs));
    return pread(fd_, y, ys, at) == (ssize_t)ys &&
           pread(fd_, u, cs, at + (off_t)ys) == (ssize_t)cs &&
           pread(fd_, v, cs, at + (off_t)(ys + cs)) == (ssize_t)cs;
}

namespace {

// The camera and the road, in metres: x across the road (right positive, 0 in the middle of
// the car's lane), z ahead of the camera, heights above the ground.
constexpr double kHorizon = 0.43;  // of the sensor's height, from the top
constexpr double kCameraHeight = 1.3;
constexpr double kHalfFov = 50 * M_PI / 180;
constexpr double kBonnet = 0.885;    // the bonnet's top edge in the middle; lower at the sides
constexpr double kLine = 0.15;       // width of the lane markings
constexpr double kWeave = 0.12;      // how far the car weaves in its lane while driving
constexpr double kDriftOut = 1.0;    // a drifting car's wheel over the marking
constexpr double kDriftSpeed = 0.6;  // m/s across the road

struct Colour {
    uint8_t y, u, v;
};
constexpr Colour kAsphalt{72, 128, 128}, kVerge{95, 100, 105}, kWhite{215, 128, 128},
    kYellow{170, 60, 155}, kBody{45, 132, 124}, kPost{200, 128, 128}, kReflector{150, 90, 190},
    kCarAhead{60, 110, 170}, kTailLight{90, 100, 220}, kOncoming{170, 128, 128},
    kHeadlight{235, 128, 128}, kCrossing{45, 90, 200}, kTyre{25, 128, 128};

}  // namespace

SensorWindow sensor_of(int dev) {
    SensorWindow s;
    s.w = (dev & 1) ? 720 : 1280;
    s.h = (dev & 1) ? 480 : 720;
    return s;
}

void Scene::set_window(const SensorWindow& w) {
    SensorWindow c = w;
    c.x = c.x < 0 ? 0 : c.x > sensor_.w - 2 ? sensor_.w - 2 : c.x;
    c.y = c.y < 0 ? 0 : c.y > sensor_.h - 2 ? sensor_.h - 2 : c.y;
    if (c.w <= 0 || c.x + c.w > sensor_.w) c.w = sensor_.w - c.x;
    if (c.h <= 0 || c.y + c.h > sensor_.h) c.h = sensor_.h - c.y;
    window_ = c;
}

// Where the sensor's picture (u, v: 0..1 of its width and height) lies on the output.
struct Scene::View {
    int w, h;
    double ua, ub, va, vb;  // u of column c's centre = ua + ub * c; v likewise by rows
    double fu, fv;          // focal length in sensor widths and heights
    double mirror;          // -1: the rear camera looks back
    double bend;            // the road's curvature (1/m): it bends away far ahead
    double e;               // the camera's offset from the middle of its lane

    // The camera's view of road point x at distance z: u across the sensor.
    double u_of(double x, double z) const {
        return 0.5 + mirror * fu * (x - e + bend * z * z / 2) / z;
    }
    double v_of(double height, double z) const {
        return kHorizon + fv * (kCameraHeight - height) / z;
    }
    int col(double u) const { return clamp_index(std::ceil((u - ua) / ub), w); }
    int row(double v) const { return clamp_index(std::ceil((v - va) / vb), h); }
    static int clamp_index(double i, int n) { return i < -1 ? -1 : i > n + 1 ? n + 1 : (int)i; }
};

namespace {

void fill_span(uint8_t* yrow, uint8_t* urow, uint8_t* vrow, int c0, int c1, int w, Colour c) {
    fill(yrow, c0, c1, w, c.y);
    if (urow) {
        fill(urow, c0 / 2, (c1 + 1) / 2, w / 2, c.u);
        fill(vrow, c0 / 2, (c1 + 1) / 2, w / 2, c.v);
    }
}

}  // namespace

void Scene::road(uint32_t frame, uint8_t* yp, uint8_t* up, uint8_t* vp) {
    const int w = w_, h = h_, cw = w / 2;
    // The scenario's scene: a parked car sees a still road (and what moves in front of it);
    // a drifting car slides across its lane at a walking pace until a wheel is over the line.
    const BoardScene bs = board_scene();
    const bool parked = bs.kind == BoardScene::Parked;
    double t = frame / 30.0;
    scene_seconds(bs, &t);
    const double dt = have_time_ ? std::min(std::max(t - last_t_, 0.0), 1.0) : 0.0;
    have_time_ = true;
    last_t_ = t;
    const double speed = parked ? 0.0 : bs.speed_kmh / 3.6;
    distance_ += speed * dt;
    const double target = bs.kind == BoardScene::DriftLeft    ? -kDriftOut
                          : bs.kind == BoardScene::DriftRight ? kDriftOut
                                                              : 0.0;
    const double step = kDriftSpeed * dt;
    drift_ = target > drift_ ? std::min(target, drift_ + step) : std::max(target, drift_ - step);

    View vw;
    vw.w = w, vw.h = h;
    const SensorWindow& win = window_;
    vw.ua = (win.x + 0.5 * win.w / w) / sensor_.w;
    vw.ub = (double)win.w / ((double)w * sensor_.w);
    vw.va = (win.y + 0.5 * win.h / h) / sensor_.h;
    vw.vb = (double)win.h / ((double)h * sensor_.h);
    vw.fu = 0.5 / tan(kHalfFov);
    vw.fv = vw.fu * sensor_.w / sensor_.h;  // square pixels
    vw.mirror = (dev_ & 1) ? -1.0 : 1.0;
    vw.bend = sin(distance_ * 2 * M_PI / 1500) / 500;  // gentle curves, seen far ahead
    vw.e = drift_ + (speed > 0 ? kWeave * sin(t * 2 * M_PI / 8.0) : 0.0);

    // The ground, row by row: verges, the asphalt, the three lines.
    struct Band {
        double x0, x1;
        Colour c;
    };
    const Band bands[] = {{-5.6, 3.0, kAsphalt},
                          {-5.25 - kLine / 2, -5.25 + kLine / 2, kWhite},
                          {-1.75 - kLine / 2, -1.75 + kLine / 2, kYellow},
                          {1.75 - kLine / 2, 1.75 + kLine / 2, kWhite}};
    for (int r = 0; r < h; ++r) {
        uint8_t* row = yp + (size_t)r * w;
        const bool chroma_row = (r & 1) == 0;
        uint8_t* urow = chroma_row ? up + (size_t)(r / 2) * cw : nullptr;
        uint8_t* vrow = chroma_row ? vp + (size_t)(r / 2) * cw : nullptr;
        const double v = vw.va + vw.vb * r;
        if (v <= kHorizon + 1e-4) {  // sky
            const double sky = 200 - 60 * std::max(v, 0.0) / kHorizon;
            memset(row, (uint8_t)sky, (size_t)w);
            if (urow) memset(urow, 150, (size_t)cw), memset(vrow, 115, (size_t)cw);
            continue;
        }
        const double z = vw.fv * kCameraHeight / (v - kHorizon);
        fill_span(row, urow, vrow, 0, w, w, kVerge);
        for (const Band& b : bands) {
            double u0 = vw.u_of(b.x0, z), u1 = vw.u_of(b.x1, z);
            if (u0 > u1) std::swap(u0, u1);
            fill_span(row, urow, vrow, vw.col(u0), vw.col(u1), w, b.c);
        }
    }

    // Upright things, far to near: a box of road x0..x1, heights h0..h1, at distance z.
    auto box = [&](double x0, double x1, double z, double h0, double h1, Colour c) {
        if (z < 1.0) return;
        double u0 = vw.u_of(x0, z), u1 = vw.u_of(x1, z);
        if (u0 > u1) std::swap(u0, u1);
        const int c0 = vw.col(u0), c1 = vw.col(u1);
        const int r0 = std::max(vw.row(vw.v_of(h1, z)), 0),
                  r1 = std::min(vw.row(vw.v_of(h0, z)), h);
        for (int r = r0; r < r1; ++r) {
            const bool chroma_row = (r & 1) == 0;
            fill_span(yp + (size_t)r * w, chroma_row ? up + (size_t)(r / 2) * cw : nullptr,
                      chroma_row ? vp + (size_t)(r / 2) * cw : nullptr, c0, c1, w, c);
        }
    };
    // Roadside posts every 25 m, passing as the car drives.
    const double post_phase = fmod(distance_, 25.0);
    for (int k = 8; k >= 0; --k) {
        const double z = 25.0 * k + 25.0 - post_phase;
        for (double x : {3.4, -6.2}) {
            box(x - 0.06, x + 0.06, z, 0, 1.0, kPost);
            box(x - 0.06, x + 0.06, z, 0.8, 0.95, kReflector);
        }
    }
    if (!parked) {
        // A car ahead in the lane, now nearer, now further, and oncoming traffic.
        const double ahead = 26 + 6 * sin(t * 2 * M_PI / 23.0);
        box(-0.9, 0.9, ahead, 0.3, 1.45, kCarAhead);
        box(-0.85, -0.55, ahead, 0.85, 1.05, kTailLight);
        box(0.55, 0.85, ahead, 0.85, 1.05, kTailLight);
        box(-0.8, 0.8, ahead, 0.0, 0.3, kTyre);
        const double oncoming = 160 - (speed + 16.7) * fmod(t, 9.0);
        box(-4.4, -2.6, oncoming, 0.3, 1.45, kOncoming);
        box(-4.3, -3.95, oncoming, 0.6, 0.8, kHeadlight);
        box(-3.05, -2.7, oncoming, 0.6, 0.8, kHeadlight);
        box(-4.3, -2.7, oncoming, 0.0, 0.3, kTyre);
    }
    if (bs.motion) {  // a car crossing in front of the camera
        const double x = -14 + fmod(t * 8.0, 28.0);
        box(x, x + 4.5, 10, 0.3, 1.5, kCrossing);
        box(x + 0.5, x + 4.0, 10, 0.0, 0.3, kTyre);
    }

    // The bonnet (the boot lid behind), curving down towards the sides.
    for (int r = std::max(vw.row(kBonnet), 0); r < h; ++r) {
        const double v = vw.va + vw.vb * r;
        const double half = std::min(sqrt(std::max(v - kBonnet, 0.0) / 0.04) / 2, 0.5);
        const bool chroma_row = (r & 1) == 0;
        fill_span(yp + (size_t)r * w, chroma_row ? up + (size_t)(r / 2) * cw : nullptr,
                  chroma_row ? vp + (size_t)(r / 2) * cw : nullptr, vw.col(0.5 - half),
                  vw.col(0.5 + half), w, kBody);
    }
}

void Scene::render(uint32_t frame, const timespec& time, uint8_t* yv12) {
    uint8_t* y = yv12;
    uint8_t* v = y + (size_t)w_ * h_;
    uint8_t* u = v + (size_t)w_ * h_ / 4;
    if (fd_ < 0 || !file_frame(frame, y, u, v)) road(frame, y, u, v);
    struct tm tm;
    localtime_r(&time.tv_sec, &tm);
    char text[96];
    snprintf(text, sizeof text, "CAM%d %s %06u %04d-%02d-%02d %02d:%02d:%02d.%03ld", dev_,
             kCameraName[dev_ & 3], frame % 1000000u, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, time.tv_nsec / 1000000);
    // The caption changes every picture, which a real sensor's picture of a still street does
    // not: it keeps to the last nine rows, inside the bottom 1/24 of the picture, where the
    // parking-motion detector starts no region, and below the recorder's stamp (which ends
    // ten rows above the bottom).
    burn_text(y, w_, h_, 8, h_ - kCaptionRows, 1, text);
}

}  // namespace zr::sim
