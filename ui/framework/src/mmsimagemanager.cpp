// The reference-counted image cache (PNG files through libpng).
#include "mmsimagemanager.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "mms_internal.h"

namespace {

// refs counts the successful acquire calls not yet matched by a releaseImage; it is separate from
// the shared_ptr's own count.
struct Entry {
    std::shared_ptr<mmsgui::Image> image;
    int refs = 0;
};

struct Cache {
    std::mutex mu;
    std::map<std::string, Entry> entries;
    std::set<std::string> reported;  // paths already logged as unloadable
};

Cache& cache() {
    static auto* c = new Cache();  // outlives exit-time drawing
    return *c;
}

std::shared_ptr<mmsgui::Image> decode(const std::string& path) {
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return nullptr;
    // BGRA in memory is ARGB in a little-endian word.
    png.format = PNG_FORMAT_BGRA;
    // Checked before the buffer is sized: at the limit, 8192 * 8192 pixels of 4 bytes already take
    // 256 MiB.
    if (png.width == 0 || png.height == 0 || png.width > 8192 || png.height > 8192) {
        png_image_free(&png);
        return nullptr;
    }
    auto img = std::make_shared<mmsgui::Image>();
    img->w = static_cast<int>(png.width);
    img->h = static_cast<int>(png.height);
    img->px.resize(static_cast<size_t>(img->w) * img->h);
    // A row stride of 0 tells libpng that the rows are packed without padding, which matches the w
    // * h buffer.
    if (!png_image_finish_read(&png, nullptr, img->px.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    img->rgb565.resize(img->px.size());
    std::transform(img->px.begin(), img->px.end(), img->rgb565.begin(), mmsgui::toRGB565);
    mmsgui::findRuns(*img);
    return img;
}

}  // namespace

MMSImageManager* mmsImageManager() {
    static MMSImageManager m;
    return &m;
}

// Each non-null result needs one releaseImage with the same path. Decoding runs without the lock,
// so a slow file does not hold up other users of the cache.
std::shared_ptr<mmsgui::Image> MMSImageManager::acquire(const std::string& path) {
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> lk(c.mu);
        auto it = c.entries.find(path);
        if (it != c.entries.end()) {
            it->second.refs++;
            return it->second.image;
        }
    }
    std::shared_ptr<mmsgui::Image> img = decode(path);
    std::lock_guard<std::mutex> lk(c.mu);
    if (!img) {
        // insert reports true only for a path not seen before. A failing file is therefore tried
        // again on each call but logged once.
        if (c.reported.insert(path).second)
            fprintf(stderr, "MMSImageManager: cannot load %s\n", path.c_str());
        return nullptr;
    }
    Entry& e = c.entries[path];
    if (!e.image) e.image = img;  // another thread may have decoded it meanwhile
    e.refs++;
    return e.image;
}

// The joined text must equal the path given to acquire, since keys are compared as plain strings:
// "icons" and "a.png" release "icons/a.png".
void MMSImageManager::releaseImage(const std::string& folder, const std::string& file) {
    releaseImage(folder + "/" + file);
}

void MMSImageManager::releaseImage(const std::string& path) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lk(c.mu);
    auto it = c.entries.find(path);
    if (it == c.entries.end()) return;
    // Dropping the entry frees the pixels only when no caller still holds the shared_ptr. A later
    // acquire decodes the file again.
    if (--it->second.refs <= 0) c.entries.erase(it);
}

int MMSImageManager::references(const std::string& path) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lk(c.mu);
    auto it = c.entries.find(path);
    return it == c.entries.end() ? 0 : it->second.refs;
}
