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

// The rear camera's enable node (read once before its image settings go out) and its
// presence flag, cleared when the camera is unplugged.
// NODE /sys/devices/platform/i2c-gpio.2/i2c-2/2-0044/enable 0
inline constexpr const char* kRearCameraEnable =
    "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0044/enable";
// NODE /sys/devices/platform/i2c-gpio.2/i2c-2/2-0044/alive 0
inline constexpr const char* kRearCameraAlive =
    "/sys/devices/platform/i2c-gpio.2/i2c-2/2-0044/alive";

// The rear camera's power switch: the check node reads the camera only while it is powered.
// NODE /sys/devices/platform/keru-gpio/rcamenable 0
inline constexpr const char* kRearCameraPower = "/sys/devices/platform/keru-gpio/rcamenable";
// The GPS receiver's power switch.
// NODE /sys/devices/platform/keru-gpio/gpsenable 1
inline constexpr const char* kGpsEnable = "/sys/devices/platform/keru-gpio/gpsenable";
// The front LED's mode (350, 750, 1000 or 1500: the driver's blink modes; 0 off), the audio
// LED, the LCD's backlight (180 on, 0 off) and the microcontroller's watchdog switch.
// NODE /sys/devices/platform/keru-gpio/mode 0
inline constexpr const char* kLedMode = "/sys/devices/platform/keru-gpio/mode";
// The LED ring's segment (0..6), the status and the run LEDs (each 500 or 250, a blink
// mode; 1 on; 0 off), written with mode 500 or 250 by the UI's LED controller.
// NODE /sys/devices/platform/keru-gpio/ring 0
inline constexpr const char* kLedRing = "/sys/devices/platform/keru-gpio/ring";
// NODE /sys/devices/platform/keru-gpio/status 0
inline constexpr const char* kLedStatus = "/sys/devices/platform/keru-gpio/status";
// NODE /sys/devices/platform/keru-gpio/run 0
inline constexpr const char* kLedRun = "/sys/devices/platform/keru-gpio/run";
// NODE /sys/devices/platform/keru-gpio/ledaudio 0
inline constexpr const char* kAudioLed = "/sys/devices/platform/keru-gpio/ledaudio";
// NODE /sys/devices/platform/keru-gpio/backlight 1
inline constexpr const char* kBacklight = "/sys/devices/platform/keru-gpio/backlight";
// NODE /sys/devices/platform/keru-gpio/m3watchdog 0
inline constexpr const char* kMicomWatchdog = "/sys/devices/platform/keru-gpio/m3watchdog";
// The serializer's LED mode, written with the front LED's by the firmware updater.
// NODE /sys/devices/platform/tcc-i2c.2/i2c-2/2-0060/mode 0
inline constexpr const char* kSerializerLedMode =
    "/sys/devices/platform/tcc-i2c.2/i2c-2/2-0060/mode";
// The LCD driver's refresh node: 0 when the driver leaves the refresh to the display
// multiplexer's /dev/fbrefresh.
// NODE /sys/devices/platform/tccxxx-lcd/refresh 0
inline constexpr const char* kLcdRefresh = "/sys/devices/platform/tccxxx-lcd/refresh";

// Detection and report switches: a GPS receiver and a navigation unit plugged in; the rear
// camera's plug-in and plug-out reports.
// The GPS fix report: 1 while the receiver has a fix (the recorder writes it).
// NODE /sys/devices/platform/report/gps 0
inline constexpr const char* kGpsReport = "/sys/devices/platform/report/gps";
// NODE /sys/devices/platform/report/gpsdec 0
inline constexpr const char* kGpsDetect = "/sys/devices/platform/report/gpsdec";
// NODE /sys/devices/platform/report/navidec 0
inline constexpr const char* kNaviDetect = "/sys/devices/platform/report/navidec";
// NODE /sys/devices/platform/report/r_in_enable 0
inline constexpr const char* kRearInReport = "/sys/devices/platform/report/r_in_enable";
// NODE /sys/devices/platform/report/r_out_enable 0
inline constexpr const char* kRearOutReport = "/sys/devices/platform/report/r_out_enable";
// Clears the rear camera's pending plug-out report before the report is switched on.
// NODE /sys/devices/platform/report/clear 0
inline constexpr const char* kReportClear = "/sys/devices/platform/report/clear";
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
// The firmware updater's touch switch ("i" on, "d" off).
// NODE /proc/ak4184 0
inline constexpr const char* kUpdaterTouchSwitch = "/proc/ak4184";

}  // namespace zr::board_contract
