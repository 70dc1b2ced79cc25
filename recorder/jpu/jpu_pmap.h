// The board's physical-memory regions, as /proc/pmap lists them: lines "0x%x 0x%x %s" (base,
// size, name).
#pragma once

#include <cstdint>

// Finds region `name` in the whole of /proc/pmap. 0 with its base and size; -1 when the file
// cannot be read or has no such region (a region missing is never replaced by a guess: a DMA
// into memory the kernel gave to someone else corrupts it).
int jpu_pmap_find(const char* name, uint32_t* base, uint32_t* size);

// The same lookup in a text of that format.
int jpu_pmap_parse(const char* text, const char* name, uint32_t* base, uint32_t* size);
