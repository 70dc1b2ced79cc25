/*
 * Carries sensor register writes through to picture brightness. RioFile keeps the front sensor's
 * registers in memory and publishes the whole table after each accepted write. The camera side
 * calls sensor_luma_offset, which reads a sensor's file through a short-lived cache and turns the
 * brightness register into an offset for apply_luma_offset. The text file is the only link between
 * the two sides, so format_sensor_regs and parse_sensor_regs must agree on its form.
 */
#include "sensor_regs.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "sim_common.h"
#include "sim_device.h"

namespace zr::sim {

namespace {

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    if (f) ss << f.rdbuf();
    return ss.str();
}

// Replaced whole, so a reader never meets half a table.
void replace_text(const std::string& path, const std::string& text) {
    // The temporary name is fixed, so writers of the same path must be serialised, as
    // RioFile::write does with its lock.
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "we");
    if (!f) return;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write, and
    // a failed flush counts as failure.
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

void append_line(const std::string& path, const std::string& line) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = write(fd, line.data(), line.size());  // one write: lines never interleave
    (void)n;
    close(fd);
}

// Offset on the line through (middle, 0) and (step away from it, ±24).
int offset_between(uint32_t v, uint32_t middle, uint32_t darkest, uint32_t brightest) {
    const long m = long(middle), x = long(v);
    long off;
    // Picks the line for the side v lies on, whichever way the register runs. Front (middle 106,
    // brightest 49, darkest 204): 78 gives -28 * 24 / -57 = 11, and 155 gives 49 * -24 / 98 = -12.
    // Rear 0 would give -337 and is held to -48.
    if ((x >= m) == (long(brightest) >= m))
        off = (x - m) * 24 / (long(brightest) - m);
    else
        off = (x - m) * -24 / (long(darkest) - m);
    return int(std::clamp(off, -48L, 48L));
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class RioFile : public SimFile {
  public:
    ssize_t write(const void* buf, size_t count) override {
        char line[64];
        if (count != 8) {
            snprintf(line, sizeof line, "refused a write of %zu bytes\n", count);
            append_line(run_path("rio.log"), line);
            errno = EINVAL;
            return -1;
        }
        const auto* b = static_cast<const uint8_t*>(buf);
        const uint32_t reg = le32(b), value = le32(b + 4);
        snprintf(line, sizeof line, "0x%04X = 0x%02X\n", unsigned(reg), unsigned(value));
        static std::mutex mu;
        // Shared by every open of the device and kept after a close. The lock also covers the log
        // and the published file, so both follow the order of the writes.
        static SensorRegs regs;  // the sensor's state: one sensor per board, in the UI's process
        std::lock_guard<std::mutex> lk(mu);
        append_line(run_path("rio.log"), line);
        regs[reg] = value;
        replace_text(sensor_regs_path(Sensor::Front), format_sensor_regs(regs));
        return 8;
    }
};

}  // namespace

std::string sensor_regs_path(Sensor s) {
    return run_path(s == Sensor::Front ? "front_sensor.regs" : "rear_sensor.regs");
}

std::string format_sensor_regs(const SensorRegs& regs) {
    std::string out;
    for (const auto& [reg, value] : regs) {
        char line[48];
        snprintf(line, sizeof line, "0x%04X 0x%02X\n", unsigned(reg), unsigned(value));
        out += line;
    }
    return out;
}

SensorRegs parse_sensor_regs(const std::string& text) {
    SensorRegs regs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        unsigned reg, value;
        // %x accepts the 0x prefix. Malformed lines are skipped, and the last line for a register
        // wins.
        if (sscanf(line.c_str(), "%x %x", &reg, &value) == 2) regs[reg] = value;
    }
    return regs;
}

int sensor_luma_offset(Sensor s, const SensorRegs& regs) {
    if (s == Sensor::Front) {
        auto it = regs.find(0x04BD);
        return it == regs.end() ? 0 : offset_between(it->second, 0x6A, 0xCC, 0x31);
    }
    auto it = regs.find(0x10);
    return it == regs.end() ? 0 : offset_between(it->second, 0xE1, 0xD1, 0xF1);
}

int sensor_luma_offset(Sensor s) {
    struct Cache {
        // Far enough in the past that the first call reads the file.
        long long read_ms = -1000000;
        int offset = 0;
    };
    static std::mutex mu;
    static Cache cache[2];
    const char* root = getenv("BOARD_ROOT");
    if (!root || !*root) return 0;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long now = ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
    std::lock_guard<std::mutex> lk(mu);
    Cache& c = cache[s == Sensor::Front ? 0 : 1];
    if (now - c.read_ms >= 200) {
        // Stamped whatever the read brings: a missing file gives offset 0 and is not tried again
        // for 200 ms.
        c.read_ms = now;
        c.offset = sensor_luma_offset(s, parse_sensor_regs(read_text(sensor_regs_path(s))));
    }
    return c.offset;
}

void apply_luma_offset(uint8_t* y, size_t count, int offset) {
    if (offset == 0) return;
    // The sum is taken as int and clamped before narrowing, so 250 + 24 gives 255 instead of
    // wrapping to 18.
    for (size_t i = 0; i < count; i++) y[i] = uint8_t(std::clamp(int(y[i]) + offset, 0, 255));
}

void register_rio_device() {
    register_device("/dev/rio", [](const std::string&, int) -> std::shared_ptr<SimFile> {
        return std::make_shared<RioFile>();
    });
}

}  // namespace zr::sim
