/*
 * Simulates the JPEG encoder's registers, its clock switch and the mapping through which a program
 * reaches them. Register writes collect the tables and start a picture; the picture is coded at
 * once, but its result appears only after a set number of status reads. All windows, the clock
 * device and the test-side functions share one Codec under one mutex. The clock must be enabled
 * before a start, or the start is only counted.
 */
#include "jpeg/jpeg_codec.h"

#include "jpeg/jpeg_coder.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <mutex>

#include "jpu_abi.h"
#include "sim_device.h"

namespace zr::sim {
namespace {

// The one encoder of the process. mu guards everything else here, and the helpers that take a
// Codec& expect their caller to hold it.
struct Codec {
    std::mutex mu;
    JpegCodecBehaviour b;
    JpegCodecState s;
    uint32_t regs[JPU_REG_SIZE / 4] = {};
    int busy_left = 0;
    bool running = false;
    // Outcome of the current picture, known at the start but kept back until finish_picture.
    bool coded = false;
    std::vector<uint8_t> stream;
};

Codec& codec() {
    static Codec c;
    return c;
}

// Takes a byte offset and does not check it; callers pass a multiple of 4 below JPU_REG_SIZE.
uint32_t& reg(Codec& c, uint32_t off) {
    return c.regs[off / 4];
}

void start_picture(Codec& c) {
    c.s.starts++;
    // Copied before the clock is tested, so a start that does nothing still leaves its registers
    // on record.
    for (size_t i = 0; i < sizeof c.s.regs_at_start / 4; i++) c.s.regs_at_start[i] = c.regs[i];
    if (!c.s.clock_on) {
        c.s.starts_without_clock++;  // a block without its clock does nothing
        return;
    }
    c.running = true;
    c.busy_left = c.b.busy_reads;
    c.s.last_error.clear();
    // A requested error skips the coder altogether, so last_error then stays empty although the
    // picture fails.
    c.coded = !c.b.error &&
              jpeg_code_picture({c.regs, &c.s.huffman, c.s.quant}, &c.stream, &c.s.last_error);
    reg(c, JPU_PIC_STATUS) |= JPU_STATUS_BUSY;
}

// Ends the busy phase. A failed picture gets the error bit and leaves the write pointer alone; a
// good one of 1000 bytes puts it 1000 past the stream's start.
void finish_picture(Codec& c) {
    c.running = false;
    reg(c, JPU_PIC_STATUS) &= ~(JPU_STATUS_BUSY | JPU_STATUS_BUSY2);
    if (!c.coded) {
        reg(c, JPU_PIC_STATUS) |= JPU_STATUS_ERROR;
        return;
    }
    reg(c, JPU_BS_WR_PTR) = reg(c, JPU_BS_ENC_START) + static_cast<uint32_t>(c.stream.size());
}

// Every window works on the same Codec, so mappings made separately see the same registers.
// Offsets that are unaligned or out of range read as 0, and writes to them are dropped without
// being logged.
class Window : public RegisterWindow {
  public:
    ~Window() override {
        std::lock_guard<std::mutex> lk(codec().mu);
        codec().s.windows--;
    }

    uint32_t read32(size_t off) override {
        Codec& c = codec();
        std::lock_guard<std::mutex> lk(c.mu);
        if (off >= JPU_REG_SIZE || off % 4) return 0;
        // Polling the status is what moves the picture on. With busy_reads at 2 the first two
        // reads show busy and the third finishes it and returns the final status. With hang set
        // the busy bit stays until it is written away or the codec is reset.
        if (off == JPU_PIC_STATUS && c.running && !c.b.hang) {
            if (c.busy_left > 0)
                c.busy_left--;
            else
                finish_picture(c);
        }
        return reg(c, static_cast<uint32_t>(off));
    }

    void write32(size_t off, uint32_t v) override {
        Codec& c = codec();
        std::lock_guard<std::mutex> lk(c.mu);
        if (off >= JPU_REG_SIZE || off % 4) return;
        const uint32_t o = static_cast<uint32_t>(off);
        // Logged before it takes effect, so the log also holds writes whose value is not stored,
        // such as a start.
        c.s.writes.emplace_back(o, v);
        switch (o) {
            case JPU_PIC_START:
                if (v & 1) start_picture(c);
                return;
            case JPU_PIC_STATUS:  // write-one-to-clear; clearing the busy bits stops the picture
                reg(c, o) &= ~v;
                // A picture stopped this way never reaches finish_picture, so neither the error
                // bit nor the write pointer is set for it.
                if (v & (JPU_STATUS_BUSY | JPU_STATUS_BUSY2)) c.running = false;
                return;
            case JPU_HUFF_CTRL:
                // Writing 3 begins a new Huffman table load by dropping the old words. Data is
                // collected only while the control register still holds 3.
                if (v == 3) c.s.huffman.clear();
                break;
            case JPU_HUFF_DATA:
                if (reg(c, JPU_HUFF_CTRL) == 3) c.s.huffman.push_back(v);
                break;
            case JPU_QMAT_CTRL:
                // The low two bits must both be set and v / 64 picks the table: 3 is table 0, 67
                // table 1 and 131 table 2. Each such write empties that table, and the data writes
                // that follow fill it.
                if ((v & 3) == 3 && v / 64 < 3) c.s.quant[v / 64].clear();
                break;
            case JPU_QMAT_DATA: {
                const uint32_t ctl = reg(c, JPU_QMAT_CTRL);
                if ((ctl & 3) == 3 && ctl / 64 < 3) c.s.quant[ctl / 64].push_back(v);
                break;
            }
            default:
                break;
        }
        reg(c, o) = v;
    }
};

class MemFile : public SimFile {
  public:
    void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
        (void)addr;
        if (offset != static_cast<off_t>(JPU_REG_PHYS) || length != JPU_REG_SIZE ||
            !(flags & MAP_SHARED)) {
            errno = EINVAL;  // only the encoder's registers are modelled
            return MAP_FAILED;
        }
        // The anonymous mapping only supplies an address range for the window; the register values
        // live in Codec::regs. The addr hint is not used.
        void* p = ::mmap(nullptr, length, prot, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return p;
        register_window(p, length, std::make_shared<Window>());
        // Locked only after register_window returns: mu is not recursive, and a Window destroyed
        // during that call would take it too.
        std::lock_guard<std::mutex> lk(codec().mu);
        codec().s.windows++;
        return p;
    }
};

// Switching the clock off does not stop a picture already running; only start_picture looks at
// clock_on.
class ClockFile : public SimFile {
  public:
    int ioctl(unsigned long request, void* arg) override {
        (void)arg;
        Codec& c = codec();
        std::lock_guard<std::mutex> lk(c.mu);
        if (request == CLOCKCTRL_JPEG_ENABLE) {
            c.s.clock_on = true;
        } else if (request == CLOCKCTRL_JPEG_DISABLE) {
            c.s.clock_on = false;
        } else {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }
};

}  // namespace

void register_jpeg_codec(void) {
    register_device("/dev/mem", [](const std::string&, int flags) -> std::shared_ptr<SimFile> {
        // Both read and write access are required, since a caller has to write registers and poll
        // the status.
        if ((flags & O_ACCMODE) != O_RDWR) {
            errno = EACCES;
            return nullptr;
        }
        return std::make_shared<MemFile>();
    });
    register_device("/dev/clockctrl",
                    [](const std::string&, int) { return std::make_shared<ClockFile>(); });
}

void jpeg_codec_reset(const JpegCodecBehaviour& b) {
    Codec& c = codec();
    std::lock_guard<std::mutex> lk(c.mu);
    // The clock and the window count describe devices still in use, so they outlive the reset.
    // Clearing the count would let later unmappings take it below zero.
    const bool clock = c.s.clock_on;
    const int windows = c.s.windows;
    c.b = b;
    c.s = JpegCodecState();
    c.s.clock_on = clock;
    c.s.windows = windows;
    c.running = false;
    for (uint32_t& r : c.regs) r = 0;
}

// Returns a copy made under the lock, so the caller can examine it while the codec keeps running.
JpegCodecState jpeg_codec_state(void) {
    Codec& c = codec();
    std::lock_guard<std::mutex> lk(c.mu);
    return c.s;
}

}  // namespace zr::sim
