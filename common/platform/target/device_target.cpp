/*
 * Forwards device calls straight to the matching system calls, so return values and errno are the
 * kernel's own. Register access bypasses the kernel and is a direct volatile load or store.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "device.h"

int dev_open(const char* path, int flags) {
    return ::open(path, flags);
}
int dev_close(int fd) {
    return ::close(fd);
}
int dev_ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}
void* dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int dev_munmap(void* addr, size_t length) {
    return ::munmap(addr, length);
}
ssize_t dev_read(int fd, void* buf, size_t count) {
    return ::read(fd, buf, count);
}
ssize_t dev_write(int fd, const void* buf, size_t count) {
    return ::write(fd, buf, count);
}
// The offset counts bytes, hence the char cast before adding: offset 4 is the second 32-bit word.
// The address must be 4-byte aligned and inside a live mapping.
uint32_t dev_reg_read(volatile void* base, size_t offset) {
    return *reinterpret_cast<volatile uint32_t*>(static_cast<volatile char*>(base) + offset);
}
void dev_reg_write(volatile void* base, size_t offset, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(static_cast<volatile char*>(base) + offset) = value;
}
