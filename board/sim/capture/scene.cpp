#include "scene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    : dev_(dev), w_(width), h_(height) {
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

void Scene::road(uint32_t frame, uint8_t* yp, uint8_t* up, uint8_t* vp) {
    const int w = w_, h = h_, cw = w / 2;
    const int horizon = h * 2 / 5;
    const double tsec = frame / 30.0;
    // The scenario's scene: a parked car sees a still road (and what moves in front of it);
    // a drifting car sees its lane slide to one side.
    const BoardScene bs = board_scene();
    const bool parked = bs.kind == BoardScene::Parked;
    // The car weaves in its lane: the road's vanishing point drifts with an 8 s period.
    double drift = sin(tsec * 2 * M_PI / 8.0) * w * 0.18;
    if (parked) drift = 0;
    if (bs.kind == BoardScene::DriftLeft) drift = w * 0.3;
    if (bs.kind == BoardScene::DriftRight) drift = -w * 0.3;
    // Passing objects: one crossing the picture, one coming towards the camera.
    const int obj_w = w / 10, obj_h = h / 12;
    const int obj_x = (int)((frame * (uint32_t)(w / 90 + 1)) % (uint32_t)(w + 2 * obj_w)) - obj_w;
    const int obj_y = horizon + (h - horizon) / 3;
    const double near = fmod(tsec / 3.0, 1.0);  // 0 far .. 1 near, every 3 s
    const int car_h = (int)(h * (0.03 + 0.25 * near * near)), car_w = car_h * 3 / 2;
    const int car_bottom = horizon + (int)((h - horizon) * (0.05 + 0.9 * near * near));
    const double dash_phase = parked ? 0.0 : tsec * 6.0;
    const bool crossing = !parked || bs.motion, approaching = !parked;

    for (int r = 0; r < h; ++r) {
        uint8_t* row = yp + (size_t)r * w;
        const bool chroma_row = (r & 1) == 0 && r / 2 < h / 2;
        uint8_t* urow = up + (size_t)(r / 2) * cw;
        uint8_t* vrow = vp + (size_t)(r / 2) * cw;
        if (r < horizon) {
            memset(row, (uint8_t)(200 - 60 * r / (horizon ? horizon : 1)), (size_t)w);
            if (chroma_row) memset(urow, 150, (size_t)cw), memset(vrow, 115, (size_t)cw);
            continue;
        }
        const double t = (double)(r - horizon) / (h - horizon);
        const int cx = (int)(w / 2 + drift * (1.0 - t));
        const int half = (int)(w * (0.04 + 0.56 * t));
        memset(row, 95, (size_t)w);              // verge
        fill(row, cx - half, cx + half, w, 70);  // asphalt
        if (chroma_row) {
            memset(urow, 100, (size_t)cw), memset(vrow, 105, (size_t)cw);
            fill(urow, (cx - half) / 2, (cx + half) / 2, cw, 128);
            fill(vrow, (cx - half) / 2, (cx + half) / 2, cw, 128);
        }
        const int line = 1 + (int)(w * 0.012 * t);
        fill(row, cx - half, cx - half + line, w, 220);  // edge lines
        fill(row, cx + half - line, cx + half, w, 220);
        // Dashes: spaced evenly in depth, so they bunch towards the horizon, moving closer.
        const double depth = 1.0 / (t + 0.08);
        if (((int)floor(depth * 1.5 - dash_phase)) % 2 == 0) {
            fill(row, cx - half / 3 - line / 2, cx - half / 3 + line - line / 2, w, 230);
            fill(row, cx + half / 3 - line / 2, cx + half / 3 + line - line / 2, w, 230);
        }
        if (crossing && r >= obj_y && r < obj_y + obj_h) {
            fill(row, obj_x, obj_x + obj_w, w, 45);
            if (chroma_row) {
                fill(urow, obj_x / 2, (obj_x + obj_w) / 2, cw, 90);
                fill(vrow, obj_x / 2, (obj_x + obj_w) / 2, cw, 200);
            }
        }
        if (approaching && r >= car_bottom - car_h && r < car_bottom) {
            const int x0 = (int)(cx - half * 0.6) - car_w / 2;
            fill(row, x0, x0 + car_w, w, 30);
            if (chroma_row) {
                fill(urow, x0 / 2, (x0 + car_w) / 2, cw, 170);
                fill(vrow, x0 / 2, (x0 + car_w) / 2, cw, 120);
            }
        }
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
    const int scale = h_ >= 480 ? 2 : 1;
    burn_text(y, w_, h_, 8, 8, scale, text);
}

}  // namespace zr::sim
