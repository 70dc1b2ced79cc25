#include <cstdio>

#include "board_path.h"

int main(int, char** argv) {
    platform_init(argv[0]);
    fprintf(stderr, "upgrader: not built yet\n");
    return 0;
}
