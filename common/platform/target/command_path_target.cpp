/*
 * Takes the command search path from the environment, with a fixed list when PATH is unset.
 */
#include <cstdlib>

#include "command.h"

std::string platform_command_path() {
    const char* p = getenv("PATH");
    return p ? p : "/bin:/sbin:/usr/bin:/usr/sbin";
}
