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
inline constexpr const char* kMicom = zr::board_contract::kMicomPort;
inline constexpr const char* kRcam = zr::board_contract::kRearCameraPort;
inline constexpr const char* kTouch = zr::board_contract::kTouchInput;
inline constexpr const char* kReport = zr::board_contract::kReportInput;
inline constexpr const char* kGsensorDir = zr::board_contract::kGsensorDir;
inline constexpr const char* kRcamCheck = zr::board_contract::kRearCameraCheck;
inline constexpr const char* kRcamReg = zr::board_contract::kRearSensorReg;
// The rear sensor's registers as written ("0xREG 0xVALUE" lines; the cameras read them).
inline constexpr const char* kRearSensorRegs = "/run/rear_sensor.regs";
inline constexpr const char* kRcamPower = zr::board_contract::kRearCameraPower;
inline constexpr const char* kGpsEnable = zr::board_contract::kGpsEnable;
inline constexpr const char* kGpsDetect = zr::board_contract::kGpsDetect;
inline constexpr const char* kNaviDetect = zr::board_contract::kNaviDetect;
inline constexpr const char* kRcamInReport = zr::board_contract::kRearInReport;
inline constexpr const char* kRcamOutReport = zr::board_contract::kRearOutReport;
inline constexpr const char* kFrontDir = zr::board_contract::kFrontSensorDir;
inline constexpr const char* kFrontWrite = zr::board_contract::kFrontSensorWrite;
inline constexpr const char* kFrontPowerdown = zr::board_contract::kFrontSensorPowerdown;
inline constexpr const char* kTouchSwitch = zr::board_contract::kTouchSwitch;
inline constexpr const char* kFrontTrigger = zr::board_contract::kFrontSensorTrigger;
inline constexpr const char* kLog = "/run/boardd.log";
inline constexpr const char* kState = "/run/board.state";
// Seconds the board's wall clock runs ahead of the PC's (common/platform's sim clock reads it).
inline constexpr const char* kClockOffset = "/run/clock.offset";
inline constexpr const char* kClock = "/run/scenario.clock";
// Real seconds the scenario's lines have moved by waiting for the UI's screen (board/run's
// end moves with them).
inline constexpr const char* kWaited = "/run/scenario.waited";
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
