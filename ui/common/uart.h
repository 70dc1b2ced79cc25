// Opening the board's UARTs (the microcontroller's, the rear camera's) for raw bytes.
#pragma once

#include <termios.h>

#include <string>

// Opens `path` (as given: a board path is the caller's) non-blocking and without becoming its
// controlling terminal, and sets it raw: 8 data bits, no parity, one stop bit, no flow control,
// no line editing, echo or translation, `speed` both ways, reads done after `minBytes` bytes
// and no timer; both queues flushed. `saved`, when given, receives the settings it had.
// Returns the descriptor, or -1 when it cannot be opened or set (errno tells why; `failed`,
// when given, which step it was).
enum class UartStep { Open, GetAttributes, SetAttributes };
int uartOpenRaw(const std::string& path, speed_t speed, int minBytes, termios* saved = nullptr,
                UartStep* failed = nullptr);
