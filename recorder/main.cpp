/*
 * Sets up the platform, then runs the system manager's stages in order.
 */
#include "board_path.h"
#include "system/system_manager.h"

int main(int argc, char** argv) {
    platform_init(argv[0]);
    SystemEarlyInit();
    SystemInit(argc, argv);
    SystemRun();
}
