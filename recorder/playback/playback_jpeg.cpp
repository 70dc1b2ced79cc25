/*
 * Decodes a JPEG file with libjpeg into one malloc'd block of three planes, with the colour planes
 * at half size. The loader owns the file, the decoder and both buffers, and the row loop only
 * fills memory it is given. Fatal decoder errors come back through longjmp to a single clean-up
 * point, so the loader returns null where the library's default handler would end the process.
 */
#include "playback/playback_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void on_fatal(j_common_ptr cinfo) {
    // Valid because `mgr` is the first member, so a pointer to it is also a pointer to the whole
    // struct.
    JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->output_message)(cinfo);
    longjmp(e->jump, 1);
}

// Fills the image from the decoder; no C++ objects live here, since a fatal error jumps out.
bool decode(jpeg_decompress_struct* cinfo, uint8_t* img, int w, int h, uint8_t* row) {
    int cw = (w + 1) / 2;
    uint8_t* y = img;
    uint8_t* cb = img + (size_t)w * h;
    uint8_t* cr = cb + (size_t)cw * ((h + 1) / 2);
    while (cinfo->output_scanline < (JDIMENSION)h) {
        int line = (int)cinfo->output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) return false;
        for (int x = 0; x < w; x++) y[(size_t)line * w + x] = row[3 * x];
        // Colour is taken from even rows and the left pixel of each pair, without averaging. For a
        // width of 5, the last sample x = 2 reads bytes 13 and 14, which belong to pixel 4.
        if (line % 2 == 0)
            for (int x = 0; x < cw; x++) {
                cb[(size_t)(line / 2) * cw + x] = row[6 * x + 1];
                cr[(size_t)(line / 2) * cw + x] = row[6 * x + 2];
            }
    }
    return true;
}

}  // namespace

uint8_t* playback_load_jpeg(const char* path, int* width, int* height) {
    FILE* fp = fopen(path, "rb");
    if (!fp) {
        printf("can't open %s\n", path);
        return nullptr;
    }
    jpeg_decompress_struct cinfo;
    JpegError err;
    // Both pointers change after setjmp. Without volatile their values would be indeterminate
    // after the jump, and the clean-up could free the wrong address.
    uint8_t* volatile img = nullptr;
    uint8_t* volatile row = nullptr;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_fatal;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        fclose(fp);
        free(img);
        free(row);
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    // Must sit between the two calls: reading the header picks the default output colours, and
    // starting the decoder fixes them.
    cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    int w = (int)cinfo.output_width, h = (int)cinfo.output_height;
    size_t cplane = (size_t)((w + 1) / 2) * ((h + 1) / 2);
    if (cinfo.output_components == 3 && w > 0 && h > 0) {
        img = (uint8_t*)malloc((size_t)w * h + 2 * cplane);
        row = (uint8_t*)malloc((size_t)w * 3 + 6);
    }
    bool ok = img && row && decode(&cinfo, img, w, h, row);
    // Finishing is an error in libjpeg while rows are still unread, so a failed decode goes
    // straight to destroy.
    if (ok) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(fp);
    free(row);
    if (!ok) {
        free(img);
        return nullptr;
    }
    *width = w, *height = h;
    return img;
}
