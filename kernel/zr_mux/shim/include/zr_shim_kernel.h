/* The part of the kernel API zr_mux_drv uses, in user space. The module's sources compile
 * unchanged against it (the shim's linux/ headers all lead here); the shim sources implement it:
 * kernel threads are threads, timers run on a timer thread, user copies can be made to fail,
 * and char, misc and proc registrations become nodes of the simulated board's device seam.
 * C and C++ both include it (tests look at the module's state). */
#ifndef ZR_SHIM_KERNEL_H
#define ZR_SHIM_KERNEL_H

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include_next <linux/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

#define __user
#define __iomem
#define __force
#define __init
#define __exit
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define min_t(type, a, b) ((type)(a) < (type)(b) ? (type)(a) : (type)(b))
#define max_t(type, a, b) ((type)(a) > (type)(b) ? (type)(a) : (type)(b))
/*
 * Marked accesses, as the kernel's memory model reads them: each is one untorn load or store
 * that another thread may do at the same time. Relaxed atomics say exactly that, so
 * ThreadSanitizer takes them as the intended lock-free accesses they are.
 */
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

/* Version: the shim offers the current kernel's API. */
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))
#define LINUX_VERSION_CODE KERNEL_VERSION(6, 1, 0)

/* Log */
#define KERN_SOH "\001"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) ((void)0)

/* Notes a registration, a thread start or stop, for zr::shim::lifecycle_events(). */
void zr_shim_event(const char *what, const char *name);

/* Errors in pointers */
#define MAX_ERRNO 4095
#define IS_ERR_VALUE(x) ((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE((unsigned long)ptr); }

/* Modules */
struct module;
#define THIS_MODULE ((struct module *)0)
#define MODULE_LICENSE(x) extern int zr_shim_modinfo
#define MODULE_DESCRIPTION(x) extern int zr_shim_modinfo
#define MODULE_PARM_DESC(name, x) extern int zr_shim_modinfo
void zr_shim_register_param_int(const char *name, int *value);
#define module_param(name, type, perm)                                          \
    static void __attribute__((constructor)) zr_shim_param_##name(void)         \
    {                                                                           \
        zr_shim_register_param_##type(#name, &name);                            \
    }
#define module_init(fn)              \
    int zr_shim_module_init(void)    \
    {                                \
        return fn();                 \
    }
#define module_exit(fn)              \
    void zr_shim_module_exit(void)   \
    {                                \
        fn();                        \
    }
#define EXPORT_SYMBOL(sym) extern int zr_shim_modinfo

/* Time: a 100 Hz tick, as on the board's kernel. msleep(n) lasts until the tick after n ms
 * have passed, as the kernel's does (msleep(1) takes 10 to 20 ms); usleep_range sleeps the
 * given microseconds. */
#define HZ 100
unsigned long zr_shim_jiffies(void);
#define jiffies zr_shim_jiffies()
#define msecs_to_jiffies(ms) ((unsigned long)(((ms) + (1000 / HZ) - 1) / (1000 / HZ)))
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
void msleep(unsigned int ms);
void usleep_range(unsigned long min_us, unsigned long max_us);
void udelay(unsigned long us);
/* No reader of the module uses rcu_read_lock; callers of the hooks are waited for by count. */
void synchronize_rcu(void);

/* Atomics and locks */
typedef struct {
    int counter;
} atomic_t;
static inline int atomic_read(const atomic_t *v) { return __atomic_load_n(&v->counter, __ATOMIC_SEQ_CST); }
static inline void atomic_set(atomic_t *v, int i) { __atomic_store_n(&v->counter, i, __ATOMIC_SEQ_CST); }
static inline void atomic_add(int i, atomic_t *v) { __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }
static inline void atomic_sub(int i, atomic_t *v) { __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST); }
static inline void atomic_inc(atomic_t *v) { atomic_add(1, v); }
static inline void atomic_dec(atomic_t *v) { atomic_sub(1, v); }
static inline int atomic_inc_return(atomic_t *v) { return __atomic_add_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }
/*
 * A full barrier: a sequentially consistent update of one word every barrier shares (a fence
 * alone would do on the machine, but ThreadSanitizer does not follow fences).
 */
extern int zr_shim_barrier_word;
#define smp_mb() ((void)__atomic_fetch_add(&zr_shim_barrier_word, 0, __ATOMIC_SEQ_CST))
#define smp_store_release(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)
#define smp_load_acquire(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
static inline int atomic_dec_return(atomic_t *v) { return __atomic_sub_fetch(&v->counter, 1, __ATOMIC_SEQ_CST); }

/* Spinlocks check their use, and a misuse aborts at once (in the kernel it hangs the CPU
 * or the next taker): a lock taken twice by one thread, released by a thread that does not
 * hold it, held across a sleep, or still held when an entry point of the module returns. */
typedef struct {
    pthread_mutex_t m;
    unsigned long owner; /* pthread_self() of the holder, 0 when free */
} spinlock_t;
void zr_shim_spin_init(spinlock_t *l);
void zr_shim_spin_lock(spinlock_t *l);
void zr_shim_spin_unlock(spinlock_t *l);
/* Aborts when the calling thread holds a spinlock: `what` sleeps, or returns to its caller. */
void zr_shim_might_sleep(const char *what);
void zr_shim_check_unlocked(const char *where);
#define DEFINE_SPINLOCK(name) spinlock_t name = { PTHREAD_MUTEX_INITIALIZER, 0 }
#define spin_lock_init(l) zr_shim_spin_init(l)
#define spin_lock(l) zr_shim_spin_lock(l)
#define spin_unlock(l) zr_shim_spin_unlock(l)
#define spin_lock_irqsave(l, flags) \
    do {                            \
        (flags) = 0;                \
        spin_lock(l);               \
    } while (0)
#define spin_unlock_irqrestore(l, flags) \
    do {                                 \
        (void)(flags);                   \
        spin_unlock(l);                  \
    } while (0)

/* Kernel threads */
struct task_struct;
struct task_struct *kthread_create(int (*fn)(void *data), void *data, const char *namefmt, ...)
    __attribute__((format(printf, 3, 4)));
int wake_up_process(struct task_struct *t);
bool kthread_should_stop(void);
int kthread_stop(struct task_struct *t);
#define kthread_run(fn, data, ...)                                  \
    ({                                                              \
        struct task_struct *zr_k = kthread_create(fn, data, __VA_ARGS__); \
        if (!IS_ERR(zr_k))                                          \
            wake_up_process(zr_k);                                  \
        zr_k;                                                       \
    })

/* Timers */
struct timer_list {
    void (*function)(struct timer_list *t);
    unsigned long expires;
};
void timer_setup(struct timer_list *t, void (*fn)(struct timer_list *), unsigned int flags);
int mod_timer(struct timer_list *t, unsigned long expires);
int del_timer(struct timer_list *t);
int del_timer_sync(struct timer_list *t);

/* User memory */
bool zr_shim_user_ok(const void *p, unsigned long n);
#define access_ok(p, n) zr_shim_user_ok((const void *)(p), (n))
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);

/* Files */
#define MINORBITS 20
#define MKDEV(ma, mi) (((unsigned int)(ma) << MINORBITS) | (unsigned int)(mi))
#define MAJOR(d) ((unsigned int)(d) >> MINORBITS)
#define MINOR(d) ((unsigned int)(d) & ((1u << MINORBITS) - 1))

struct inode {
    unsigned int i_rdev;
};
struct file {
    loff_t f_pos;
    unsigned int f_flags;
    void *private_data;
};
struct vm_area_struct;
struct file_operations {
    struct module *owner;
    int (*open)(struct inode *, struct file *);
    int (*release)(struct inode *, struct file *);
    ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
    ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
    long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
    int (*mmap)(struct file *, struct vm_area_struct *);
};
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from,
                                size_t available);

int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
                      const char *name, const struct file_operations *fops);
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
                         const char *name);

/* `class` is a C++ keyword: the class API is only declared for C. */
#ifndef __cplusplus
struct class;
struct device;
struct class *zr_shim_class_create(const char *name);
#define class_create(owner, name) zr_shim_class_create(name)
void class_destroy(struct class *cls);
struct device *device_create(struct class *cls, struct device *parent, unsigned int devt,
                             void *drvdata, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
void device_destroy(struct class *cls, unsigned int devt);
#endif

#define MISC_DYNAMIC_MINOR 255
struct miscdevice {
    int minor;
    const char *name;
    const struct file_operations *fops;
};
int misc_register(struct miscdevice *misc);
void misc_deregister(struct miscdevice *misc);

struct proc_dir_entry;
struct proc_ops {
    ssize_t (*proc_read)(struct file *, char __user *, size_t, loff_t *);
    ssize_t (*proc_write)(struct file *, const char __user *, size_t, loff_t *);
};
struct proc_dir_entry *proc_create(const char *name, unsigned short mode,
                                   struct proc_dir_entry *parent, const struct proc_ops *ops);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

/* Memory */
#define PAGE_SHIFT 12
#define PAGE_SIZE (1UL << PAGE_SHIFT)
#define PAGE_ALIGN(x) (((x) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1))
typedef struct {
    unsigned long pgprot;
} pgprot_t;
#define pgprot_noncached(p) (p)
#define VM_IO 0x00004000UL
#define VM_DONTEXPAND 0x00040000UL
#define VM_DONTDUMP 0x04000000UL
struct vm_area_struct {
    unsigned long vm_start, vm_end, vm_pgoff, vm_flags;
    pgprot_t vm_page_prot; /* the mmap(2) protection bits */
};
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
                    unsigned long size, pgprot_t prot);
#define MEMREMAP_WB 1
void *memremap(uint64_t phys, size_t size, unsigned long flags);
void memunmap(void *addr);

#ifdef __cplusplus
}
#endif

#endif
