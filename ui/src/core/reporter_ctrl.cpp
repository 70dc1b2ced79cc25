/*
 * Reads the report driver's events on a thread of its own and turns their bits into signals.
 * threadMain() opens and grabs the device, then passes each complete record to handleEvent(),
 * which walks a fixed table from bit to signal. The connected handlers run on this thread, so a
 * slow one delays the next read. ReporterClose() may come from another thread, which is why stop
 * and fd are atomic; nothing here clears stop again.
 */
#include "core/reporter_ctrl.h"

#include <fcntl.h>
#include <linux/input.h>

#include <cerrno>

#include "board_contract.h"
#include "device.h"
#include "ui_log.h"

ReporterCtrl* reporterCtrl = nullptr;

namespace {
const char* const kReportDevice = zr::board_contract::kReportInput;
}

ReporterCtrl::ReporterCtrl() : MMSThread("MMSThread", 0, true) {}

int ReporterCtrl::ReporterOpen() {
    int f = dev_open(kReportDevice, O_RDWR | O_CLOEXEC);
    if (f < 0) {
        UI_LOG(name.c_str(), "could not open device: %s\n", kReportDevice);
        fd = -1;
        return 0;
    }
    // The grab makes this the one reader that gets the device's events; without it the open counts
    // as failed and the descriptor is closed.
    if (dev_ioctl(f, EVIOCGRAB, reinterpret_cast<void*>(1)) != 0) {
        UI_LOG(name.c_str(), "could not grab device: %s\n", kReportDevice);
        dev_close(f);
        fd = -1;
        return 0;
    }
    fd = f;
    return 1;
}

void ReporterCtrl::ReporterClose() {
    stop = 1;
    // The exchange hands the descriptor to a single caller, so a second close, such as the one at
    // the end of threadMain(), finds 0 and does nothing.
    int f = fd.exchange(0);
    if (f > 0) dev_close(f);
}

void ReporterCtrl::handleEvent(const ReportEvent& ev) {
    if (ev.type != EV_MSC || ev.code != MSC_RAW) return;
    const uint32_t bits = static_cast<uint32_t>(ev.value);
    struct Step {
        uint32_t bit;
        const char* log;
        void (*emit)(ReporterCtrl&);
    };
    // One event can carry several bits, and they are handled in table order: with both insert and
    // remove set, the remove handler runs last.
    static const Step steps[] = {
        {REPORT_NOCAPTURE, "REPORT_NOCAPTURE", nullptr},
        {REPORT_RCAMINSERT, "REPORT_RCAMINSERT", [](ReporterCtrl& r) { r.rearCamera(true); }},
        {REPORT_RCAMREMOVE, "REPORT_RCAMREMOVE", [](ReporterCtrl& r) { r.rearCamera(false); }},
        {REPORT_MMCREMOVE, nullptr, [](ReporterCtrl& r) { r.mmcRemoved(); }},
        {REPORT_GPSCONN, "REPORT_GPSCONN", [](ReporterCtrl& r) { r.gpsConnection(true); }},
        {REPORT_GPSDISCONN, "REPORT_GPSDISCONN", [](ReporterCtrl& r) { r.gpsConnection(false); }},
        {REPORT_UARTOE, "REPORT_UARTOE", [](ReporterCtrl& r) { r.uartOverrun(); }},
        {REPORT_NAVIINDET, "REPORT_NAVIINDET", [](ReporterCtrl& r) { r.naviDetect(true); }},
        {REPORT_NAVIOUTDET, "REPORT_NAVIOUTDET", [](ReporterCtrl& r) { r.naviDetect(false); }},
        {REPORT_GPSPOWERON, nullptr, [](ReporterCtrl& r) { r.gpsPower(true); }},
        {REPORT_GPSPOWEROFF, nullptr, [](ReporterCtrl& r) { r.gpsPower(false); }},
    };
    for (const Step& s : steps) {
        // Tested before each step, so a handler that calls ReporterClose() keeps the remaining
        // bits from being emitted.
        if (stop) return;
        if (!(bits & s.bit)) continue;
        if (s.log) UI_LOG(name.c_str(), "%s", s.log);
        if (s.emit) s.emit(*this);
    }
}

void ReporterCtrl::threadMain() {
    ReporterOpen();
    while (!stop) {
        ReportEvent ev{};
        ssize_t n = dev_read(fd, &ev, sizeof ev);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;
        // An error other than EINTR or a record of the wrong size ends the loop and closes the
        // device.
        if (n != static_cast<ssize_t>(sizeof ev)) break;
        handleEvent(ev);
    }
    ReporterClose();
}
