// printk: the kernel log, kept in memory for tests and optionally echoed to stderr.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "zr_shim.h"
#include "zr_shim_kernel.h"

namespace {

// Keeps two in-memory records for tests: the kernel log text written by printk(), and a list of
// lifecycle events written by zr_shim_event(). Each has its own mutex, and the readers return
// copies, so callers can inspect them while module threads go on writing. The log is bounded by
// the size below; events are kept until they are cleared.
constexpr size_t kLogCap = 1 << 20;

struct Log {
    std::mutex mu;
    std::string text;
    // The environment is read once, when the log is first used; set_log_echo() overrides it
    // afterwards.
    bool echo = getenv("ZR_MUX_LOG") != nullptr;
};

// Never destroyed: module threads may still log while the process exits.
Log& log() {
    static Log* l = new Log;
    return *l;
}

struct Events {
    std::mutex mu;
    std::vector<std::string> list;
};

Events& events() {
    static auto* e = new Events;
    return *e;
}

}  // namespace

// Stores "what name", for example "register /dev/zr_mux", in the order of the calls, so tests can
// check setup and teardown order.
extern "C" void zr_shim_event(const char* what, const char* name) {
    auto& e = events();
    std::lock_guard<std::mutex> lk(e.mu);
    e.list.push_back(std::string(what) + " " + name);
}

// Returns the formatted length as vsnprintf counts it: level prefix included, and before the cut
// to 1023 characters.
extern "C" int printk(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    if (n < 0) return n;
    const char* msg = buf;
    // A log level is a marker byte followed by one level character, and both are dropped. The test
    // of msg[1] keeps a lone marker from moving the pointer past the terminator.
    if (msg[0] == KERN_SOH[0] && msg[1]) msg += 2;
    auto& l = log();
    std::lock_guard<std::mutex> lk(l.mu);
    // Discards the older half once the text passes 1048576 characters, so recent messages survive
    // and the erase stays rare. The cut may fall in the middle of a line.
    if (l.text.size() > kLogCap) l.text.erase(0, l.text.size() / 2);
    l.text += msg;
    // Written under the lock, so the echo has the same order as the stored text.
    if (l.echo) fputs(msg, stderr);
    return n;
}

namespace zr::shim {

std::string log_text() {
    auto& l = log();
    std::lock_guard<std::mutex> lk(l.mu);
    return l.text;
}

void clear_log() {
    auto& l = log();
    std::lock_guard<std::mutex> lk(l.mu);
    l.text.clear();
}

size_t log_count(const std::string& needle) {
    std::string t = log_text();
    size_t n = 0;
    // Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t p = t.find(needle); p != std::string::npos; p = t.find(needle, p + 1)) n++;
    return n;
}

std::vector<std::string> lifecycle_events() {
    auto& e = events();
    std::lock_guard<std::mutex> lk(e.mu);
    return e.list;
}

void clear_lifecycle_events() {
    auto& e = events();
    std::lock_guard<std::mutex> lk(e.mu);
    e.list.clear();
}

void set_log_echo(bool on) {
    auto& l = log();
    std::lock_guard<std::mutex> lk(l.mu);
    l.echo = on;
}

}  // namespace zr::shim
