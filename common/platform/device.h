// Devices: the SoC's driver nodes (/dev/vpu_*, /dev/video*, /dev/fb0, /dev/zr_mux, ...).
// Serial ports, sysfs/proc nodes and block devices are ordinary files: open them via board_path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

int dev_open(const char* path, int flags);
int dev_close(int fd);
int dev_ioctl(int fd, unsigned long request, void* arg);
void* dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int dev_munmap(void* addr, size_t length);
ssize_t dev_read(int fd, void* buf, size_t count);
ssize_t dev_write(int fd, const void* buf, size_t count);

// 32-bit registers of a device's register window mapped with dev_mmap: `offset` in bytes from
// `base`. Every access reaches the device, in program order.
uint32_t dev_reg_read(volatile void* base, size_t offset);
void dev_reg_write(volatile void* base, size_t offset, uint32_t value);
