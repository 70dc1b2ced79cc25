// Control of the user-space kernel shim, for the unit tests and the simulated board: load and
// unload the module, set its parameters, read its kernel log, inject faults, fire timers and
// reach the simulated physical memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" int zr_shim_module_init(void);
extern "C" void zr_shim_module_exit(void);

namespace zr::shim {

// The module's init and exit functions (what insmod and rmmod would run).
inline int load_module() {
    return zr_shim_module_init();
}
inline void unload_module() {
    zr_shim_module_exit();
}
// Sets an int module parameter, as on the insmod line; false when the module has none.
bool set_param(const std::string& name, int value);

// Kernel log: printk lines without their level prefix.
std::string log_text();
void clear_log();
size_t log_count(const std::string& needle);
// Also writes every line to stderr (default: when ZR_MUX_LOG is set in the environment).
void set_log_echo(bool on);

// Faults. User copies fail for addresses below 64 KiB (as a bad pointer does) and, once
// armed, for every copy after the next `n`; -1 disarms.
void fail_user_copies_after(int n);
// Called before every user copy, on the copying thread (to act between an ioctl's steps). An
// empty function removes it.
void set_user_copy_hook(std::function<void()> hook);
// The kthread_create call after the next `nth` ones fails once with -ENOMEM; -1 disarms.
void fail_thread_creation(int nth);

// Time: moves jiffies `ticks` ahead (sleeps in progress end sooner, timers fall due).
void advance_jiffies(unsigned long ticks);
// Called by every msleep and usleep_range on the sleeping thread before it sleeps; a hook may
// block to hold that thread there. An empty function removes it.
void set_sleep_hook(std::function<void()> hook);

// Aborts when the calling thread still holds a spinlock of the module once `where` (an entry
// point the caller drove, such as a frame hook) has returned.
void check_unlocked(const char* where);

// What the module did to the kernel, in order: "register /dev/zr_mux", "unregister
// /proc/mux_message", "kthread_create zr_mux_thread", "kthread_stop zr_mux_thread2", ...
std::vector<std::string> lifecycle_events();
void clear_lifecycle_events();

// Runs every armed timer's callback now, on the calling thread.
void fire_timers();
// While on, timers fall due only through fire_timers(), never on their own; turning it on
// waits for a callback already running.
void set_timers_manual(bool manual);
// Number of timers currently armed.
size_t armed_timers();

// Simulated physical memory: 32-bit physical addresses backed by shared memory, so that
// remap_pfn_range can map it into a caller's address range.
uint32_t phys_alloc(size_t size);
// Simulated physical memory backed by `size` bytes of file `fd` from offset 0 (the descriptor
// is kept), so that another process mapping the same file sees the same memory; 0 on failure.
uint32_t phys_attach(int fd, size_t size);
// Host address of [phys, phys + len), or null when that is not simulated memory.
void* phys_to_virt(uint32_t phys, size_t len);

}  // namespace zr::shim
