// JPEG still loader of playback: a file decoded into a planar 4:2:0 YCbCr image.
#pragma once

#include <cstdint>

// Decodes the JPEG file at path. Returns a malloc'd image (Y plane of width x height, then the
// Cb and Cr planes of ((width + 1) / 2) x ((height + 1) / 2) each) and its size, or null when
// the file cannot be opened or decoded. The caller frees it.
uint8_t* playback_load_jpeg(const char* path, int* width, int* height);
