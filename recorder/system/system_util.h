// Shell commands and shared-memory segments of the recorder.
#pragma once

#include <string>

// Runs a fixed command line through the board's command seam; the exit status is not
// examined. Never paste outside text into it. 0.
int run_system_command(const std::string& command);
// A shell command line that writes `value` into the board node `node` with /bin/echo
// ("/bin/echo VALUE > NODE"); `value` is our own constant text.
std::string echo_command(const std::string& value, const std::string& node);

// Attaches an existing segment (the UI creates them). Address, or null after a line.
void* get_shm(int key, size_t size);
void release_shm(void* address);

// Recorder-running flag: 1 from the start, 0 once a shutdown path runs.
void system_set_running(int running);
int system_is_running(void);
