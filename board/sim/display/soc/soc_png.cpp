// The LCD image as a PNG file.
#include <png.h>

#include <cstdio>

#include "display/soc/soc_sim.h"

namespace zr::soc {

bool write_png(const std::string& path, const Image& img) {
    // libpng is not told the buffer's length, so the size must match exactly: a 480 x 800 panel
    // needs 1152000 bytes.
    if (img.width <= 0 || img.height <= 0 ||
        img.rgb.size() != static_cast<size_t>(img.width) * img.height * 3)
        return false;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    p.width = static_cast<png_uint_32>(img.width);
    p.height = static_cast<png_uint_32>(img.height);
    p.format = PNG_FORMAT_RGB;
    // The row stride is width * 3 because rows are packed RGB without padding; a zero result means
    // failure.
    const bool ok =
        png_image_write_to_file(&p, path.c_str(), 0, img.rgb.data(), img.width * 3, nullptr) != 0;
    png_image_free(&p);
    return ok;
}

}  // namespace zr::soc
