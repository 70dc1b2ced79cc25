// The link to the power microcontroller on its UART: the once-a-second status poll, the
// receiver that cuts status frames out of the byte stream, the decoded state words and the
// power-off and reset frames. What to do about ignition, supply and the power key is the
// power policy's business: the link hands those over through its hooks.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "micom_frame.h"

struct MicomLinkHooks {
    std::function<void(bool present)> jack;
    std::function<void()> powerKey;
    // One ignition sample for the debounce (the power checks).
    std::function<void(bool on)> accSample;
};

class MicomLink {
  public:
    explicit MicomLink(std::string device);
    // Opens and configures the UART (raw 19200 8N1, VMIN 1); the descriptor or -1.
    int open();
    int fd() const { return serialFd; }
    // The UART to open (before run).
    void setDevice(std::string dev) { device = std::move(dev); }

    // A command frame, a byte each 30 ms; dropped while another frame is being written.
    void sendMicom(uint8_t command, uint8_t argument = 0);
    // Power-off and reset: wait for the line, mute the speaker, then the whole frame.
    void sendPowerOff();
    void sendReset();
    // The over-temperature power-off, sent as the two above (the poll must not drop it).
    void sendTempPowerOff();

    // The poll loop, until `quit` is set (opens the UART first, retrying every 500 ms).
    void run(const std::atomic<uint8_t>& quit);
    // Checks and applies one 7-byte frame: 1 when the next poll may wait for the period, 0
    // when the loop should read again at once.
    int parse(const uint8_t* frame);

    MicomLinkHooks hooks;
    // Segment 1577 (speed word, then the 16-byte stamp text); null when not attached.
    char* overlay = nullptr;
    // Set while the power-down runs (the ignition then goes to accState directly).
    const std::atomic<uint8_t>* powerDownStarted = nullptr;
    unsigned int periodMs = 1000;
    unsigned int selectTimeoutMs = 5000;
    // Resync failures (F) and time-outs (T).
    int failures() const { return rx.failures(); }
    int timeouts() const { return timeoutCount; }

  private:
    void writeFrame(const std::array<uint8_t, 4>& f, unsigned int pauseUs);
    void sendUrgent(uint8_t command, const char* what);
    // Waits for input and takes what came; false after a time-out or an error.
    bool receive(int& result);

    std::string device;
    std::atomic<int> serialFd{-1};  // also read by the power-off and reset writers
    struct termios savedTermios {};
    std::mutex txMutex;
    MicomReceiver rx;
    int timeoutCount = 0;
};

extern std::atomic<MicomLink*> micomLink;

// SysCtrl's thread body: the link on /dev/ttyTCC2 until SysCtrl's threadQuit.
void micomLinkMain();
