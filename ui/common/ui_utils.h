// Process, memory, file and string utilities of the UI programs. Paths given to these
// functions are board paths ("/mnt/SD0/..."); they go through the environment's file-system
// root. Process and memory queries read the kernel's own /proc of the machine they run on,
// never the board root's (which holds only board files such as proc/mounts).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "lane_record.h"

// Shared memory the UI shares with the recorder.
constexpr int OVERLAY_SHM_KEY = 1577;
constexpr size_t OVERLAY_SHM_SIZE = 20;
// The lane record's segment, LANE_SHM_KEY, holds the whole record; the recorder attaches it
// with this size.
constexpr size_t LANE_SHM_SIZE = sizeof(lanefind_shm);

// Gets (creating with mode 0666 when needed) and attaches segment `key` of `size` bytes and
// fills it with zeros; null after logging "shmget Error" or "shmat Error".
void* get_shm(int key, size_t size);
void release_shm(void* addr);

// Whether process `pid` exists (signal 0), so it also works where /proc is not the board's.
bool isProcessAlive(pid_t pid);
// The first process whose command's program name (after the last "/") is `name`, or -1.
pid_t getProcIdByName(const std::string& name);
// Resident and virtual size of this process in kB; 0 and 0 when unknown.
int getProcessMemory(int* rss, int* vsize);
// MemTotal of the machine in kB; 1 when unknown.
int getMemTotal(void);
void printMemoryUsage(void);

// Writes the formatted text and a newline to /mnt/SD0/ver.cfg; 0 when it cannot be opened.
int writeVersionFile(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Modification time of /mnt/SD0/Configs/sysenv.cfg; 0 (logged) when unknown.
time_t getSysinfoMTime(void);
bool isSysinfoModified(time_t since);
// Copies the settings folder to /tmp and back around a card format.
void backupConfigs(void);
void restoreConfigs(void);
// Size in bytes (32 bits); 0 when unknown.
uint32_t getFileSize(const std::string& path);
// Entries of /mnt/SD0 whose name contains "kdump".
int countKdumpFiles(void);
int writeNoEraseFirmware(int value);
int readNoEraseFirmware(void);
// Capacity in MB of an exFAT boot sector (512 bytes) into `out`, and its figures printed; 0,
// or 1 when it is not an exFAT boot sector.
int printExfatInfo(const unsigned char* bootSector, uint16_t* out);

// Appends every maximal run of characters of `text` not in `delimiters`; no empty runs.
void splitString(const std::string& text, std::vector<std::string>& tokens,
                 const std::string& delimiters);
// Whether the base name (after the last "/") of `a` sorts before that of `b`, comparing the
// whole names, so it is a strict weak order for std::sort. Also called lessByBaseName.
bool compareBaseName(const std::string& a, const std::string& b);
