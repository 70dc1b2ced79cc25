// GPS receiver: reads NMEA sentences from the receiver's UART on its own thread, keeps the fix
// state and speed in the settings record, hands the fix to the capture drivers for the frame
// headers, reports gaining and losing the fix to the board's report driver and sets the clock
// once per fix period from the GPS time and the selected time zone.
#pragma once

#include "board_contract.h"
#include "event/event_gps_nmea.h"
#include "hal/vorel/hal_capture.h"

#define GPS_DEVICE_PATH zr::board_contract::kGpsPort
#define GPS_REPORT_NODE zr::board_contract::kGpsReport

enum {
    GPS_CYCLE_MS = 1000,   // longest wait for the receiver in one cycle
    GPS_FIX_CYCLES = 6,    // consecutive cycles with a fix before it is declared
    GPS_LOST_CYCLES = 11,  // consecutive cycles without one before it is lost
    GPS_LINE_SIZE = 256,
    GPS_YEARS_AFTER_BUILD = 20,  // the latest year the clock is set to, after the build year
};

// Starts gps_thread. 0, or -1 when the thread cannot be created.
int create_gps_check_thread(void);
// Stops gps_thread: clears the run flag, joins it and closes the port.
void gps_stop_check_thread(void);
// The thread closes and reopens the port and clears the fix at its next cycle. Returns value.
int gps_request_reopen(int value);
// A copy of the thread's fix, taken now; valid until the calling thread's next call.
const gps_fix* gps_get_fix(void);
// Opens and sets up the receiver's port (a board path). The descriptor, or -1.
int gps_open(const char* path);
// Hangs up and closes the port, restoring the settings found at open.
void gps_close(void);
// Shortens the wait of one cycle (tests and scenarios); GPS_CYCLE_MS by default.
void gps_set_cycle_ms(int ms);
// Cycles the thread has finished since it started (each after its fix check): what tests
// wait for.
long gps_cycle_count(void);

// ---- Parts of the thread that need no port, shared with the tests.

// Fix state over cycles of the thread. A cycle ends with a time-out, a line read or neither.
struct gps_fix_counter {
    int no_fix;  // consecutive cycles without a fix (capped at GPS_LOST_CYCLES)
    int fix;     // consecutive cycles with a fix while not fixed
    bool fixed;
};
enum gps_cycle_kind { GPS_CYCLE_TIMEOUT, GPS_CYCLE_LINE, GPS_CYCLE_OTHER };
enum gps_transition { GPS_KEEP, GPS_GAINED, GPS_LOST };
gps_transition gps_fix_step(gps_fix_counter* c, gps_cycle_kind kind, int status);

// The block for the capture drivers from a fix record.
void gps_build_block(const gps_fix& fix, hal_gps_block* block);

// Whether the fix's time may set the clock: a complete date and time from the receiver, not
// before the year the firmware was built nor more than GPS_YEARS_AFTER_BUILD after it (a
// receiver past a week-number rollover reports dates late in the century).
bool gps_time_plausible(const gps_fix& fix);
int gps_build_year(void);

// The clock value for a fix in zone `tz_index` (local time as seconds since 1970); an index
// outside the table counts as UTC.
time_t gps_local_time(const gps_fix& fix, int tz_index);
