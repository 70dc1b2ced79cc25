// The rear-camera module's UART link (/dev/ttyTCC3, 19200 baud): frames
// 0x66 command addrH addrL value checksum (sum of the first five bytes, modulo 256).
#pragma once

#include <array>
#include <cstdint>

std::array<uint8_t, 6> rcamFrame(uint8_t command, uint16_t address, uint8_t value);
// Opens and configures a port raw 8N1; the descriptor, or -1 after a log line.
int rcamSerialOpen(const char* path, int baud);
// All six bytes in one write, then 7 ms.
void rcamSendFrame(int fd, uint8_t command, uint16_t address, uint8_t value);
// One frame, a byte at a time, on a port opened for it (serialised with other writers).
void rcamSerialWrite(uint8_t command, uint16_t address, uint8_t value);
// Start-up commands 16 and 14 at boot.
void rcamBootInit();
// Stamps the module's power-up with the millisecond clock (never 0).
void rcamStampPowerUp();
// Waits until 3 s have passed since the stamp.
void rcam_UpdateWaiting();
// The 27-row start-up register table, then command 15.
void rcamWriteInitTable();
