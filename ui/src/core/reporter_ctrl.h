// The hardware report reader: a thread that grabs the report driver's input device, decodes
// the report bits of each event and emits one signal per kind of report.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <sigc++/sigc++.h>

#include "mms.h"
#include "report_bits.h"

using namespace zr::report;  // the report bits

// The report driver's event: the kernel's input event of a 32-bit system, 16 bytes.
struct ReportEvent {
    int32_t sec;
    int32_t usec;
    uint16_t type;  // 4 (EV_MSC) for reports
    uint16_t code;  // 3 (MSC_RAW) for reports
    int32_t value;  // report bits
};
static_assert(sizeof(ReportEvent) == 16, "the driver's record is 16 bytes");

class ReporterCtrl : public MMSThread {
  public:
    ReporterCtrl();
    // 1 when the device is open and grabbed, else 0 (fd -1).
    int ReporterOpen();
    // Ends the loop after its current read; closes the device.
    void ReporterClose();
    // Handles one event as the loop does: reports' bits in their fixed order, while not
    // stopped; other events are ignored.
    void handleEvent(const ReportEvent& ev);

    sigc::signal<void> mmcRemoved;
    sigc::signal<void> parkReport;  // the driver sends no such report
    sigc::signal<void, bool> gpsConnection;
    sigc::signal<void> uartOverrun;
    sigc::signal<void, bool> rearCamera;
    sigc::signal<void, bool> naviDetect;
    sigc::signal<void, bool> gpsPower;

  protected:
    void threadMain() override;

  private:
    std::string name = "ReporterCtrl";
    std::atomic<int> stop{0};
    std::atomic<int> fd{0};
};

extern ReporterCtrl* reporterCtrl;
