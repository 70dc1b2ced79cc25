#include "display/soc/mux_host.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

// One request of the fbrefresh channel.
struct FbRequest {
    uint32_t op;  // 1 write of `arg` bytes, 2 ioctl `arg`
    uint32_t arg;
};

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

void serve_fbrefresh(int sock) {
    const int fd = dev_open("/dev/fbrefresh", O_RDWR);
    std::vector<char> junk;
    for (;;) {
        FbRequest q;
        const ssize_t n = recv(sock, &q, sizeof q, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n != static_cast<ssize_t>(sizeof q) || fd < 0) continue;
        if (q.op == 1) {
            junk.assign(q.arg ? 1 : 0, 0);  // the module does not read the data
            dev_write(fd, junk.data(), q.arg);
        } else if (q.op == 2) {
            dev_ioctl(fd, q.arg, nullptr);
        }
    }
    if (fd >= 0) dev_close(fd);
    ::close(sock);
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
    std::thread(serve_fbrefresh, s).detach();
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

// /dev/fbrefresh of a process without the module: requests go to the process that has it.
class FbRefreshClient : public SimFile {
  public:
    ssize_t write(const void*, size_t count) override {
        if (!send(FbRequest{1, static_cast<uint32_t>(count)})) return -1;
        return static_cast<ssize_t>(count);
    }
    int ioctl(unsigned long request, void*) override {
        return send(FbRequest{2, static_cast<uint32_t>(request)}) ? 0 : -1;
    }

  private:
    static bool send(const FbRequest& q) {
        int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = fbrefresh_channel_path();
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        const bool ok = sendto(s, &q, sizeof q, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a),
                               sizeof a) == static_cast<ssize_t>(sizeof q);
        const int e = errno;
        ::close(s);
        if (!ok) errno = e == EAGAIN ? EAGAIN : ENXIO;  // nobody has the module loaded
        return ok;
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

bool load_mux_module(const std::string& insmod_line) {
    std::lock_guard<std::mutex> lk(load_mu);
    if (loaded) return true;
    apply_params(insmod_line);
    if (zr_shim_module_init() != 0) return false;
    loaded = true;
    start_fbrefresh_server();
    return true;
}

void register_mux_host() {
    register_device("/dev/zr_mux", open_zr_mux);
    register_device("/dev/fbrefresh", [](const std::string&, int) -> std::shared_ptr<SimFile> {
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
}

}  // namespace zr::sim
