/*
 * Loads the whole region list into memory and scans it line by line for an exact name, writing the
 * caller's outputs only on a match.
 */
#include "jpu/jpu_pmap.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "board_path.h"

namespace {
#define SRC "jpu_pmap"
}  // namespace

int jpu_pmap_parse(const char* text, const char* name, uint32_t* base, uint32_t* size) {
    if (!text || !name) return -1;
    for (const char* line = text; *line;) {
        const char* end = strchr(line, '\n');
        const size_t n = end ? static_cast<size_t>(end - line) : strlen(line);
        const std::string l(line, n);
        unsigned b = 0, s = 0;
        char region[64];
        // The limit of 63 leaves room for the terminator in region; a line with fewer than three
        // fields is passed over.
        if (sscanf(l.c_str(), " 0x%x 0x%x %63s", &b, &s, region) == 3 && !strcmp(region, name)) {
            if (base) *base = b;
            if (size) *size = s;
            return 0;
        }
        // A last line without a newline must not step past the terminator.
        line += n + (end ? 1 : 0);
    }
    return -1;
}

int jpu_pmap_find(const char* name, uint32_t* base, uint32_t* size) {
    FILE* f = fopen(board_path("/proc/pmap").c_str(), "r");
    std::string text;
    if (f) {
        char chunk[2048];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
        fclose(f);
    }
    if (!f || jpu_pmap_parse(text.c_str(), name, base, size) != 0) {
        printf("[%s:%d] can't get physical memory '%s'\n", SRC, __LINE__, name ? name : "");
        return -1;
    }
    return 0;
}
