// Guarded allocator of the recorder: every block carries a header word and a footer, and every
// live block is listed with its caller so that damage and leaks are reported.
#pragma once

#include <cstddef>

enum : unsigned int { ZRA_MALLOC_MAGIC = 0xCAFEBABEu };

// Zero-filled block of `size` bytes (raised to a multiple of 4). Ends the process when memory
// runs out. Blocks are 16-byte aligned on 64-bit hosts, 8 on the 32-bit board.
void* zra_malloc_alloc(size_t size, const char* file, int line);
// Releases a block of zra_malloc_alloc. An unknown address or a damaged block is reported and
// left alone.
void zra_malloc_free(void* ptr, const char* file, int line);
// Leak report and statistics; releases every remaining block. Returns 0.
int zra_malloc_dump(void);

// Figures of the allocator (tests and reports).
struct zra_malloc_stats {
    int alloc_try, alloc_done, free_try, free_done, errors, live;
};
zra_malloc_stats zra_malloc_get_stats(void);

#define ZRA_MALLOC(size) zra_malloc_alloc((size), __FILE__, __LINE__)
#define ZRA_FREE(ptr) zra_malloc_free((ptr), __FILE__, __LINE__)
