// Devices: the SoC's driver nodes (/dev/vpu_*, /dev/video*, /dev/fb0, /dev/zr_mux, ...).
// Serial ports, sysfs/proc nodes and block devices are ordinary files: open them via board_path.
#pragma once

#include <sys/types.h>

#include <cstddef>

int dev_open(const char* path, int flags);
int dev_close(int fd);
int dev_ioctl(int fd, unsigned long request, void* arg);
void* dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int dev_munmap(void* addr, size_t length);
ssize_t dev_read(int fd, void* buf, size_t count);
ssize_t dev_write(int fd, const void* buf, size_t count);
