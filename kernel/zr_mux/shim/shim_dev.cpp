// Character, misc and proc registrations as nodes of the simulated board's device seam, so
// that dev_open("/dev/zr_mux") reaches the module's file operations.
#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sim_device.h"
#include "zr_shim.h"
#include "zr_shim_kernel.h"

// Connects the module's registrations to the simulated device table. Registering a character, misc
// or proc entry adds a path with an opener; opening it builds a ShimFile, which turns host calls
// into calls of the module's operations and negative kernel codes into errno. Character devices
// need two steps, __register_chrdev() for the operations and device_create() for the path, and
// they meet through the device number at open time. Misc and proc entries bind their operations
// directly when registered. The registry lock guards the tables only and is not held while module
// code runs.
struct zr_shim_class {
    std::string name;
};
// Handle returned by device_create() and freed by device_destroy(). It keeps the path because
// removal is asked for by device number alone.
struct zr_shim_device {
    std::string path;
    unsigned int devt;
};

namespace {

// Covers minors from baseminor up to baseminor + count - 1. fops is not owned and must outlive the
// registration.
struct Chrdev {
    unsigned int baseminor, count;
    const file_operations* fops;
};

// chrdevs is keyed by major alone, so one major holds one range of minors. Dynamic misc minors are
// handed out downwards from next_misc_minor.
struct Registry {
    std::mutex mu;
    std::map<unsigned int, Chrdev> chrdevs;           // by major
    std::map<unsigned int, zr_shim_device*> devices;  // by devt
    std::map<std::string, unsigned int> misc_minors;  // by name
    unsigned int next_misc_minor = 63;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// One open file: the module's file (or proc) operations on a struct file of its own.
class ShimFile : public zr::sim::SimFile {
  public:
    // Callers pass either file operations or proc operations and leave the other null; the methods
    // below pick their function by that.
    ShimFile(const file_operations* fops, const proc_ops* pops, unsigned int devt)
        : fops_(fops), pops_(pops) {
        inode_.i_rdev = devt;
    }

    // Returns the kernel-style code as it is, unlike the other calls; open_file() turns it into
    // errno. A missing open operation counts as success.
    int open(int flags) {
        file_.f_flags = static_cast<unsigned int>(flags);
        const int r = fops_ && fops_->open ? fops_->open(&inode_, &file_) : 0;
        zr_shim_check_unlocked("open");
        return r;
    }

    // A negative result becomes -1 with errno set; zero and positive results go back to the caller
    // unchanged apart from the narrowing to int.
    int ioctl(unsigned long request, void* arg) override {
        if (!fops_ || !fops_->unlocked_ioctl) return fail(-ENOTTY);
        long r = fops_->unlocked_ioctl(&file_, static_cast<unsigned int>(request),
                                       reinterpret_cast<unsigned long>(arg));
        zr_shim_check_unlocked("ioctl");
        return r < 0 ? fail(r) : static_cast<int>(r);
    }

    // Reserves an address range, describes it in a vma and lets the driver fill it, usually
    // through remap_pfn_range(). With 4 KiB pages, a length of 5000 reserves 8192 bytes.
    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
        if (!fops_ || !fops_->mmap) {
            errno = ENODEV;
            return MAP_FAILED;
        }
        const size_t len = PAGE_ALIGN(length);
        // The offset has to be page aligned because the driver sees it only as a page number.
        if (!len || (offset & (PAGE_SIZE - 1))) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        // The range is reserved without access; what the driver does not remap stays so.
        void* base =
            ::mmap(addr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | (flags & MAP_FIXED), -1, 0);
        if (base == MAP_FAILED) return MAP_FAILED;
        // Built on the stack for this one call, so a driver must not keep a pointer to it. With 4
        // KiB pages, an offset of 8192 arrives as vm_pgoff 2.
        vm_area_struct vma{};
        vma.vm_start = reinterpret_cast<unsigned long>(base);
        vma.vm_end = vma.vm_start + len;
        vma.vm_pgoff = static_cast<unsigned long>(offset) >> PAGE_SHIFT;
        // Stores the host's PROT_ bits as they are, which is the form remap_pfn_range() hands back
        // to mmap.
        vma.vm_page_prot.pgprot = static_cast<unsigned long>(prot);
        int r = fops_->mmap(&file_, &vma);
        zr_shim_check_unlocked("mmap");
        // Unmapping the whole range also removes pieces the driver had mapped before it failed, as
        // they lie inside it. errno is set last so that munmap cannot overwrite it.
        if (r < 0) {
            ::munmap(base, len);
            errno = -r;
            return MAP_FAILED;
        }
        return base;
    }

    ssize_t read(void* buf, size_t count) override {
        // Proc operations win when present; a proc entry without a read function fails with EINVAL
        // and does not fall back to file operations. write() chooses in the same way.
        auto fn = pops_ ? pops_->proc_read : fops_ ? fops_->read : nullptr;
        if (!fn) return fail(-EINVAL);
        // Passes the file's own position, which read and write share, so the operation decides how
        // far it moves.
        ssize_t r = fn(&file_, static_cast<char*>(buf), count, &file_.f_pos);
        zr_shim_check_unlocked("read");
        return r < 0 ? fail(r) : r;
    }

    ssize_t write(const void* buf, size_t count) override {
        auto fn = pops_ ? pops_->proc_write : fops_ ? fops_->write : nullptr;
        if (!fn) return fail(-EINVAL);
        ssize_t r = fn(&file_, static_cast<const char*>(buf), count, &file_.f_pos);
        zr_shim_check_unlocked("write");
        return r < 0 ? fail(r) : r;
    }

    // The result of the module's release is ignored, as a close cannot be refused. The lock check
    // runs even if there is no release operation.
    void release() override {
        if (fops_ && fops_->release) fops_->release(&inode_, &file_);
        zr_shim_check_unlocked("release");
    }

  private:
    // Expects a negative kernel code: fail(-ENOTTY) sets errno to ENOTTY and returns -1.
    static int fail(long err) {
        errno = static_cast<int>(-err);
        return -1;
    }

    // Neither table is copied or owned, so both must stay alive as long as a file is open on them.
    const file_operations* fops_;
    const proc_ops* pops_;
    // inode_ and file_ belong to this open alone, so private data a driver stores in the file is
    // not shared with other opens.
    inode inode_{};
    file file_{};
};

// Returns null with errno set if the module refuses the open. In that case release() is not called
// here, as the kernel does not release a file whose open failed.
std::shared_ptr<zr::sim::SimFile> open_file(std::shared_ptr<ShimFile> f, int flags) {
    int r = f->open(flags);
    if (r < 0) {
        errno = -r;
        return nullptr;
    }
    return f;
}

// Opens the character device behind devt as it is registered at the time of the open.
std::shared_ptr<zr::sim::SimFile> open_chrdev(unsigned int devt, int flags) {
    // The operations are looked up under the lock but used after it is dropped, so the module's
    // open may itself register or unregister devices.
    const file_operations* fops = nullptr;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        auto it = r.chrdevs.find(MAJOR(devt));
        // With baseminor 0 and count 4, minor 3 matches and minor 4 ends in ENXIO. The first
        // comparison keeps the subtraction from wrapping for minors below the base.
        if (it != r.chrdevs.end() && MINOR(devt) >= it->second.baseminor &&
            MINOR(devt) - it->second.baseminor < it->second.count)
            fops = it->second.fops;
    }
    if (!fops) {
        errno = ENXIO;
        return nullptr;
    }
    return open_file(std::make_shared<ShimFile>(fops, nullptr, devt), flags);
}

}  // namespace

extern "C" {

// Major 0 is refused here, not taken as a request for a free number. A major already in use is
// refused as well, even for a different range of minors.
int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
                      const char* name, const struct file_operations* fops) {
    (void)name;
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    if (major == 0 || r.chrdevs.count(major)) return -EBUSY;
    r.chrdevs[major] = Chrdev{baseminor, count, fops};
    return 0;
}

// Removes the whole major, whatever range is passed. Later opens fail with ENXIO, while files
// already open keep their pointer to the operations.
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count,
                         const char* name) {
    (void)baseminor, (void)count, (void)name;
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.mu);
    r.chrdevs.erase(major);
}

// The caller owns the result and gives it back through class_destroy(), which accepts null.
zr_shim_class* zr_shim_class_create(const char* name) {
    return new zr_shim_class{name};
}

void class_destroy(zr_shim_class* cls) {
    delete cls;
}

// Returns an ERR_PTR value on failure, not null, so callers have to test with IS_ERR. The
// formatted name is cut at 63 characters.
zr_shim_device* device_create(zr_shim_class* cls, zr_shim_device* parent, unsigned int devt,
                              void* drvdata, const char* fmt, ...) {
    (void)cls, (void)parent, (void)drvdata;
    char name[64];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(name, sizeof(name), fmt, ap);
    va_end(ap);
    auto* d = new zr_shim_device{std::string("/dev/") + name, devt};
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        // Tested and inserted under one lock, so of two racing callers with the same number only
        // one succeeds.
        if (r.devices.count(devt)) {
            delete d;
            return static_cast<zr_shim_device*>(ERR_PTR(-EEXIST));
        }
        r.devices[devt] = d;
    }
    // Called after the lock is released, so the device table and the registry are never locked
    // together here. The opener captures just the number, so a node whose character device is gone
    // fails at open.
    zr::sim::register_device(
        d->path, [devt](const std::string&, int flags) { return open_chrdev(devt, flags); });
    zr_shim_event("register", d->path.c_str());
    return d;
}

// An unknown number is ignored without an event. Taking the entry out under the lock makes this
// call the sole user of d, so a second call for the same number cannot free it again.
void device_destroy(zr_shim_class* cls, unsigned int devt) {
    (void)cls;
    zr_shim_device* d = nullptr;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        auto it = r.devices.find(devt);
        if (it == r.devices.end()) return;
        d = it->second;
        r.devices.erase(it);
    }
    zr::sim::unregister_device(d->path);
    zr_shim_event("unregister", d->path.c_str());
    // Comes last because both calls before it still read the path.
    delete d;
}

// Returns -EBUSY for a name already in use. Only names are compared, not fixed minors.
int misc_register(struct miscdevice* misc) {
    const std::string path = std::string("/dev/") + misc->name;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        if (r.misc_minors.count(misc->name)) return -EBUSY;
        // The chosen number is written back into the caller's structure, as the kernel does: the
        // first dynamic device gets 63, the next 62.
        if (misc->minor == MISC_DYNAMIC_MINOR) misc->minor = static_cast<int>(r.next_misc_minor--);
        r.misc_minors[misc->name] = static_cast<unsigned int>(misc->minor);
    }
    const file_operations* fops = misc->fops;
    // 10 is the Linux major for misc devices. Openers pass this number to the module in the inode.
    const unsigned int devt = MKDEV(10, misc->minor);
    // Captures the operations by pointer and not the misc structure, so opening does not read the
    // structure again.
    zr::sim::register_device(path, [fops, devt](const std::string&, int flags) {
        return open_file(std::make_shared<ShimFile>(fops, nullptr, devt), flags);
    });
    zr_shim_event("register", path.c_str());
    return 0;
}

// Finds the entry by name, so misc->name must be unchanged since registration. The minor is not
// handed out again.
void misc_deregister(struct miscdevice* misc) {
    {
        auto& r = registry();
        std::lock_guard<std::mutex> lk(r.mu);
        r.misc_minors.erase(misc->name);
    }
    zr::sim::unregister_device(std::string("/dev/") + misc->name);
    zr_shim_event("unregister", (std::string("/dev/") + misc->name).c_str());
}

struct proc_dir_entry* proc_create(const char* name, unsigned short mode,
                                   struct proc_dir_entry* parent, const struct proc_ops* ops) {
    (void)mode, (void)parent;
    const std::string path = std::string("/proc/") + name;
    // Proc entries have no table of their own in the registry, so the device table is asked
    // whether the path is taken.
    if (zr::sim::device_registered(path)) return nullptr;
    zr::sim::register_device(path, [ops](const std::string&, int flags) {
        return open_file(std::make_shared<ShimFile>(nullptr, ops, 0), flags);
    });
    zr_shim_event("register", path.c_str());
    // Only compared with null by callers.
    return reinterpret_cast<proc_dir_entry*>(const_cast<proc_ops*>(ops));
}

void remove_proc_entry(const char* name, struct proc_dir_entry* parent) {
    (void)parent;
    zr::sim::unregister_device(std::string("/proc/") + name);
    zr_shim_event("unregister", (std::string("/proc/") + name).c_str());
}

}  // extern "C"
