// Label text with FreeType: one face from the configuration, glyphs cached per size.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "mms_internal.h"

namespace mmsgui {

namespace {

struct Glyph {
    int w = 0, h = 0, left = 0, top = 0, advance = 0;
    std::vector<uint8_t> coverage;
};

struct Fonts {
    std::mutex mu;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    bool tried = false;
    std::vector<char> file;  // the face's data, kept for its life
    std::map<std::pair<int, uint32_t>, Glyph> glyphs;
    std::map<int, std::pair<int, int>> metrics;  // size -> ascender, descender (pixels)
};

Fonts& fonts() {
    static auto* f = new Fonts();  // outlives exit-time drawing
    return *f;
}

// With the fonts lock held; false when there is no usable face.
bool ensureFace(Fonts& f) {
    if (f.face) return true;
    if (f.tried) return false;
    f.tried = true;
    if (FT_Init_FreeType(&f.lib) != 0) {
        fprintf(stderr, "MMSFont: cannot start FreeType\n");
        return false;
    }
    // Read into memory: an open font file would be inherited by every program we start.
    std::ifstream in(config().fontFile, std::ios::binary);
    f.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (f.file.empty() ||
        FT_New_Memory_Face(f.lib, reinterpret_cast<const FT_Byte*>(f.file.data()),
                           static_cast<FT_Long>(f.file.size()), 0, &f.face) != 0) {
        fprintf(stderr, "MMSFont: cannot load font %s\n", config().fontFile.c_str());
        f.face = nullptr;
        return false;
    }
    return true;
}

const Glyph& glyph(Fonts& f, int size, uint32_t cp) {
    auto key = std::make_pair(size, cp);
    auto it = f.glyphs.find(key);
    if (it != f.glyphs.end()) return it->second;
    Glyph g;
    FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(size));
    if (FT_Load_Char(f.face, cp, FT_LOAD_RENDER) == 0) {
        FT_GlyphSlot s = f.face->glyph;
        g.w = static_cast<int>(s->bitmap.width);
        g.h = static_cast<int>(s->bitmap.rows);
        g.left = s->bitmap_left;
        g.top = s->bitmap_top;
        g.advance = static_cast<int>(s->advance.x >> 6);
        g.coverage.resize(static_cast<size_t>(g.w) * g.h);
        for (int y = 0; y < g.h; y++)
            for (int x = 0; x < g.w; x++)
                g.coverage[static_cast<size_t>(y) * g.w + x] =
                    s->bitmap.buffer[y * s->bitmap.pitch + x];
    }
    return f.glyphs.emplace(key, std::move(g)).first->second;
}

std::vector<uint32_t> decodeUtf8(const std::string& s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80             ? 0
                   : (c & 0xE0) == 0xC0 ? 1
                   : (c & 0xF0) == 0xE0 ? 2
                   : (c & 0xF8) == 0xF0 ? 3
                                        : 9;
        uint32_t cp = n == 0 ? c : c & (0x3F >> n);
        bool ok = n < 4 && i + n < s.size();
        for (size_t k = 1; ok && k <= n; k++) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : '?');
        i += ok ? n + 1 : 1;
    }
    return out;
}

}  // namespace

void drawText(uint32_t* pixels, int pitch, const std::string& utf8, int size, uint32_t color,
              MMSAlignment align, const MMSFBRectangle& box, const MMSFBRectangle& clip) {
    if (size <= 0 || size > 400) return;
    Fonts& f = fonts();
    std::lock_guard<std::mutex> lk(f.mu);
    if (!ensureFace(f)) return;
    std::vector<uint32_t> cps = decodeUtf8(utf8);
    int width = 0;
    for (uint32_t cp : cps) width += glyph(f, size, cp).advance;
    auto m = f.metrics.find(size);
    if (m == f.metrics.end()) {
        FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(size));
        int asc = static_cast<int>(f.face->size->metrics.ascender >> 6);
        int desc = static_cast<int>(-(f.face->size->metrics.descender >> 6));
        m = f.metrics.emplace(size, std::make_pair(asc, desc)).first;
    }
    int asc = m->second.first, desc = m->second.second;
    int x = box.x;
    if (align == MMSALIGNMENT_CENTER)
        x = box.x + (box.w - width) / 2;
    else if (align == MMSALIGNMENT_RIGHT)
        x = box.x + box.w - width;
    int baseline = box.y + (box.h - (asc + desc)) / 2 + asc;
    MMSFBRectangle cr = intersect(box, clip);
    uint32_t ca = color >> 24, rgb = color & 0x00FFFFFFu;
    for (uint32_t cp : cps) {
        const Glyph& g = glyph(f, size, cp);
        int gx = x + g.left, gy = baseline - g.top;
        for (int yy = 0; yy < g.h; yy++) {
            int py = gy + yy;
            if (py < cr.y || py >= cr.y + cr.h) continue;
            for (int xx = 0; xx < g.w; xx++) {
                int px = gx + xx;
                if (px < cr.x || px >= cr.x + cr.w) continue;
                uint32_t cov = g.coverage[static_cast<size_t>(yy) * g.w + xx];
                if (!cov) continue;
                uint32_t a = cov * ca / 255;
                uint32_t& d = pixels[static_cast<size_t>(py) * pitch + px];
                d = blend(d, (a << 24) | rgb);
            }
        }
        x += g.advance;
    }
}

}  // namespace mmsgui
