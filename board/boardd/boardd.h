// boardd: plays the board's peripherals for a board root, driven by a scenario.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "board_contract.h"
#include "scenario.h"
#include "scenario_clock.h"

namespace zr::board {

struct BoarddOptions {
    std::string root;
    Scenario scenario;
    double clock_factor = 1.0;
    int64_t end_ms = -1;   // scenario time to stop at; -1 runs until power-off or a signal
    time_t gps_epoch = 0;  // UTC of scenario time 0; 0 takes the host's clock at start
    uint32_t seed = 1;
    // Status frames go out byte by byte at 19200 baud's pace, so a reader meets a frame in
    // pieces as on the board's UART.
    bool micom_paced = false;
    // dashui runs the board: the actions only the UI peer understood (the manual key, the
    // lane-warning switch) become taps on dashui's screen or are refused with a message.
    bool dashui = false;
};

// Board-root paths of the peripherals.
namespace paths {
inline constexpr const char* kGps = zr::board_contract::kGpsPort;
inline constexpr const char* kMicom = "/dev/ttyTCC2";
inline constexpr const char* kRcam = "/dev/ttyTCC3";
inline constexpr const char* kTouch = "/dev/input/event0";
inline constexpr const char* kReport = "/dev/input/event1";
inline constexpr const char* kGsensorDir = "/sys/devices/virtual/input/input0";
inline constexpr const char* kRcamCheck = zr::board_contract::kRearCameraCheck;
inline constexpr const char* kGpsEnable = "/sys/devices/platform/keru-gpio/gpsenable";
inline constexpr const char* kGpsDetect = "/sys/devices/platform/report/gpsdec";
inline constexpr const char* kNaviDetect = "/sys/devices/platform/report/navidec";
inline constexpr const char* kRcamInReport = "/sys/devices/platform/report/r_in_enable";
inline constexpr const char* kRcamOutReport = "/sys/devices/platform/report/r_out_enable";
inline constexpr const char* kFrontDir = "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024";
inline constexpr const char* kFrontWrite = "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/write";
inline constexpr const char* kFrontPowerdown =
    "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/powerdown";
// The touch driver's switch: "d" while the panel is off.
inline constexpr const char* kTouchSwitch = "/proc/tcc_ts";
inline constexpr const char* kFrontTrigger =
    "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/trigger";
inline constexpr const char* kLog = "/run/boardd.log";
inline constexpr const char* kState = "/run/board.state";
// Seconds the board's wall clock runs ahead of the PC's (common/platform's sim clock reads it).
inline constexpr const char* kClockOffset = "/run/clock.offset";
inline constexpr const char* kClock = "/run/scenario.clock";
}  // namespace paths

class Boardd {
  public:
    explicit Boardd(BoarddOptions opts);
    ~Boardd();
    // Sets everything up; false (with the reason) when a peripheral cannot be made.
    bool start(std::string* error);
    // Runs until the end time, a power-off or reset command or `stop_flag`. Returns why it
    // ended: "end", "power-off", "reset" or "stopped".
    std::string run(const std::atomic<int>* stop_flag);
    // Does at once what falls due up to scenario time `now_ms`, as run() would, in place of
    // run(): for a caller that keeps the board's time itself.
    void step_to(int64_t now_ms);
    const ScenarioClock& clock() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zr::board
