#include "display/soc/mux_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "device.h"
#include "sim_common.h"
#include "sim_device.h"
#include "zr_mux_abi.h"
#include "zr_shim.h"

namespace zr::sim {
namespace {

constexpr const char* kModule = "zr_mux_drv.ko";

// One request of the fbrefresh channel and its answer. Each client sends from its own
// autobound address, so the host answers it alone; `id` pairs an answer with its request.
struct FbRequest {
    uint32_t id;
    uint32_t op;  // 1 write of `arg` bytes, 2 ioctl `arg`
    uint32_t arg;
};
struct FbAnswer {
    uint32_t id;
    int32_t result;  // what the module's call returned
    int32_t err;     // its errno when it failed
};

std::atomic<int> answer_timeout_ms{2000};

std::mutex load_mu;
bool loaded = false;

// The insmod line of the module in the board's command log; "" when it was never loaded.
std::string insmod_line_of_module() {
    std::ifstream log(run_path("commands.log"));
    std::string line, found;
    while (std::getline(log, line)) {
        std::istringstream in(line);
        std::string tool, path;
        if (!(in >> tool >> path) || tool != "insmod") continue;
        if (path.size() >= strlen(kModule) &&
            path.compare(path.size() - strlen(kModule), std::string::npos, kModule) == 0)
            found = line;
    }
    return found;
}

// Only whole int values of the module's own parameters are taken from the line.
void apply_params(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word >> word;
    while (in >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string v = word.substr(eq + 1);
        char* end = nullptr;
        errno = 0;
        const long n = strtol(v.c_str(), &end, 0);
        if (v.empty() || *end || errno || n < INT32_MIN || n > INT32_MAX) continue;
        zr::shim::set_param(word.substr(0, eq), static_cast<int>(n));
    }
}

// The host's end of the channel; never destroyed, so the exit handler can still reach it.
struct FbServer {
    int sock = -1;
    std::atomic<bool> stop{false};
    std::thread th;
};

pid_t loaded_in = 0;  // the process that runs the module (not a child forked from it)

FbServer& fb_server() {
    static FbServer* s = new FbServer;
    return *s;
}

FbAnswer answer(int fd, const FbRequest& q) {
    FbAnswer a{q.id, -1, 0};
    errno = 0;
    if (fd < 0) {
        errno = ENXIO;
    } else if (q.op == 1) {
        std::vector<char> junk(q.arg ? 1 : 0, 0);  // the module does not read the data
        a.result = static_cast<int32_t>(dev_write(fd, junk.data(), q.arg));
    } else if (q.op == 2) {
        a.result = dev_ioctl(fd, q.arg, nullptr);
    } else {
        errno = EINVAL;
    }
    if (a.result < 0) a.err = errno ? errno : EIO;
    return a;
}

void serve_fbrefresh(FbServer* srv) {
    const int fd = dev_open("/dev/fbrefresh", O_RDWR);
    while (!srv->stop.load()) {
        // The poll is bounded so that a stop is seen even if its wake-up was missed.
        pollfd p{srv->sock, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        FbRequest q;
        sockaddr_un from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = recvfrom(srv->sock, &q, sizeof q, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n != static_cast<ssize_t>(sizeof q)) continue;
        const FbAnswer a = answer(fd, q);
        // A client that is gone or not reading must not hold up the others.
        if (from_len > sizeof(sa_family_t))
            sendto(srv->sock, &a, sizeof a, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                   from_len);
    }
    if (fd >= 0) dev_close(fd);
}

void start_fbrefresh_server() {
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = fbrefresh_channel_path();
    if (path.size() >= sizeof a.sun_path) {
        ::close(s);
        return;
    }
    strcpy(a.sun_path, path.c_str());
    unlink(path.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return;
    }
    FbServer& srv = fb_server();
    srv.sock = s;
    srv.th = std::thread(serve_fbrefresh, &srv);
}

// The module runs on threads of this process: they must be stopped before exit destroys the
// objects they use (the board root, the drivers' state), or they run on into freed memory.
void unload_at_exit() {
    if (loaded_in != getpid()) return;  // a forked child has none of the threads
    FbServer& srv = fb_server();
    if (srv.th.joinable()) {
        srv.stop = true;
        shutdown(srv.sock, SHUT_RDWR);
        srv.th.join();
        ::close(srv.sock);
    }
    zr_shim_module_exit();
}

// /dev/zr_mux before the module is loaded: the first open loads it, and the file forwards to
// the module's own node.
class ForwardFile : public SimFile {
  public:
    explicit ForwardFile(int fd) : fd_(fd) {}
    int ioctl(unsigned long request, void* arg) override { return dev_ioctl(fd_, request, arg); }
    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
        return dev_mmap(addr, length, prot, flags, fd_, offset);
    }
    ssize_t read(void* buf, size_t count) override { return dev_read(fd_, buf, count); }
    ssize_t write(const void* buf, size_t count) override { return dev_write(fd_, buf, count); }
    void release() override { dev_close(fd_); }

  private:
    int fd_;
};

std::shared_ptr<SimFile> open_zr_mux(const std::string&, int flags) {
    const std::string line = insmod_line_of_module();
    if (line.empty() || !load_mux_module(line)) {
        errno = ENODEV;
        return nullptr;
    }
    const int fd = dev_open("/dev/zr_mux", flags);
    if (fd < 0) return nullptr;
    return std::make_shared<ForwardFile>(fd);
}

// /dev/fbrefresh of a process without the module: requests go to the process that has it,
// and return what the module's call returned there. Every wait is bounded: a host that is
// gone gives ENXIO, one that does not answer ETIMEDOUT.
class FbRefreshClient : public SimFile {
  public:
    ssize_t write(const void*, size_t count) override {
        return call(1, static_cast<uint32_t>(count));
    }
    int ioctl(unsigned long request, void*) override {
        return static_cast<int>(call(2, static_cast<uint32_t>(request)));
    }

  private:
    static ssize_t call(uint32_t op, uint32_t arg) {
        static std::atomic<uint32_t> next_id{0};
        const FbRequest q{++next_id, op, arg};
        int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        FbAnswer a{};
        const int e = exchange(s, q, a);
        ::close(s);
        if (e) {
            errno = e;
            return -1;
        }
        if (a.result < 0) errno = a.err;
        return a.result;
    }

    // 0 with the host's answer in `a`, else the errno of the failure.
    static int exchange(int s, const FbRequest& q, FbAnswer& a) {
        using clock = std::chrono::steady_clock;
        const auto until = clock::now() + std::chrono::milliseconds(answer_timeout_ms.load());
        // An abstract address of its own, for the answer.
        sockaddr_un self{};
        self.sun_family = AF_UNIX;
        if (bind(s, reinterpret_cast<sockaddr*>(&self), sizeof(sa_family_t)) != 0) return errno;
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        const std::string path = fbrefresh_channel_path();
        if (path.size() >= sizeof to.sun_path) return ENAMETOOLONG;
        strcpy(to.sun_path, path.c_str());
        // A full queue of the host waits for room, within the same bound.
        for (;;) {
            if (sendto(s, &q, sizeof q, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) == static_cast<ssize_t>(sizeof q))
                break;
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return ENXIO;  // nobody has the module loaded
            if (!wait_for(s, POLLOUT, until)) return ETIMEDOUT;
        }
        for (;;) {
            if (!wait_for(s, POLLIN, until)) return ETIMEDOUT;
            const ssize_t n = recv(s, &a, sizeof a, MSG_DONTWAIT);
            if (n == static_cast<ssize_t>(sizeof a) && a.id == q.id) return 0;
        }
    }

    // Whether `events` came on `s` before `until`.
    static bool wait_for(int s, short events, std::chrono::steady_clock::time_point until) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{s, events, 0};
            const int r = poll(&p, 1, static_cast<int>(left.count()) + 1);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
    }
};

// Frame buffers per channel in simulated physical memory, reused in turn: more than the
// module's ring and current frame can hold at once.
constexpr int kPoolFrames = 10;
constexpr size_t kFrameBytes = 1920 * 1088 * 3 / 2;

struct Pool {
    std::mutex mu;
    uint32_t base[ZR_MUX_CHANNELS] = {};
    int next[ZR_MUX_CHANNELS] = {};
};

Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

void copy_plane(uint8_t* dst, int w, int h, const uint8_t* src, int stride) {
    for (int y = 0; y < h; y++)
        memcpy(dst + static_cast<size_t>(y) * w, src + static_cast<size_t>(y) * stride, w);
}

}  // namespace

std::string fbrefresh_channel_path() {
    return run_path("fbrefresh.sock");
}

bool mux_module_running() {
    const std::string path = fbrefresh_channel_path();
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    if (path.size() >= sizeof to.sun_path) return false;
    strcpy(to.sun_path, path.c_str());
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    // A datagram connect is refused when no socket is bound there (a host that is gone).
    const bool up = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(s);
    return up;
}

void set_fbrefresh_answer_timeout(int ms) {
    answer_timeout_ms = ms;
}

bool load_mux_module(const std::string& insmod_line) {
    std::lock_guard<std::mutex> lk(load_mu);
    if (loaded) return true;
    apply_params(insmod_line);
    if (zr_shim_module_init() != 0) return false;
    loaded = true;
    loaded_in = getpid();
    start_fbrefresh_server();
    std::atexit(unload_at_exit);
    return true;
}

void register_mux_host() {
    register_device("/dev/zr_mux", open_zr_mux);
    register_device("/dev/fbrefresh", [](const std::string&, int) -> std::shared_ptr<SimFile> {
        if (!mux_module_running()) {
            errno = ENXIO;
            return nullptr;
        }
        return std::make_shared<FbRefreshClient>();
    });
}

void mux_hand_frame(zr_frame_hook_t hook, int ch, const Picture& pic) {
    if (!hook || ch < 0 || ch >= ZR_MUX_CHANNELS || pic.width < 2 || pic.height < 2 ||
        static_cast<size_t>(pic.width) * pic.height * 3 / 2 > kFrameBytes || !pic.y || !pic.u ||
        !pic.v)
        return;
    uint32_t y;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lk(p.mu);
        if (!p.base[ch]) p.base[ch] = zr::shim::phys_alloc(kPoolFrames * kFrameBytes);
        if (!p.base[ch]) return;
        y = p.base[ch] + static_cast<uint32_t>(p.next[ch] * kFrameBytes);
        p.next[ch] = (p.next[ch] + 1) % kPoolFrames;
    }
    const int w = pic.width & ~1, h = pic.height & ~1;
    const uint32_t wh = static_cast<uint32_t>(w * h);
    auto* dst = static_cast<uint8_t*>(zr::shim::phys_to_virt(y, wh * 3 / 2));
    if (!dst) return;
    copy_plane(dst, w, h, pic.y, pic.y_stride);
    copy_plane(dst + wh, w / 2, h / 2, pic.u, pic.c_stride);
    copy_plane(dst + wh + wh / 4, w / 2, h / 2, pic.v, pic.c_stride);
    zr_frame_desc d{};
    d.ch = static_cast<__u32>(ch);
    d.y = y;
    d.u = y + wh;
    d.v = y + wh + wh / 4;
    d.width = static_cast<__u32>(w);
    d.height = static_cast<__u32>(h);
    hook(&d);
    zr::shim::check_unlocked("frame hook");
}

}  // namespace zr::sim
