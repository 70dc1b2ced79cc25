// A serial port of the board: a pseudo-terminal whose slave is linked at the port's path
// (dev/ttyTCC1..3), with the line settings the port's reader expects already applied.
#pragma once

#include <termios.h>

#include <string>

namespace zr::board {

class BoardPty {
  public:
    BoardPty() = default;
    ~BoardPty();
    BoardPty(const BoardPty&) = delete;
    BoardPty& operator=(const BoardPty&) = delete;

    // Creates the pty, applies `settings` to its slave and links `link` to the slave.
    bool open(const std::string& link, const termios& settings, std::string* error);
    int master() const { return master_; }
    const std::string& slave_name() const { return slave_; }
    // Non-blocking write; bytes nobody reads are dropped once the pty's buffer is full.
    bool send(const void* data, size_t n);

  private:
    int master_ = -1;
    int keep_slave_ = -1;  // so the master never sees a hang-up between readers
    std::string slave_;
    std::string link_;
};

// Raw 8N1 at `baud` (the microcontroller and the rear-camera module).
termios raw_line(speed_t baud);
// The GPS receiver's line as its reader sets it: 9600, canonical input, CR to NL, no echo.
termios nmea_line();

}  // namespace zr::board
