#include "report_input.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>

#include "board_path.h"
#include "sim_device.h"

namespace zr::sim {

namespace {

constexpr const char* kPath = "/dev/input/event1";

class ReportInputFile : public SimFile {
  public:
    explicit ReportInputFile(int fd) : fd_(fd) {}
    int ioctl(unsigned long request, void* arg) override {
        if (request != EVIOCGRAB) return SimFile::ioctl(request, arg);
        (void)arg;  // one reader per board: grabbing and releasing always succeed
        return 0;
    }
    ssize_t read(void* buf, size_t count) override { return ::read(fd_, buf, count); }
    void release() override { ::close(fd_); }

  private:
    int fd_;
};

}  // namespace

void register_report_input() {
    register_device(kPath, [](const std::string& path, int flags) -> std::shared_ptr<SimFile> {
        (void)flags;
        // Read-write keeps a writer on the FIFO, so reads wait for records instead of
        // returning end-of-file while boardd is between writes.
        int fd = ::open(board_path(path).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_shared<ReportInputFile>(fd);
    });
}

}  // namespace zr::sim
