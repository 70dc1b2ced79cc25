// The one way a module's environment is replaced. A module keeps what it takes from the rest of
// the system (other modules, the board, the clocks) in a table of function pointers, held by a
// zr::Seam with the module's defaults. The module's setter (record_set_deps, disk_set_hooks,
// event_set_env, system_set_ops, audio_rec_set_hooks, data_queue_set_env, motion_set_source,
// snapshot_set_env) is Seam::set: the members a table leaves
// null keep their defaults, and null restores all of them. A test that replaces a table for its
// lifetime holds a zr::ScopedSeam, which restores the defaults at its end.
#pragma once

#include <cstring>

namespace zr {

template <typename Table>
class Seam {
    using Slot = void (*)(void);
    static_assert(sizeof(Table) % sizeof(Slot) == 0, "a seam is a table of function pointers");

  public:
    explicit Seam(Table (*defaults)(void)) : defaults_(defaults), current_(defaults()) {}
    const Table& get() const { return current_; }
    void set(const Table* table) {
        current_ = defaults_();
        if (!table) return;
        // Member by member: every member is a function pointer of the same size.
        Slot in[sizeof(Table) / sizeof(Slot)], out[sizeof(Table) / sizeof(Slot)];
        std::memcpy(in, table, sizeof(Table));
        std::memcpy(out, &current_, sizeof(Table));
        for (size_t i = 0; i < sizeof(Table) / sizeof(Slot); i++)
            if (in[i]) out[i] = in[i];
        std::memcpy(&current_, out, sizeof(Table));
    }

  private:
    Table (*defaults_)(void);
    Table current_;
};

// Puts `table` in through the module's setter for the scope's lifetime, then the defaults back.
template <typename Table>
class ScopedSeam {
  public:
    ScopedSeam(void (*set)(const Table*), const Table& table) : set_(set) { set_(&table); }
    ~ScopedSeam() { set_(nullptr); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;

  private:
    void (*set_)(const Table*);
};

}  // namespace zr
