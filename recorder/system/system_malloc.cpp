/*
 * Hands out zeroed heap blocks with a guard word in front and a guard address behind, and keeps a
 * tracking record for each one in a circular list under g_lock. zra_malloc_free looks the pointer
 * up in that list, checks both guards and then releases block and record together. zra_malloc_dump
 * reports and frees whatever is still listed, so pointers handed out earlier must not be used
 * after it. The counters are atomic, since some are raised outside the lock.
 */
#include "system/system_malloc.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Block: [pad][header 0xCAFEBABE][user area, size rounded to 4][footer = header's address].
// The header word sits right before the user area; the prefix is one alignment unit long so
// that the user area keeps the platform's malloc alignment (doubles on ARM, SSE on x86-64).

namespace {

// With a 16-byte alignment the header occupies bytes 12 to 15 of the raw block and the user area
// starts at byte 16.
constexpr size_t kAlign = alignof(std::max_align_t) < 8 ? 8 : alignof(std::max_align_t);
constexpr size_t kFooter = sizeof(uintptr_t);

struct zra_item {
    zra_item* prev;
    zra_item* next;
    int number;
    size_t size;
    unsigned char* user;
    char* file;
    int line;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// Sentinel linked to itself when the list is empty, so linking and unlinking need no null checks.
zra_item g_head = {&g_head, &g_head, 0, 0, nullptr, nullptr, 0};
std::atomic<int> g_alloc_try{0}, g_alloc_done{0}, g_free_try{0}, g_free_done{0}, g_errors{0};

[[noreturn]] void assert_fail(const char* expr) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "zra_malloc", __LINE__,
            "zra_malloc_alloc", expr);
    fflush(stderr);
    abort();
}

uint32_t header_of(const unsigned char* user) {
    uint32_t h;
    memcpy(&h, user - sizeof h, sizeof h);
    return h;
}

// Uses memcpy because the footer may be misaligned: after a 4-byte user area an 8-byte footer
// starts at offset 4.
uintptr_t footer_of(const unsigned char* user, size_t size) {
    uintptr_t f;
    memcpy(&f, user + size, sizeof f);
    return f;
}

uintptr_t header_addr(const unsigned char* user) {
    return (uintptr_t)(user - sizeof(uint32_t));
}

// Needs g_lock held and a linked item; the raw block starts kAlign bytes before the user pointer.
void release(zra_item* it) {
    it->prev->next = it->next;
    it->next->prev = it->prev;
    free(it->user - kAlign);
    free(it->file);
    free(it);
}

}  // namespace

void* zra_malloc_alloc(size_t size, const char* file, int line) {
    size_t asked = size;
    // Rounds up to a multiple of 4: 5 becomes 8, and 0 stays 0, which still yields a non-null
    // pointer to an empty area.
    size = (size + 3) & ~(size_t)3;
    g_alloc_try++;
    void* raw = nullptr;
    if (posix_memalign(&raw, kAlign, kAlign + size + kFooter) != 0) raw = nullptr;
    if (!raw) {
        printf("[%s:%d]memory allocation is fail : %d\n", file, line, (int)asked);
        assert_fail("ptr != ((void *)0)");
    }
    zra_item* it = (zra_item*)calloc(1, sizeof *it);
    if (!it) {
        printf("[%s:%d]memory allocation is fail\n", "zra_malloc", __LINE__);
        assert_fail("item != ((void *)0)");
    }
    it->file = strdup(file ? file : "?");
    if (!it->file) {
        printf("[%s:%d]memory allocation is fail\n", "zra_malloc", __LINE__);
        assert_fail("item->file != ((void *)0)");
    }
    it->size = size;
    it->user = (unsigned char*)raw + kAlign;
    it->line = line;
    uint32_t magic = ZRA_MALLOC_MAGIC;
    memcpy(it->user - sizeof magic, &magic, sizeof magic);
    uintptr_t hdr = header_addr(it->user);
    memcpy(it->user + size, &hdr, sizeof hdr);
    memset(it->user, 0, size);

    // The record is complete before it is linked, so the lock covers just the list and its
    // numbering.
    pthread_mutex_lock(&g_lock);
    it->number = g_alloc_done++;
    it->prev = g_head.prev;
    it->next = &g_head;
    g_head.prev->next = it;
    g_head.prev = it;
    pthread_mutex_unlock(&g_lock);
    return it->user;
}

void zra_malloc_free(void* ptr, const char* file, int line) {
    g_free_try++;
    bool ok = false;
    pthread_mutex_lock(&g_lock);
    zra_item* found = nullptr;
    // Null is counted as an error here, unlike with free().
    if (ptr) {
        // Comparing addresses first means that a pointer not in the list is never dereferenced;
        // the cost is a walk over the live blocks.
        for (zra_item* it = g_head.next; it != &g_head; it = it->next) {
            if (it->user == ptr) {
                found = it;
                break;
            }
        }
    }
    if (found) {
        uint32_t h = header_of(found->user);
        uintptr_t f = footer_of(found->user, found->size);
        // A block with a damaged guard stays linked and allocated, so it appears again in the
        // dump.
        if (h != ZRA_MALLOC_MAGIC) {
            printf("Error. Invalid malloc header value = %x\n", h);
        } else if (f != header_addr(found->user)) {
            printf("ERROR. Not equal with allocated pointer and footer pointer value.\n");
            printf(
                "(unsigned int)(ptr-sizeof(header)) =%lx, *(unsigned int *)((unsigned char *)ptr "
                "+ item->size )=%lx\n",
                (unsigned long)header_addr(found->user), (unsigned long)f);
        } else {
            release(found);
            ok = true;
        }
    }
    pthread_mutex_unlock(&g_lock);
    if (!ok) {
        printf("FREE -> [%s:%d] %p is not valid pointer : (SIGSEG)\n", file, line, ptr);
        g_errors++;
        return;
    }
    g_free_done++;
}

int zra_malloc_dump(void) {
    if (g_alloc_try == 0) return 0;
    pthread_mutex_lock(&g_lock);
    int live = 0;
    for (zra_item* it = g_head.next; it != &g_head; it = it->next) live++;
    if (live) {
        printf("MALLOC : %d allocation is not freed...\n", live);
        printf("\n==========  MALLOC MEMORY LEAKS  ==========\n");
        for (zra_item* it = g_head.next; it != &g_head; it = it->next) {
            printf("ZRA_MALLOC : Unfreed %p(%5d Bytes) allocated at %s:%d\n", (void*)it->user,
                   (int)it->size, it->file, it->line);
            g_errors++;
        }
        printf("===========================================\n");
    }
    printf("\n=========== MALLOC  STATISTICS ===========\n");
    printf(" Allocation : [%5d Success / %5d Try]\n", g_alloc_done.load(), g_alloc_try.load());
    printf(" Free       : [%5d Success / %5d Try]\n", g_free_done.load(), g_free_try.load());
    printf(" Errors     : [              %5d Times]\n", g_errors.load());
    printf("==========================================\n");
    // The statistics above are printed before these frees, which raise g_free_done but not
    // g_free_try.
    while (g_head.next != &g_head) {
        release(g_head.next);
        g_free_done++;
    }
    pthread_mutex_unlock(&g_lock);
    return 0;
}

zra_malloc_stats zra_malloc_get_stats(void) {
    zra_malloc_stats s;
    pthread_mutex_lock(&g_lock);
    s.live = 0;
    for (zra_item* it = g_head.next; it != &g_head; it = it->next) s.live++;
    pthread_mutex_unlock(&g_lock);
    // Read after unlocking, so with other threads running the counters may not match the live
    // count.
    s.alloc_try = g_alloc_try;
    s.alloc_done = g_alloc_done;
    s.free_try = g_free_try;
    s.free_done = g_free_done;
    s.errors = g_errors;
    return s;
}
