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

}  // namespace zr::board_contract
