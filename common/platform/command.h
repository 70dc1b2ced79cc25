// Commands: every shell command and program start goes through these.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

// Runs a shell command line like system(3); returns its wait status (-1 when it could not run).
// Callers must not paste outside text into `cmdline`: use platform_exec for that.
int platform_system(const std::string& cmdline);

// popen(3)/pclose(3) for a shell command line.
FILE* platform_popen(const std::string& cmdline, const char* mode);
int platform_pclose(FILE* f);

// Runs argv[0] (searched on the board's PATH) with the argument vector, no shell involved.
// wait=true: returns the wait status. wait=false: returns 0 and stores the child's pid.
int platform_exec(const std::vector<std::string>& argv, bool wait = true, pid_t* pid = nullptr);

// Runs argv[0] like platform_exec (no shell) and collects what it writes on its standard output
// and error streams, one string per line without the newline, each cut to `max_line` bytes.
// Returns the wait status, -1 when it could not run.
int platform_run(const std::vector<std::string>& argv, std::vector<std::string>& lines,
                 size_t max_line = 255);

// The PATH commands are searched on.
std::string platform_command_path();
