/*
 * Shows the display's image file in an SDL window and passes left clicks on to the touch panel.
 * open() must succeed before step() is called; a step first handles the waiting events and then
 * redraws. Both directions use fit_screen, so a click lands on the picture's pixel under the
 * pointer.
 */
#include "viewer.h"

#include <cstdio>
#include <cstring>

namespace zr::board::view {

Viewer::Viewer(std::string lcd, std::string touch)
    : lcd_(std::move(lcd)), touch_(std::move(touch)) {}

Viewer::~Viewer() {
    touch_.release();  // never leave the UI with a finger down
    // Torn down in reverse order of creation, with each part checked because open() can stop half
    // way.
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
}

bool Viewer::open(const std::string& title, std::string* error) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        *error = std::string("cannot start the video: ") + SDL_GetError();
        return false;
    }
    sdl_ = true;
    // Without a display SDL falls back to drivers that show nothing; only asked for are they
    // right (SDL_VIDEODRIVER, as the tests do).
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!SDL_GetHint(SDL_HINT_VIDEODRIVER) && driver &&
        (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"))) {
        *error = "no display to show the window on (DISPLAY or WAYLAND_DISPLAY)";
        return false;
    }
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               SCREEN_W, SCREEN_H, SDL_WINDOW_RESIZABLE);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    // A failed window skips the renderer, so this one check covers both.
    if (!renderer_) {
        *error = std::string("cannot open the window: ") + SDL_GetError();
        return false;
    }
    // SDL reads this hint when a texture is created, so it has to be set before show() makes the
    // first one.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    fprintf(stderr, "lcd_view: window on %s (%s)\n", SDL_GetCurrentVideoDriver(),
            info.name ? info.name : "?");
    return true;
}

bool Viewer::step() {
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (!handle(e)) return false;
    show();
    return true;
}

bool Viewer::handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            return e.window.event != SDL_WINDOWEVENT_CLOSE;
        case SDL_MOUSEBUTTONDOWN: {
            if (e.button.button != SDL_BUTTON_LEFT) break;
            int w = 0, h = 0, x, y;
            // Mouse positions are in window units, which can differ from the renderer's output
            // pixels used in show().
            SDL_GetWindowSize(window_, &w, &h);
            if (window_to_screen(fit_screen(w, h), e.button.x, e.button.y, &x, &y))
                touch_.press(x, y);
            break;
        }
        case SDL_MOUSEBUTTONUP:
            // Taken wherever the pointer is, even over the bars, so a drag off the screen still
            // lifts the finger.
            if (e.button.button == SDL_BUTTON_LEFT) touch_.release();
            break;
        default:
            break;
    }
    return true;
}

void Viewer::show() {
    // Until the display first draws, and should a read fail, the last image stays.
    if (zr::soc::read_lcd(lcd_, &panel_)) {
        panel_to_screen(panel_, &screen_);
        // The texture is made anew only when the size changes. An unusable image has width 0 and
        // leaves the old picture in place.
        if (screen_.width > 0 &&
            (!texture_ || tex_w_ != screen_.width || tex_h_ != screen_.height)) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ =
                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                  screen_.width, screen_.height);
            tex_w_ = screen_.width;
            tex_h_ = screen_.height;
            if (!texture_) fprintf(stderr, "lcd_view: no texture: %s\n", SDL_GetError());
        }
        if (texture_ && screen_.width > 0 &&
            SDL_UpdateTexture(texture_, nullptr, screen_.rgb.data(), screen_.width * 3) == 0) {
            // Counts successful uploads; the first one is reported.
            if (images_++ == 0)
                fprintf(stderr, "lcd_view: showing %s (%dx%d)\n", lcd_.c_str(), screen_.width,
                        screen_.height);
        }
    }
    // Clearing to black at each redraw also paints the bars around the picture.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    // A texture that has never been filled is not drawn.
    if (texture_ && images_ > 0) {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        const Fit f = fit_screen(w, h);
        const SDL_Rect dst{f.x, f.y, f.w, f.h};
        SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    }
    SDL_RenderPresent(renderer_);
}

}  // namespace zr::board::view
