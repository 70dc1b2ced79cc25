// Input event records of the board's drivers.
//
// The report driver's device delivers the kernel's input event of the 32-bit board:
// 16 bytes (seconds, microseconds as 32-bit, type, code, 32-bit value), which is what its
// reader reads, also on this PC. The touch panel's FIFO carries this machine's native
// struct input_event (24 bytes on x86-64), which is what the GUI framework's input thread
// reads with sizeof(struct input_event).
#pragma once

#include <linux/input.h>

#include <cstdint>
#include <string>
#include <vector>

#include "report_bits.h"

namespace zr::board {

using namespace zr::report;  // the report bits

enum { REPORT_EVENT_SIZE = 16 };

// The host's wall clock in microseconds: the time the drivers stamp their records with.
int64_t wall_usec();

// One 16-byte record, little-endian as on the board.
std::string report_event32(int64_t usec, uint16_t type, uint16_t code, int32_t value);
// A report as the driver sends it: EV_MSC/MSC_RAW with the bits, then SYN_REPORT.
std::string report_bits_events(int64_t usec, uint32_t bits);

// Native records of one touch: position and BTN_TOUCH 1 then SYN_REPORT for the press,
// BTN_TOUCH 0 then SYN_REPORT for the release.
std::vector<input_event> touch_press_events(int64_t usec, int x, int y);
std::vector<input_event> touch_release_events(int64_t usec);

// Writes records to a FIFO as a driver does to its readers: only while a reader has it
// open (records written to nobody are dropped, as evdev drops them).
class EventFifo {
  public:
    explicit EventFifo(std::string path) : path_(std::move(path)) {}
    ~EventFifo();
    // True when the bytes went to a reader.
    bool write(const void* data, size_t n);

  private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace zr::board
