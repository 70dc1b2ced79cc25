// The cameras' sensor registers as the simulated board keeps them: the front sensor's, written
// through /dev/rio in the UI's process, and the rear sensor's, written to its i2c node and
// read by boardd. Each is published as "0xREG 0xVALUE" lines (run/front_sensor.regs,
// run/rear_sensor.regs), and the cameras' pictures follow the brightness register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zr::sim {

enum class Sensor { Front, Rear };

using SensorRegs = std::map<uint32_t, uint32_t>;

// The board-root file of a sensor's registers.
std::string sensor_regs_path(Sensor s);
std::string format_sensor_regs(const SensorRegs& regs);
SensorRegs parse_sensor_regs(const std::string& text);

// Luma added to the picture for the sensor's brightness register (0 while never written):
// the front's 0x04BD and the rear's 0x10 at their middle setting give 0, the darkest and the
// brightest settings -24 and +24, values between them and beyond lie on those lines (at most
// 48 either way).
int sensor_luma_offset(Sensor s, const SensorRegs& regs);
// The same for the running board, re-read at most every 200 ms; 0 outside a board root.
int sensor_luma_offset(Sensor s);
// Adds `offset` to every luma byte, held to 0..255.
void apply_luma_offset(uint8_t* y, size_t count, int offset);

// Registers the front sensor's register device /dev/rio: 8-byte records {u32 register, u32
// value}, little-endian, each logged in run/rio.log ("0x0374 = 0x28") and kept.
void register_rio_device();

}  // namespace zr::sim
