/*
 * Keeps a serial conversation going with the power microcontroller and turns its answers into
 * shared state. The loop in run() asks for a status, receive() waits for bytes and feeds them to
 * the frame cutter, and parse() applies each good frame to the state words and then calls the
 * hooks. The value parse() returns sets the pace: 1 lets the loop sleep out the period, 0 sends it
 * straight back to reading. Writers on different threads share txMutex, where a poll gives way and
 * an urgent frame waits its turn.
 */
#include "core/micom_link.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "audio_play.h"
#include "base/sysinfo.h"
#include "board_contract.h"
#include "core/device_utils.h"
#include "core/power_ctrl.h"
#include "core/sys_ctrl.h"
#include "core/ui_state.h"
#include "uart.h"
#include "ui_env.h"
#include "ui_log.h"

std::atomic<MicomLink*> micomLink{nullptr};

namespace {
constexpr unsigned int kClockWrap = 1000000;  // the framework clock wraps here
constexpr size_t kReadMax = 64;
constexpr size_t kOverlayTextOffset = 4;  // after the speed word
constexpr size_t kOverlayTextMax = 16;

// The wrap is added before the subtraction so the unsigned value cannot go below zero: from 999900
// to 150 gives (150 + 1000000 - 999900) % 1000000 = 250 ms.
unsigned int elapsedMs(unsigned int since) {
    return (uiEnv().ms_stamp() + kClockWrap - since) % kClockWrap;
}

}  // namespace

MicomLink::MicomLink(std::string dev) : device(std::move(dev)) {
    hooks.jack = [](bool present) { m3JackCallback(present); };
    hooks.powerKey = [] { m3PowerKeyCallback(); };
    hooks.accSample = [](bool on) { powerCheckSample(on); };
}

int MicomLink::open() {
    int fd = uartOpenRaw(device, B19200, 1, &savedTermios);
    if (fd < 0) return -1;
    serialFd = fd;
    return fd;
}

// The caller holds txMutex. The pause also follows the last byte, so a poll at 30000 us holds the
// line for about 120 ms.
void MicomLink::writeFrame(const std::array<uint8_t, 4>& f, unsigned int pauseUs) {
    for (uint8_t b : f) {
        uiEnv().uart_write(serialFd, &b, 1);
        if (pauseUs >= 1000)
            uiEnv().sleep_ms(pauseUs / 1000);
        else
            uiEnv().sleep_us(pauseUs);
    }
}

void MicomLink::sendMicom(uint8_t command, uint8_t argument) {
    if (serialFd <= 0) return;
    std::unique_lock<std::mutex> lock(txMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    writeFrame(micomCommandFrame(command, argument), 30000);
}

// Takes the lock before muting, so the 50 ms of silence and the four bytes follow each other with
// no poll in between.
void MicomLink::sendUrgent(uint8_t command, const char* what) {
    auto f = micomCommandFrame(command);
    UI_LOG("SysCtrl", "%s TX :: [%02X] [%02X] [%02X] %02X]", what, f[0], f[1], f[2], f[3]);
    std::lock_guard<std::mutex> lock(txMutex);
    setSpeakerVolume(0);
    uiEnv().sleep_ms(50);
    writeFrame(f, 1);
}

void MicomLink::sendPowerOff() {
    sendUrgent(MICOM_CMD_POWEROFF, "POWEROFF");
}

void MicomLink::sendReset() {
    sendUrgent(MICOM_CMD_RESET, "RESET");
}

void MicomLink::sendTempPowerOff() {
    sendUrgent(MICOM_CMD_TEMP_POWEROFF, "TEMP POWEROFF");
}

// An unusable frame is logged and changes no state.
int MicomLink::parse(const uint8_t* f) {
    MicomStatus s = micomDecodeStatus(f);
    if (!s.checksumOk)
        UI_LOG("SysCtrl", "MICOM : CHECKSUM ERROR (%02X:%02X)", micomChecksum(f, 6), f[6]);
    if (!s.idOk) UI_LOG("SysCtrl", "MICOM : ID ERROR (%02X:%02X)", MICOM_FRAME_STATUS_ID, f[0]);
    if (s.bits == MICOM_STATUS_INVALID) UI_LOG("SysCtrl", "MICOM : STATUS_FF ERROR");
    if (!s.usable()) {
        UI_LOG("SysCtrl", "[0x%02X] [0x%02X] [0x%02X] [0x%02X] [0x%02X] [0x%02X] [0x%02X]", f[0],
               f[1], f[2], f[3], f[4], f[5], f[6]);
        return 0;
    }
    boardTemperature = s.temperature;
    if (s.voltage < 10.1 || s.voltage > 30.0) {
        // The last good shownVoltage stays in place: a reading of 9.8 V raises the flag but is not
        // displayed or used for the cut-off.
        voltageOutOfRange = 1;
    } else {
        voltageOutOfRange = 0;
        shownVoltage = voltShownFor(s.voltage);
    }
    if (overlay) {
        SysInfo* rec = getSysInfoRecord();
        char* text = overlay + kOverlayTextOffset;
        snprintf(text, kOverlayTextMax, "%2.1fV MIC %s", shownVoltage.load(),
                 rec && rec->micMute ? "OFF" : "ON");
        int32_t speed;
        memcpy(&speed, overlay, sizeof speed);
        recorderSpeed = speed;
    }
    bool acc = s.bits & MICOM_STATUS_ACC;
    bool downing = powerDownStarted && *powerDownStarted;
    // The debounce gets no samples in these phases, so it cannot begin another mode change.
    // accState follows the raw bit only once the recorder has gone.
    if (downing || liveStartPending) {
        if (recorderPid == 0) accState = acc ? 1 : 0;
    } else {
        hooks.accSample(acc);
    }
    bool jack = s.bits & MICOM_STATUS_JACK;
    hooks.jack(jack);
    if (!jack) {
        // Returning 0 skips the request at the end of the loop, so this branch must send its own.
        sendMicom(MICOM_CMD_STATUS);
        return 0;
    }
    if (s.bits & MICOM_STATUS_KEY) {
        // With the default hook this call does not come back: the shutdown ends in an endless loop
        // on this thread.
        hooks.powerKey();
        return 0;
    }
    return 1;
}

bool MicomLink::receive(int& result) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(serialFd, &set);
    // Linux counts the time-out down: a fresh one for every wait, or later waits only poll.
    struct timeval tv {};
    tv.tv_sec = selectTimeoutMs / 1000;
    tv.tv_usec = (selectTimeoutMs % 1000) * 1000;
    int n = select(serialFd + 1, &set, nullptr, nullptr, &tv);
    if (n < 0) {
        UI_LOG("SysCtrl", "SERIAL SELECT ERROR");
        return false;
    }
    if (n == 0) {
        timeoutCount++;
        UI_LOG("SysCtrl", "SERIAL TIMEOUT");
        return false;
    }
    uint8_t bytes[kReadMax];
    ssize_t got = read(serialFd, bytes, sizeof bytes);
    timeoutCount = 0;
    if (got < 0) {
        UI_LOG("SysCtrl", "M3 R-ERR");
        return false;
    }
    if (got == 0) {
        UI_LOG("SysCtrl", "M3 READ 0");
        return false;
    }
    if (!rx.append(bytes, static_cast<size_t>(got))) {
        UI_LOG("SysCtrl", "RX BUFFER IS FULL");
        return false;
    }
    result = 1;
    // One read may hold several frames or only part of one; the last complete frame decides the
    // result, and with none it stays 1.
    uint8_t frame[MICOM_STATUS_LEN];
    while (rx.next(frame)) result = parse(frame);
    return true;
}

void MicomLink::run(const std::atomic<uint8_t>& quit) {
    while (open() <= 0 && !quit) uiEnv().sleep_ms(500);
    sendMicom(MICOM_CMD_STATUS);
    unsigned int periodStart = uiEnv().ms_stamp();
    while (!quit) {
        if (failures() > 3 || timeoutCount > 10) {
            UI_LOG("SysCtrl", "SEND DUMMY DATA F:%d T:%d FD:%d", failures(), timeoutCount,
                   serialFd.load());
            {
                // The block releases the lock before sendMicom(), which tries the same
                // non-recursive mutex.
                std::lock_guard<std::mutex> lock(txMutex);
                const uint8_t dummy = 0xFF;
                uiEnv().uart_write(serialFd, &dummy, 1);
            }
            uiEnv().sleep_ms(30);
            sendMicom(MICOM_CMD_STATUS);
        }
        int result = 1;
        if (receive(result) && result == 0) continue;
        // If 120 ms have passed since the last request, the loop sleeps 880 ms of the 1000.
        unsigned int spent = elapsedMs(periodStart);
        if (spent < periodMs) uiEnv().sleep_ms(periodMs - spent);
        sendMicom(MICOM_CMD_STATUS);
        periodStart = uiEnv().ms_stamp();
    }
}

void micomLinkMain() {
    if (!sysCtrl) return;
    // Kept after the loop ends: the reboot path sends its reset frame from another thread.
    auto* link = new MicomLink(uiPath(zr::board_contract::kMicomPort));
    link->overlay = sysCtrl->overlayText;
    link->powerDownStarted = &sysCtrl->powerDownStarted;
    // Published after its fields are set, so other threads find them filled in, though the port
    // may still be closed.
    micomLink = link;
    link->run(sysCtrl->threadQuit);
}
