// Module parameters, time, user copies and the simulated physical memory.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "zr_shim.h"
#include "zr_shim_kernel.h"

namespace {

// Provides the basic kernel services on top of the host process. Time is a jiffies counter built
// from the steady clock plus an offset that tests can push forward, and the sleep calls are built
// on it. Spinlocks are host mutexes with a per-thread count of locks held, which the sleeping
// calls and the return checks consult to abort on misuse. Physical memory is a table of
// file-backed regions: phys_alloc() and phys_attach() add to it, while phys_to_virt(), memremap()
// and remap_pfn_range() look addresses up in it. User copies pass through one check that can also
// inject failures.
std::map<std::string, int*>& params() {
    static auto* p = new std::map<std::string, int*>;
    return *p;
}

// Number of user copies that may still succeed. Negative means no limit, and 0 means that further
// copies fail until the value is set again.
std::atomic<int> copies_left{-1};

// Length of one jiffy in whole milliseconds; an HZ of 100 would give 10 ms.
constexpr std::chrono::milliseconds kTick{1000 / HZ};
// Ticks added by advance_jiffies(), on top of the time that has really passed.
std::atomic<unsigned long> jiffies_ahead{0};

// The zero point is the first call, not the start of the process; the static makes that choice
// once even when threads race for it.
std::chrono::milliseconds since_start() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return duration_cast<milliseconds>(steady_clock::now() - start);
}

// Guards both the hook and sleep_hook_calls.
std::mutex sleep_hook_mu;
std::function<void()>& sleep_hook() {
    static auto* h = new std::function<void()>;
    return *h;
}

// Calls of the hook under way: a new hook (or none) is in place only once they returned, so
// the test object a hook works on outlives every call of it.
std::condition_variable sleep_hook_cv;
int sleep_hook_calls;

// Copies the hook and counts the call under the lock, then runs it unlocked, so several sleepers
// can be in the hook at once. A hook must not call set_sleep_hook() itself: that would wait for
// its own call to end.
void run_sleep_hook() {
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> lk(sleep_hook_mu);
        h = sleep_hook();
        if (!h) return;
        sleep_hook_calls++;
    }
    h();
    std::lock_guard<std::mutex> lk(sleep_hook_mu);
    if (--sleep_hook_calls == 0) sleep_hook_cv.notify_all();
}

// Locks the current thread holds, counted so that nested locks work. Each thread has its own
// count, so another thread's lock does not forbid sleeping here.
thread_local int spins_held;

[[noreturn]] void spin_fault(const char* what) {
    fprintf(stderr, "zr_shim: BUG: %s\n", what);
    abort();
}

std::function<void()>& copy_hook() {
    static std::function<void()> h;
    return h;
}

// The hook runs first, even for a copy that is then refused. A bad address or size fails without
// using up the budget. With copies_left at 2, two copies pass, the third finds 0 and fails, and
// the count stays at 0.
bool copy_fails(const void* p, unsigned long n) {
    if (copy_hook()) copy_hook()();
    if (reinterpret_cast<uintptr_t>(p) < 65536 || n > (1ul << 31)) return true;
    int left = copies_left.load();
    while (left >= 0) {
        if (left == 0) return true;
        // A failed exchange reloads left, so the loop decides again on the current count and two
        // threads cannot both use the last permitted copy.
        if (copies_left.compare_exchange_weak(left, left - 1)) return false;
    }
    return false;
}

// The same memory is reachable through host and through fd; remap_pfn_range() maps from fd, so it
// has to stay open as long as the region is in the table.
struct PhysRegion {
    uint32_t base;
    size_t size;
    int fd;
    uint8_t* host;
};

struct Phys {
    std::mutex mu;
    std::map<uint32_t, PhysRegion> regions;  // by base
    uint32_t next = 0x40000000u;
};

Phys& phys() {
    static Phys* p = new Phys;
    return *p;
}

// The caller must hold the lock in Phys, for the search and for as long as it uses the result. It
// returns null unless the whole range lies in one region.
const PhysRegion* region_of(uint32_t addr, size_t len) {
    auto& p = phys();
    // upper_bound finds the first base above addr, so the entry before it is the only one that can
    // contain addr.
    auto it = p.regions.upper_bound(addr);
    if (it == p.regions.begin()) return nullptr;
    --it;
    const PhysRegion& r = it->second;
    // Compares by subtraction so that addr + len cannot overflow. For base 0x40000000 and size
    // 0x1000, addr 0x40000F00 leaves 0x100 bytes: len 0x100 passes, 0x101 does not.
    if (addr - r.base > r.size || len > r.size - (addr - r.base)) return nullptr;
    return &r;
}

}  // namespace

extern "C" {

int zr_shim_barrier_word;

// Keeps the pointer, not the value, so set_param() writes straight into the module's variable,
// which must stay alive.
void zr_shim_register_param_int(const char* name, int* value) {
    params()[name] = value;
}

unsigned long zr_shim_jiffies(void) {
    // Starts five minutes before a wrap, as the kernel does, so wrap bugs show early.
    return static_cast<unsigned long>(-300 * HZ) +
           static_cast<unsigned long>(since_start().count() / kTick.count()) + jiffies_ahead.load();
}

// As the kernel's: the timeout is rounded up to ticks plus one, so the sleep ends at a tick
// after at least `ms` have passed.
void msleep(unsigned int ms) {
    zr_shim_might_sleep("msleep");
    run_sleep_hook();
    // Computed after the hook has run, so ticks the hook adds with advance_jiffies() do not
    // shorten this sleep.
    const unsigned long until = zr_shim_jiffies() + msecs_to_jiffies(ms) + 1;
    while (!time_after_eq(zr_shim_jiffies(), until)) {
        const auto now = since_start();
        // Sleeps to the next tick edge only: 23 ms after the start with a 10 ms tick, that is 7
        // ms. Reading jiffies again at each tick lets advance_jiffies() from another thread end a
        // long sleep early.
        std::this_thread::sleep_for(kTick - now % kTick);
    }
}

void usleep_range(unsigned long min_us, unsigned long max_us) {
    (void)max_us;
    zr_shim_might_sleep("usleep_range");
    run_sleep_hook();
    std::this_thread::sleep_for(std::chrono::microseconds(min_us));
}

// Has no might-sleep check and runs no hook, because the kernel allows this delay with a spinlock
// held.
void udelay(unsigned long us) {
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void synchronize_rcu(void) {
    zr_shim_might_sleep("synchronize_rcu");
}

void zr_shim_spin_init(spinlock_t* l) {
    pthread_mutex_init(&l->m, nullptr);
    __atomic_store_n(&l->owner, 0ul, __ATOMIC_RELAXED);
}

void zr_shim_spin_lock(spinlock_t* l) {
    const unsigned long self = pthread_self();
    // Checked before locking, since a second lock by the same thread would otherwise just hang.
    // Relaxed order is enough: only this thread ever stores its own id, so a value from another
    // thread cannot match by mistake.
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) == self)
        spin_fault("spinlock taken twice by one thread");
    pthread_mutex_lock(&l->m);
    __atomic_store_n(&l->owner, self, __ATOMIC_RELAXED);
    spins_held++;
}

void zr_shim_spin_unlock(spinlock_t* l) {
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) != pthread_self())
        spin_fault("spinlock released by a thread that does not hold it");
    // The owner is cleared while the mutex is still held; done after the unlock, it could wipe out
    // the id of the next holder.
    __atomic_store_n(&l->owner, 0ul, __ATOMIC_RELAXED);
    spins_held--;
    pthread_mutex_unlock(&l->m);
}

// Aborts even if the caller would not have slept this time, so the mistake shows on each run and
// not just on unlucky timing.
void zr_shim_might_sleep(const char* what) {
    if (spins_held) spin_fault((std::string(what) + " with a spinlock held").c_str());
}

void zr_shim_check_unlocked(const char* where) {
    if (spins_held) spin_fault((std::string(where) + " returned with a spinlock held").c_str());
}

// Applies the same address and size limits as copy_fails(), but runs no hook and uses none of the
// copy budget.
bool zr_shim_user_ok(const void* p, unsigned long n) {
    return reinterpret_cast<uintptr_t>(p) >= 65536 && n <= (1ul << 31);
}

// Returns the number of bytes not copied, as in the kernel. Here it is all or nothing: n on
// failure, with the target untouched, or 0.
unsigned long copy_from_user(void* to, const void* from, unsigned long n) {
    if (copy_fails(from, n)) return n;
    memcpy(to, from, n);
    return 0;
}

unsigned long copy_to_user(void* to, const void* from, unsigned long n) {
    if (copy_fails(to, n)) return n;
    memcpy(to, from, n);
    return 0;
}

// With 100 bytes available, position 90 and count 50, it copies 10 and moves the position to 100;
// the next call returns 0 for end of file. The position moves only after a successful copy, so a
// failed read can be repeated.
ssize_t simple_read_from_buffer(void* to, size_t count, loff_t* ppos, const void* from,
                                size_t available) {
    loff_t pos = *ppos;
    if (pos < 0) return -EINVAL;
    if (static_cast<size_t>(pos) >= available || !count) return 0;
    size_t n = std::min(count, available - static_cast<size_t>(pos));
    if (copy_to_user(to, static_cast<const char*>(from) + pos, n)) return -EFAULT;
    *ppos = pos + static_cast<loff_t>(n);
    return static_cast<ssize_t>(n);
}

void* memremap(uint64_t addr, size_t size, unsigned long flags) {
    (void)flags;
    if (addr > UINT32_MAX) return nullptr;
    return zr::shim::phys_to_virt(static_cast<uint32_t>(addr), size);
}

// The host view stays with the simulated memory.
void memunmap(void* addr) {
    (void)addr;
}

int remap_pfn_range(struct vm_area_struct* vma, unsigned long addr, unsigned long pfn,
                    unsigned long size, pgprot_t prot) {
    // addr is checked against the end first, so the subtraction for size cannot wrap.
    if (addr < vma->vm_start || addr > vma->vm_end || size > vma->vm_end - addr) return -EINVAL;
    // Guarantees that the shifted address fits in 32 bits, so the cast below loses nothing.
    if (pfn > (UINT32_MAX >> PAGE_SHIFT)) return -EINVAL;
    const uint32_t pa = static_cast<uint32_t>(pfn << PAGE_SHIFT);
    auto& p = phys();
    std::lock_guard<std::mutex> lk(p.mu);
    const PhysRegion* r = region_of(pa, size);
    if (!r) return -EINVAL;
    // MAP_FIXED replaces the pages that ShimFile::mmap() reserved at this address, and MAP_SHARED
    // makes writes visible through the host view as well. The page protection holds plain PROT_
    // bits here, so it can be passed on.
    void* m = ::mmap(reinterpret_cast<void*>(addr), size, static_cast<int>(prot.pgprot),
                     MAP_SHARED | MAP_FIXED, r->fd, pa - r->base);
    return m == MAP_FAILED ? -errno : 0;
}

}  // extern "C"

namespace zr::shim {

bool set_param(const std::string& name, int value) {
    auto it = params().find(name);
    if (it == params().end()) return false;
    *it->second = value;
    return true;
}

void check_unlocked(const char* where) {
    zr_shim_check_unlocked(where);
}

// A thread in msleep() notices the jump at its next tick.
void advance_jiffies(unsigned long ticks) {
    jiffies_ahead += ticks;
}

// Waits with the lock released until running calls are done. Calls that begin during the wait
// already use the new hook, and they are waited for too.
void set_sleep_hook(std::function<void()> hook) {
    std::unique_lock<std::mutex> lk(sleep_hook_mu);
    sleep_hook() = std::move(hook);
    sleep_hook_cv.wait(lk, [] { return sleep_hook_calls == 0; });
}

void fail_user_copies_after(int n) {
    copies_left = n;
}

void set_user_copy_hook(std::function<void()> hook) {
    copy_hook() = std::move(hook);
}

// Returns the new base, or 0 on failure, in which case fd still belongs to the caller. On success
// the region goes on using fd, so the caller must not close it.
uint32_t phys_attach(int fd, size_t size) {
    size = PAGE_ALIGN(size);
    if (fd < 0 || size == 0) return 0;
    void* host = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (host == MAP_FAILED) return 0;
    auto& p = phys();
    std::lock_guard<std::mutex> lk(p.mu);
    const uint32_t base = p.next;
    // Bases are spaced in steps of 1 MiB: a 0x1000-byte region at 0x40000000 puts the next at
    // 0x40100000. An access past the end of a small region thus falls into a gap and is refused,
    // not served from its neighbour.
    p.next += static_cast<uint32_t>((size + 0xFFFFF) & ~size_t{0xFFFFF});
    p.regions[base] = PhysRegion{base, size, fd, static_cast<uint8_t*>(host)};
    return base;
}

// The memory starts out zeroed, because ftruncate extends an empty memfd. A size of 0 is refused
// by phys_attach(), and the descriptor is closed again.
uint32_t phys_alloc(size_t size) {
    int fd = memfd_create("zr_phys", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (ftruncate(fd, static_cast<off_t>(PAGE_ALIGN(size))) != 0) {
        close(fd);
        return 0;
    }
    const uint32_t base = phys_attach(fd, size);
    if (!base) close(fd);
    return base;
}

// The pointer stays usable after the lock is released, since regions are never taken out of the
// table and their host mapping is kept.
void* phys_to_virt(uint32_t addr, size_t len) {
    auto& p = phys();
    std::lock_guard<std::mutex> lk(p.mu);
    const PhysRegion* r = region_of(addr, len);
    return r ? r->host + (addr - r->base) : nullptr;
}

}  // namespace zr::shim
