/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * Kernel-version differences, so one source builds against the board's 3.0.8 tree and a
 * current kernel.
 */
#ifndef ZR_KCOMPAT_H
#define ZR_KCOMPAT_H

#include <linux/device.h>
#include <linux/fs.h>
#include <linux/io.h>
#include <linux/mm.h>
#include <linux/proc_fs.h>
#include <linux/timer.h>
#include <linux/uaccess.h>
#include <linux/version.h>

/* READ_ONCE and WRITE_ONCE came in 3.19. */
#ifndef READ_ONCE
#define READ_ONCE(x) ACCESS_ONCE(x)
#define WRITE_ONCE(x, v) (ACCESS_ONCE(x) = (v))
#endif

/*
 * smp_store_release and smp_load_acquire came in 3.14: a full barrier serves, before the
 * store (what was written before goes first) and after the load (what is read after comes
 * later).
 */
#ifndef smp_store_release
#define smp_store_release(p, v) /* a barrier, then the store */    \
	do {                                                       \
		smp_mb(); /* what was written before goes first */ \
		WRITE_ONCE(*(p), (v));                             \
	} while (0)
#define smp_load_acquire(p) /* the load, then a barrier */     \
	({                                                     \
		typeof(*(p)) ___v = READ_ONCE(*(p));           \
		smp_mb(); /* what is read after comes later */ \
		___v;                                          \
	})
#endif

/* Proc files: struct proc_ops since 5.6, file_operations before. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 6, 0)
#define ZR_PROC_OPS struct proc_ops
#define ZR_PROC_OPS_INIT(read_fn, write_fn)                  \
	{                                                    \
		.proc_read = read_fn, .proc_write = write_fn \
	}
#else
#define ZR_PROC_OPS struct file_operations
#define ZR_PROC_OPS_INIT(read_fn, write_fn)                              \
	{                                                                \
		.owner = THIS_MODULE, .read = read_fn, .write = write_fn \
	}
#endif

/* access_ok lost its direction argument in 5.0. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 0, 0)
#define zr_access_ok(ptr, size) access_ok(ptr, size)
#else
#define zr_access_ok(ptr, size) access_ok(VERIFY_WRITE, ptr, size)
#endif

/* Timers: callbacks take the timer itself since 4.15. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 15, 0)
#define ZR_TIMER_CALLBACK(name) void name(struct timer_list *zr_timer_arg)
#define zr_timer_setup(timer, fn) timer_setup(timer, fn, 0)
#else
#define ZR_TIMER_CALLBACK(name) void name(unsigned long zr_timer_arg)
#define zr_timer_setup(timer, fn) setup_timer(timer, fn, 0)
#endif

/* mmap flags: VM_RESERVED went away in 3.7; vm_flags became read-only in 6.3. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
#define zr_vma_set_io(vma) vm_flags_set(vma, VM_IO | VM_DONTEXPAND | VM_DONTDUMP)
#elif LINUX_VERSION_CODE >= KERNEL_VERSION(3, 7, 0)
#define zr_vma_set_io(vma) ((vma)->vm_flags |= VM_IO | VM_DONTEXPAND | VM_DONTDUMP)
#else
#define zr_vma_set_io(vma) ((vma)->vm_flags |= VM_IO | VM_RESERVED)
#endif

/* Class creation lost its owner argument in 6.4. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
#define zr_class_create(name) class_create(name)
#else
#define zr_class_create(name) class_create(THIS_MODULE, name)
#endif

/*
 * Reserved regions: device memory on the board's tree; on a current kernel they may be
 * ordinary RAM, which ioremap refuses, so memremap maps them.
 */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 3, 0)
static inline void *zr_region_map(u32 phys, u32 size)
{
	return memremap(phys, size, MEMREMAP_WB);
}
static inline void zr_region_unmap(void *virt)
{
	memunmap(virt);
}
/* The kernel maps that RAM cached; a second, uncached alias would conflict with it. */
#define zr_region_pgprot(prot) (prot)
#else
static inline void *zr_region_map(u32 phys, u32 size)
{
	return (void __force *)__arm_ioremap(phys, size, 0);
}
static inline void zr_region_unmap(void *virt)
{
	iounmap((void __iomem *)virt);
}
#define zr_region_pgprot(prot) pgprot_noncached(prot)
#endif

#endif
