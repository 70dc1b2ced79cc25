// lcd_view's window: the simulated LCD shown live, turned to the screen the driver sees, with
// left clicks as touches.
#pragma once

#include <SDL.h>

#include <string>

#include "view_map.h"
#include "view_touch.h"

namespace zr::board::view {

class Viewer {
  public:
    // `lcd`: the panel image (run/lcd); `touch`: the touch panel's FIFO.
    Viewer(std::string lcd, std::string touch);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Initialises SDL's video and makes the window; false with `error` set.
    bool open(const std::string& title, std::string* error);
    // Handles the pending events, then shows the LCD's current image. False once the window
    // was closed or a quit was asked (SIGINT, SIGTERM).
    bool step();

    int images_shown() const { return images_; }
    SDL_Renderer* renderer() const { return renderer_; }

  private:
    bool handle(const SDL_Event& e);
    void show();

    std::string lcd_;
    ViewTouch touch_;
    bool sdl_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int tex_w_ = 0, tex_h_ = 0;
    zr::soc::Image panel_, screen_;
    int images_ = 0;
};

}  // namespace zr::board::view
