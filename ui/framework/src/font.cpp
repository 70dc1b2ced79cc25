// Label text with FreeType: the theme's faces (else the configured one), glyphs cached per size.
// A character the first face lacks comes from the next face that has it (Hangul, kana).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "mms_internal.h"

namespace mmsgui {

namespace {

struct Glyph {
    int w = 0, h = 0, left = 0, top = 0, advance = 0;
    std::vector<uint8_t> coverage;
    // The glyph in colour `color` over the plain colour `under`, as last drawn (text is mostly
    // drawn over one background), in ARGB and RGB565; empty until then.
    uint32_t color = 0, under = 0;
    std::vector<uint32_t> over;
    std::vector<uint16_t> over565;
};

// Makes g.over for `color` over the opaque `under` if it is not that already.
const Glyph& overPlain(Glyph& g, uint32_t color, uint32_t under) {
    if (!g.over.empty() && g.color == color && g.under == under) return g;
    g.color = color, g.under = under;
    g.over.resize(g.coverage.size());
    g.over565.resize(g.coverage.size());
    const uint32_t ca = color >> 24, rgb = color & 0x00FFFFFFu;
    for (size_t i = 0; i < g.coverage.size(); i++) {
        const uint32_t a = g.coverage[i] * ca / 255;
        g.over[i] = a == 0 ? under : overOpaquePixel(under, rgb, a);
        g.over565[i] = toRGB565(g.over[i]);
    }
    return g;
}

struct Face {
    FT_Face face = nullptr;
    std::vector<char> file;  // the face's data, kept for its life
};

struct Fonts {
    std::mutex mu;
    FT_Library lib = nullptr;
    std::vector<std::string> files;  // empty: the configured font
    std::vector<std::unique_ptr<Face>> faces;
    FT_Face face = nullptr;  // the first face: metrics
    bool tried = false;
    std::map<std::pair<int, uint32_t>, Glyph> glyphs;
    std::map<int, std::pair<int, int>> metrics;  // size -> ascender, descender (pixels)
};

Fonts& fonts() {
    static auto* f = new Fonts();  // outlives exit-time drawing
    return *f;
}

// With the fonts lock held; false when a face cannot be loaded (each is reported once).
bool ensureFace(Fonts& f) {
    if (f.face) return true;
    if (f.tried) return false;
    f.tried = true;
    if (!f.lib && FT_Init_FreeType(&f.lib) != 0) {
        fprintf(stderr, "MMSFont: cannot start FreeType\n");
        return false;
    }
    std::vector<std::string> files = f.files;
    if (files.empty()) files.push_back(config().fontFile);
    std::vector<std::unique_ptr<Face>> faces;
    for (const std::string& path : files) {
        auto face = std::make_unique<Face>();
        // Read into memory: an open font file would be inherited by every program we start.
        std::ifstream in(path, std::ios::binary);
        face->file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (face->file.empty() ||
            FT_New_Memory_Face(f.lib, reinterpret_cast<const FT_Byte*>(face->file.data()),
                               static_cast<FT_Long>(face->file.size()), 0, &face->face) != 0) {
            fprintf(stderr, "MMSFont: cannot load font %s\n", path.c_str());
            for (auto& loaded : faces) FT_Done_Face(loaded->face);
            return false;
        }
        faces.push_back(std::move(face));
    }
    f.faces = std::move(faces);
    f.face = f.faces.front()->face;
    return true;
}

FT_Face faceFor(Fonts& f, uint32_t cp) {
    for (auto& face : f.faces)
        if (FT_Get_Char_Index(face->face, cp) != 0) return face->face;
    return f.face;
}

Glyph& glyph(Fonts& f, int size, uint32_t cp) {
    auto key = std::make_pair(size, cp);
    auto it = f.glyphs.find(key);
    if (it != f.glyphs.end()) return it->second;
    Glyph g;
    FT_Face face = faceFor(f, cp);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) == 0) {
        FT_GlyphSlot s = face->glyph;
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
    out.reserve(s.size());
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

bool setFonts(const std::vector<std::string>& files) {
    Fonts& f = fonts();
    std::lock_guard<std::mutex> lk(f.mu);
    std::vector<std::string> old = f.files;
    std::vector<std::unique_ptr<Face>> oldFaces = std::move(f.faces);
    f.files = files;
    f.face = nullptr;
    f.tried = false;
    if (!ensureFace(f)) {
        // Keep drawing with the faces we had.
        f.files = old;
        f.faces = std::move(oldFaces);
        f.face = f.faces.empty() ? nullptr : f.faces.front()->face;
        f.tried = f.face != nullptr;
        return false;
    }
    for (auto& face : oldFaces) FT_Done_Face(face->face);
    f.glyphs.clear();
    f.metrics.clear();
    return true;
}

bool fontsReady() {
    Fonts& f = fonts();
    std::lock_guard<std::mutex> lk(f.mu);
    return ensureFace(f);
}

void drawText(uint32_t* pixels, int pitch, const std::string& utf8, int size, uint32_t color,
              MMSAlignment align, const MMSFBRectangle& box, const MMSFBRectangle& clip,
              uint16_t* rgb565) {
    if (size <= 0 || size > 400) return;
    Fonts& f = fonts();
    std::lock_guard<std::mutex> lk(f.mu);
    if (!ensureFace(f)) return;
    std::vector<Glyph*> line;  // map entries stay where they are
    line.reserve(utf8.size());
    int width = 0;
    for (uint32_t cp : decodeUtf8(utf8)) {
        line.push_back(&glyph(f, size, cp));
        width += line.back()->advance;
    }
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
    const uint32_t ca = color >> 24, rgb = color & 0x00FFFFFFu;
    for (Glyph* gp : line) {
        Glyph& g = *gp;
        int gx = x + g.left, gy = baseline - g.top;
        // The glyph's columns inside the clip, once per glyph.
        const int xx0 = std::max(0, cr.x - gx), xx1 = std::min(g.w, cr.x + cr.w - gx);
        const int yy0 = std::max(0, cr.y - gy), yy1 = std::min(g.h, cr.y + cr.h - gy);
        const int n = xx1 - xx0;
        for (int yy = yy0; yy < yy1 && n > 0; yy++) {
            const size_t in = static_cast<size_t>(yy) * g.w + xx0;
            const uint8_t* cov = g.coverage.data() + in;
            const size_t at = static_cast<size_t>(gy + yy) * pitch + (gx + xx0);
            uint32_t* row = pixels + at;
            if (!rgb565) {
                for (int k = 0; k < n; k++) {
                    if (!cov[k]) continue;
                    uint32_t a = cov[k] * ca / 255;
                    row[k] = blend(row[k], (a << 24) | rgb);
                }
                continue;
            }
            // Over an opaque window, with its RGB565 copy: over a plain colour, the glyph as
            // blended over it before.
            uint16_t* row565 = rgb565 + at;
            if (plainRow(row, n, row[0])) {
                const Glyph& o = overPlain(g, color, row[0]);
                copyShort(row, o.over.data() + in, static_cast<size_t>(n) * 4);
                copyShort(row565, o.over565.data() + in, static_cast<size_t>(n) * 2);
                continue;
            }
            for (int k = 0; k < n; k++) {
                const uint32_t a = cov[k] * ca / 255;
                if (a == 0) continue;
                row[k] = overOpaquePixel(row[k], rgb, a);
                row565[k] = toRGB565(row[k]);
            }
        }
        x += g.advance;
    }
}

}  // namespace mmsgui
