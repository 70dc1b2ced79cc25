// The board's contract: paths of the nodes that the programs, the simulated board (boardd,
// board/mkroot) and the tests all name. board/mkroot makes the nodes of the NODE lines (the
// path of the constant under them, and the value a fresh simulated root gives it).
#pragma once

namespace zr::board_contract {

// The rear camera's i2c check node: "1" while the camera is in, "0" when out (boardd keeps it).
// NODE /sys/devices/platform/i2c-gpio.2/i2c-2/2-0044/check 0
inline constexpr const char* kRearCameraCheck =
    "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0044/check";
// The GPS receiver's UART (a pty made by boardd on the simulated board).
inline constexpr const char* kGpsPort = "/dev/ttyTCC1";
// The microcontroller's and the rear camera's UARTs (ptys made by boardd).
inline constexpr const char* kMicomPort = "/dev/ttyTCC2";
inline constexpr const char* kRearCameraPort = "/dev/ttyTCC3";
// The touch panel's and the report keys' input devices.
inline constexpr const char* kTouchInput = "/dev/input/event0";
inline constexpr const char* kReportInput = "/dev/input/event1";
// The G-sensor's sysfs folder (name, probing, enable, value...).
inline constexpr const char* kGsensorDir = "/sys/devices/virtual/input/input0";

// The rear camera's power switch: the check node reads the camera only while it is powered.
// NODE /sys/devices/platform/keru-gpio/rcamenable 0
inline constexpr const char* kRearCameraPower = "/sys/devices/platform/keru-gpio/rcamenable";
// The GPS receiver's power switch.
// NODE /sys/devices/platform/keru-gpio/gpsenable 1
inline constexpr const char* kGpsEnable = "/sys/devices/platform/keru-gpio/gpsenable";
// Detection and report switches: a GPS receiver and a navigation unit plugged in; the rear
// camera's plug-in and plug-out reports.
// NODE /sys/devices/platform/report/gpsdec 0
inline constexpr const char* kGpsDetect = "/sys/devices/platform/report/gpsdec";
// NODE /sys/devices/platform/report/navidec 0
inline constexpr const char* kNaviDetect = "/sys/devices/platform/report/navidec";
// NODE /sys/devices/platform/report/r_in_enable 0
inline constexpr const char* kRearInReport = "/sys/devices/platform/report/r_in_enable";
// NODE /sys/devices/platform/report/r_out_enable 0
inline constexpr const char* kRearOutReport = "/sys/devices/platform/report/r_out_enable";
// The rear sensor's register node: a FIFO (board/mkroot makes it; boardd reads every write).
inline constexpr const char* kRearSensorReg = "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0044/reg";
// The front sensor's folder and its write, trigger and power-down nodes.
inline constexpr const char* kFrontSensorDir = "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024";
// NODE /sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/write 0
inline constexpr const char* kFrontSensorWrite =
    "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/write";
// NODE /sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/trigger 0
inline constexpr const char* kFrontSensorTrigger =
    "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/trigger";
// NODE /sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/powerdown 0
inline constexpr const char* kFrontSensorPowerdown =
    "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0024/powerdown";
// The touch driver's switch: "d" while the panel is off, "i" when it is on again.
// NODE /proc/tcc_ts 1
inline constexpr const char* kTouchSwitch = "/proc/tcc_ts";

}  // namespace zr::board_contract
