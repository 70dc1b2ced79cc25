// The viewer's finger on the simulated touch panel: the records of boardd's scenario taps, on
// the same FIFO. Held as long as the mouse button is.
#pragma once

#include <string>

#include "input_events.h"

namespace zr::board::view {

class ViewTouch {
  public:
    explicit ViewTouch(std::string fifo) : fifo_(std::move(fifo)) {}
    ~ViewTouch() { release(); }
    ViewTouch(const ViewTouch&) = delete;
    ViewTouch& operator=(const ViewTouch&) = delete;

    // Never block: with nobody reading the panel the records are dropped (and logged).
    // True when a reader got them.
    bool press(int x, int y);
    bool release();  // false also when not pressed
    bool pressed() const { return down_; }

  private:
    EventFifo fifo_;
    bool down_ = false;
};

}  // namespace zr::board::view
