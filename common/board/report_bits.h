// The report driver's bits: what one report event of the board's report device says (the
// rear camera, the card, the GPS receiver, the UART). dashui's report reader decodes them;
// boardd's report driver sends them.
#pragma once

#include <cstdint>

namespace zr::report {

enum ReportBits : uint32_t {
    REPORT_NOCAPTURE = 0x001,
    REPORT_RCAMINSERT = 0x002,
    REPORT_RCAMREMOVE = 0x004,
    REPORT_MMCREMOVE = 0x010,
    REPORT_GPSCONN = 0x020,
    REPORT_GPSDISCONN = 0x040,
    REPORT_UARTOE = 0x080,
    REPORT_NAVIINDET = 0x100,
    REPORT_NAVIOUTDET = 0x200,
    REPORT_GPSPOWERON = 0x400,
    REPORT_GPSPOWEROFF = 0x800,
};

}  // namespace zr::report
