/*
 * Runs the serial link to the microcontroller. threadMain opens the port, sends a status request,
 * waits for bytes and passes them to feed, where the receiver cuts out whole frames and
 * m3PackParsing checks each one before the callback sees it. A good frame with the jack bit clear
 * sends the power-off from inside that parsing. Whatever is sent goes through writeFrame, which
 * holds tx_ for the whole frame, so senders on other threads wait their turn.
 */
#include "screens/product/product_micom.h"

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "board_contract.h"
#include "board_path.h"
#include "ui_log.h"

namespace {

const char* const kName = "ProductCtrl";
constexpr int kResyncLimit = 3;
constexpr int kTimeoutLimit = 10;
constexpr int kAnswerWaitSeconds = 5;

}  // namespace

ProductMicom::~ProductMicom() {
    if (fd_ >= 0) close(fd_);
}

bool ProductMicom::open() {
    int fd =
        ::open(board_path(zr::board_contract::kMicomPort).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct termios tio;
    // Line settings apply to a terminal only; another kind of file at this path is used just as it
    // was opened.
    if (isatty(fd) && tcgetattr(fd, &tio) == 0) {
        tio.c_cflag = B19200 | CS8 | CREAD | CLOCAL;
        tio.c_iflag = 0;
        tio.c_oflag = 0;
        tio.c_lflag = 0;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, B19200);
        cfsetospeed(&tio, B19200);
        tcflush(fd, TCIOFLUSH);
        tcsetattr(fd, TCSANOW, &tio);
    }
    std::lock_guard<std::mutex> lock(tx_);  // the exit button writes from another thread
    fd_ = fd;
    return true;
}

// Sends one byte at a time with a pause after each, keeping the lock through the pauses: a 4-byte
// frame at 30 ms holds it for about 120 ms. A failed write drops the rest of the frame without
// telling the caller.
void ProductMicom::writeFrame(const uint8_t* bytes, size_t n, int gapUs) {
    std::lock_guard<std::mutex> lock(tx_);
    if (fd_ < 0) return;
    for (size_t i = 0; i < n; ++i) {
        if (write(fd_, bytes + i, 1) != 1) return;
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
}

void ProductMicom::sendMicom(uint8_t command, uint8_t argument) {
    auto frame = micomCommandFrame(command, argument);
    writeFrame(frame.data(), frame.size(), byteGapMs_ * 1000);
}

void ProductMicom::serial_m3poweroff() {
    auto f = micomCommandFrame(MICOM_CMD_POWEROFF);
    UI_LOG(kName, "POWEROFF TX :: [%02X] [%02X] [%02X] %02X]", f[0], f[1], f[2], f[3]);
    // A gap of 1 microsecond instead of byteGapMs_ gets the power-off out without the 30 ms steps
    // of a normal request.
    writeFrame(f.data(), f.size(), 1);
}

int ProductMicom::m3PackParsing(const uint8_t* b) {
    MicomStatus s = micomDecodeStatus(b);
    if (!s.usable()) {
        if (!s.checksumOk)
            UI_LOG_AS(kName, "m3PackParsing", "MICOM : CHECKSUM ERROR (%02X:%02X)",
                      micomChecksum(b, 6), b[6]);
        if (!s.idOk)
            UI_LOG_AS(kName, "m3PackParsing", "MICOM : ID ERROR (%02X:%02X)", MICOM_FRAME_STATUS_ID,
                      b[0]);
        if (s.bits == MICOM_STATUS_INVALID)
            UI_LOG_AS(kName, "m3PackParsing", "MICOM : STATUS_FF ERROR");
        UI_LOG_AS(kName, "m3PackParsing",
                  "[0x%02X] [0x%02X] [0x%02X] [0x%02X] [0x%02X] [0x%02X] [0x%02X]", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6]);
        return 0;
    }
    // This takes tx_, which is not recursive, so feed and m3PackParsing must not be called with
    // that lock held.
    if (!(s.bits & MICOM_STATUS_JACK)) serial_m3poweroff();
    micomSeen_.store(true);
    // The top bit is the ignition: 0xC0 >> 7 is 1 and 0x40 >> 7 is 0. Calling an empty
    // std::function would throw, hence the test.
    if (onStatus_) onStatus_(s.temperature, s.bits >> 7);
    return 1;
}

bool ProductMicom::feed(const uint8_t* bytes, size_t n) {
    bool lastGood = true;
    if (!receiver_.append(bytes, n)) {
        UI_LOG(kName, "RX BUFFER IS FULL");
        return true;
    }
    uint8_t frame[MICOM_STATUS_LEN];
    while (receiver_.next(frame)) lastGood = m3PackParsing(frame) == 1;
    return lastGood;
}

void ProductMicom::threadMain(const std::atomic<bool>& stop) {
    while (!stop.load() && !open()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    using clock = std::chrono::steady_clock;
    sendMicom(MICOM_CMD_STATUS);
    auto requested = clock::now();
    int timeouts = 0;
    while (!stop.load()) {
        // A wait that brings data resets `timeouts`, so passing 10 takes eleven unanswered waits,
        // about 55 s of silence.
        if (resyncs() > kResyncLimit || timeouts > kTimeoutLimit) {
            UI_LOG(kName, "SEND DUMMY DATA F:%d T:%d FD:%d", resyncs(), timeouts, fd_);
            const uint8_t dummy = 0xFF;
            writeFrame(&dummy, 1, byteGapMs_ * 1000);
            sendMicom(MICOM_CMD_STATUS);
        }
        // Up to 5 s for an answer, waited in 1 s slices so that `stop` is seen.
        int r = 0;
        for (int slice = 0; r == 0 && slice < kAnswerWaitSeconds && !stop.load(); ++slice) {
            // select overwrites both the set and, on Linux, the timeout, so each slice builds them
            // afresh.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd_, &set);
            struct timeval tv = {1, 0};
            r = select(fd_ + 1, &set, nullptr, nullptr, &tv);
        }
        if (stop.load()) break;
        bool pace = true;
        if (r < 0) {
            UI_LOG(kName, "SERIAL SELECT ERROR");
        } else if (r == 0) {
            ++timeouts;
            UI_LOG(kName, "SERIAL TIMEOUT");
        } else {
            uint8_t buf[64];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0) UI_LOG(kName, "M3 R-ERR");
            if (n == 0) UI_LOG(kName, "M3 READ 0");
            if (n > 0 && !feed(buf, (size_t)n)) pace = false;
            timeouts = 0;
        }
        // After a bad last frame the loop goes straight back to waiting, with neither the pause
        // nor a new request.
        if (!pace) continue;
        // The second runs from the last request, not from the answer: an answer after 200 ms
        // leaves 800 ms to wait, while after a 5 s timeout the moment has passed and the request
        // goes out at once.
        auto next = requested + std::chrono::milliseconds(1000);
        while (!stop.load() && clock::now() < next)
            std::this_thread::sleep_for(
                std::min<clock::duration>(next - clock::now(), std::chrono::milliseconds(50)));
        sendMicom(MICOM_CMD_STATUS);
        requested = clock::now();
    }
}
