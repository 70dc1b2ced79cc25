/*
 * Builds the rear-camera module's six-byte frames and sends them over its serial port. Each public
 * sender opens the port, writes and closes it again, so no descriptor is kept between calls. The
 * module's power-up is stamped with the millisecond clock, and rcam_UpdateWaiting() measures from
 * that stamp, so the stamp has to be taken before the wait means anything.
 */
#include "core/rcam_link.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "board_contract.h"
#include "mms.h"
#include "uart.h"
#include "ui_env.h"
#include "ui_log.h"

namespace {

const char* const kPort = zr::board_contract::kRearCameraPort;
constexpr int kBaud = 19200;

MMSMutex rcamMutex(MMSMUTEX_ERRORCHECK);
std::atomic<unsigned int> rcamPowerStamp{0};

struct Row {
    uint16_t address;
    uint8_t value;
};
const Row kInitTable[27] = {
    {0x015D, 0x87}, {0x0280, 0x23}, {0x0282, 0x31}, {0x0284, 0x44}, {0x0286, 0x5F}, {0x0288, 0x6A},
    {0x028A, 0x73}, {0x028C, 0x7C}, {0x028E, 0x84}, {0x0290, 0x8C}, {0x0292, 0x93}, {0x0294, 0xA0},
    {0x0296, 0xAC}, {0x0298, 0xC2}, {0x029A, 0xD6}, {0x029E, 0xFF}, {0x0381, 0x48}, {0x0382, 0x14},
    {0x038A, 0x31}, {0x038B, 0x67}, {0x038E, 0x2E}, {0x0395, 0x23}, {0x04B0, 0x53}, {0x05A1, 0x31},
    {0x05A7, 0x0A}, {0x05A8, 0x23}, {0x05C1, 0x33}};

speed_t speedOf(int baud) {
    switch (baud) {
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            // A rate without a case goes through as a raw number, so a new rate needs its own B
            // constant above.
            return static_cast<speed_t>(baud);
    }
}

}  // namespace

std::array<uint8_t, 6> rcamFrame(uint8_t command, uint16_t address, uint8_t value) {
    std::array<uint8_t, 6> f = {0x66,  command, uint8_t(address >> 8), uint8_t(address & 0xFF),
                                value, 0};
    // Command 16 with address 2 and value 0 sums to 0x66 + 0x10 + 0x02 = 0x78, which becomes the
    // last byte; larger sums keep their low eight bits.
    unsigned sum = 0;
    for (int i = 0; i < 5; i++) sum += f[i];
    f[5] = uint8_t(sum & 0xFF);
    return f;
}

int rcamSerialOpen(const char* path, int baud) {
    // Names the step that went wrong, which picks the log line below; the caller sees -1 in each
    // case.
    UartStep failed = UartStep::Open;
    int fd = uartOpenRaw(uiPath(path), speedOf(baud), 0, nullptr, &failed);
    if (fd >= 0) return fd;
    if (failed == UartStep::Open)
        UI_LOG("RcamLink", "serialport_init: Unable to open port %s", path);
    else if (failed == UartStep::GetAttributes)
        UI_LOG("RcamLink", "serialport_init: Couldn't get term attributes");
    else
        UI_LOG("RcamLink", "init_serialport: Couldn't set term attributes");
    return -1;
}

void rcamSendFrame(int fd, uint8_t command, uint16_t address, uint8_t value) {
    auto f = rcamFrame(command, address, value);
    uiEnv().uart_write(fd, f.data(), f.size());
    uiEnv().sleep_ms(7);
}

void rcamSerialWrite(uint8_t command, uint16_t address, uint8_t value) {
    // Held from open to close, so two callers of this function cannot mix the bytes of their
    // frames. The boot and table writers do not take this lock.
    rcamMutex.lock();
    int fd = rcamSerialOpen(kPort, kBaud);
    if (fd > 0) {
        auto f = rcamFrame(command, address, value);
        for (uint8_t b : f) {
            uiEnv().uart_write(fd, &b, 1);
            uiEnv().sleep_us(1);
        }
        ::close(fd);
    }
    rcamMutex.unlock();
}

void rcamBootInit() {
    int fd = rcamSerialOpen(kPort, kBaud);
    if (fd <= 0) return;
    rcamSendFrame(fd, 16, 2, 0);
    rcamSendFrame(fd, 14, 2, 0);
    ::close(fd);
}

void rcamStampPowerUp() {
    unsigned int t = uiEnv().ms_stamp();
    // A stamp of 0 is avoided by waiting a millisecond and reading the clock again.
    if (t == 0) {
        uiEnv().sleep_ms(1);
        t = uiEnv().ms_stamp();
    }
    rcamPowerStamp = t;
}

void rcam_UpdateWaiting() {
    // The clock wraps every 1,000,000 ms: the difference is taken across the wrap.
    int elapsed = static_cast<int>(getMDiff(rcamPowerStamp, uiEnv().ms_stamp()));
    // 1200 ms after the stamp this sleeps 1800 ms; from 3000 ms on it returns without sleeping,
    // and the log line then shows zero or a negative SLEEP value.
    if (elapsed <= 2999) uiEnv().sleep_ms(static_cast<unsigned>(3000 - elapsed));
    UI_LOG("RcamLink", "DIFF TS : %d, SLEEP(%d)", elapsed, 3000 - elapsed);
}

void rcamWriteInitTable() {
    int fd = rcamSerialOpen(kPort, kBaud);
    if (fd <= 0) return;
    for (const Row& r : kInitTable) {
        rcamSendFrame(fd, 9, r.address, r.value);
        // Comes on top of the 7 ms in rcamSendFrame(), so a row takes at least 17 ms and the 27
        // rows about 460 ms, during which the caller is blocked.
        uiEnv().sleep_ms(10);
    }
    rcamSendFrame(fd, 15, 0, 0);
    ::close(fd);
}
