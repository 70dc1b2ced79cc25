// The recorder's console lines: the colour codes, and the line every thread prints as it starts.
#pragma once

#define RED "\033[1;31m"
#define GREEN "\033[1;32m"
#define CYAN "\033[1;36m"
#define NORMAL "\033[0m"
#define RESET NORMAL

// "[src:name] >>>>>>>>>>> thread id : TID <<<<<<<<<<<<<<" on stdout.
void log_thread_start(const char* src, const char* name);
