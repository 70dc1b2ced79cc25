// Windows and widgets. Every call may come from any thread; drawing is synchronous: when a
// call returns, its pixels are in the framebuffer memory. No framework lock is held while a
// signal's slots run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "mmsfbsurface.h"
#include "mmsfbtypes.h"

class MMSWidget;
class MMSImageManager;
class MMSThemeManager;
class MMSTranslator;
struct MMSInputEvent;
namespace mmsgui {
struct Access;
struct WidgetPlan;
struct Image;
struct PopupCountdown;
}  // namespace mmsgui

enum MMSWindowKind { MMSWINDOW_MAIN, MMSWINDOW_POPUP, MMSWINDOW_CHILD };

class MMSWindow {
    // First: the public signal references below are bound to it.
    struct Signals;
    std::shared_ptr<Signals> signals;

  public:
    virtual ~MMSWindow();

    // First widget of that name in this window's own widget tree; null when none.
    MMSWidget* findWidget(const std::string& name);
    std::string getName();
    bool show();
    // goback is accepted and ignored; both forms return with the window hidden.
    bool hide(bool goback = false, bool wait = false);
    bool isShown();
    bool willHide();
    void waitUntilShown();
    void waitUntilHidden();
    void raiseToTop();
    // Puts the top-left corner at (x, y), screen coordinates.
    void moveTo(int x, int y, bool refresh = true);
    // "355px": the left edge stays; a text that does not parse changes nothing.
    void setWidth(const std::string& width);
    // Screen coordinates.
    MMSFBRectangle getGeometry();
    void setBgImage(const std::string& path);
    // The background image's path as the dialog or setBgImage gave it; "" when none.
    std::string getBgImage();
    void setBgColor(const MMSFBColor& color);
    void setModal(bool modal);
    void setFocusable(bool focusable);
    void refresh();
    MMSFBSurface* getSurface();
    MMSImageManager* getImageManager();
    // Marks the program's permanent base window.
    void setPersistent(bool persistent);

    // Slots returning true take the event; the first true ends the emission.
    sigc::signal<bool, MMSWindow*, MMSInputEvent*>& onBeforeHandleInput;
    sigc::signal<void, MMSWindow*>& onAfterShow;
    sigc::signal<void, MMSWindow*>& onHide;

  protected:
    MMSWindow(MMSWindowKind kind, const std::string& name);

  private:
    friend struct mmsgui::Access;
    friend class MMSFBSurface;

    MMSWindowKind kind;
    std::string name;
    uint64_t serial;
    MMSWindow* parent = nullptr;
    std::vector<MMSWindow*> children;  // bottom to top
    std::vector<MMSWidget*> widgets;   // drawing order
    MMSFBRectangle geom;               // relative to the parent window
    MMSFBColor bgcolor = {0, 0, 0, 0};
    std::string bgimagePath;
    std::shared_ptr<mmsgui::Image> bgimage;
    bool shown = false;
    std::atomic<bool> hiding{false};
    bool modal = false;
    bool focusable = true;
    bool persistent = false;
    bool dirty = true;
    std::vector<uint32_t> pixels;  // backing store, ARGB, geom.w x geom.h
    // Per row: 1 where the last paint left the backing store out (only the RGB565 copy holds
    // the row; it is painted again before it is read). Empty: none.
    std::vector<uint8_t> argbMissing;
    bool drawnInto = false;  // pixels were drawn straight into the backing store
    // The backing store in RGB565, converted when composed. Per row: 0 never converted, 1
    // opaque throughout, 2 maybe not; and the columns changed since (from, to).
    std::vector<uint16_t> rgb565;
    std::vector<uint8_t> rgb565Rows;
    std::vector<uint16_t> rgb565Changed;
    MMSFBSurface surface;
};

class MMSMainWindow : public MMSWindow {
  public:
    explicit MMSMainWindow(const std::string& name) : MMSWindow(MMSWINDOW_MAIN, name) {}
};

class MMSChildWindow : public MMSWindow {
  public:
    explicit MMSChildWindow(const std::string& name) : MMSWindow(MMSWINDOW_CHILD, name) {}
};

class MMSPopupWindow : public MMSWindow {
  public:
    explicit MMSPopupWindow(const std::string& name);
    ~MMSPopupWindow() override;
    // Hides the window that many seconds after it was shown; 0 = never.
    void setDisplayTime(unsigned int seconds);

  private:
    friend struct mmsgui::Access;
    std::shared_ptr<mmsgui::PopupCountdown> countdown;
};

class MMSWindowManager {
  public:
    // Key input goes to the active window; a modal active window also owns pointer input.
    void setActiveWindow(MMSWindow* window);
    MMSThemeManager* getThemeManager();
    MMSTranslator* getTranslator();
};

MMSWindowManager* mmsWindowManager();

class MMSWidget {
    struct Signals;
    std::shared_ptr<Signals> signals;

  public:
    virtual ~MMSWidget();

    std::string getName();
    // Screen coordinates.
    MMSFBRectangle getGeometry();
    MMSWindow* getRootWindow();
    bool isVisible();
    void setVisible(bool visible, bool refresh = true);
    bool isPressed();
    void setPressed(bool pressed, bool refresh = true);
    bool isSelected();
    void setSelected(bool selected, bool refresh = true);
    bool isFocused();
    void setFocus(bool focus, bool refresh = true);
    // "" clears an attribute.
    void setImage(const std::string& path, bool load = true, bool refresh = true);
    void setSelImage(const std::string& path, bool load = true, bool refresh = true);
    void setImage_p(const std::string& path, bool load = true, bool refresh = true);
    void setSelImage_p(const std::string& path, bool load = true, bool refresh = true);
    std::string getImage();
    std::string getSelImage();
    std::string getImage_p();
    std::string getSelImage_p();
    std::string getData();
    void setData(const std::string& data);
    int getId();
    void setId(int id);
    // First descendant with that name.
    MMSWidget* findChild(const std::string& name);

    sigc::signal<void, MMSWidget*>& onClick;

  protected:
    MMSWidget();

  private:
    friend struct mmsgui::Access;
    struct Attr {
        std::string path;
        std::shared_ptr<mmsgui::Image> image;
    };
    void setAttr(int which, const std::string& path, bool load, bool refresh);
    std::string getAttr(int which);
    void setFlag(bool MMSWidget::*flag, bool value, bool refresh);
    // `rgb565`: the window's RGB565 copy (same pitch) to draw into as well, or null.
    virtual void drawContent(uint32_t* pixels, uint16_t* rgb565, int pitch,
                             const MMSFBRectangle& rect, const MMSFBRectangle& clip);

  protected:
    std::string name;
    MMSWindow* window = nullptr;
    MMSWidget* parent = nullptr;
    std::vector<MMSWidget*> children;
    MMSFBRectangle rect = {0, 0, 0, 0};  // window coordinates
    MMSFBColor bgcolor = {0, 0, 0, 0};
    MMSFBColor selbgcolor = {0, 0, 0, 0};
    Attr attrs[4];
    std::string data;
    int id = 0;
    bool visible = true;
    bool pressed = false;
    bool selected = false;
    bool focused = false;
    bool clickable = false;
};

class MMSButtonWidget : public MMSWidget {};
class MMSImageWidget : public MMSWidget {};

enum MMSAlignment { MMSALIGNMENT_LEFT, MMSALIGNMENT_CENTER, MMSALIGNMENT_RIGHT };

class MMSLabelWidget : public MMSWidget {
  public:
    void setText(const std::string& text, bool refresh = true);
    // The text as set, never its translation.
    std::string getText();
    void setColor(const MMSFBColor& color, bool refresh = true);
    void setSelColor(const MMSFBColor& color, bool refresh = true);

  private:
    friend struct mmsgui::Access;
    void drawContent(uint32_t* pixels, uint16_t* rgb565, int pitch, const MMSFBRectangle& rect,
                     const MMSFBRectangle& clip) override;
    std::string text;
    MMSFBColor color = {255, 255, 255, 255};
    MMSFBColor selcolor = {255, 255, 255, 255};
    int fontSize = 0;  // 0: the configured default
    MMSAlignment alignment = MMSALIGNMENT_LEFT;
};

class MMSMenuWidget : public MMSWidget {
  public:
    ~MMSMenuWidget() override;
    void clear();
    // Appends a copy of the item template below the last item.
    MMSWidget* addItem();
    unsigned int getSize();
    MMSWidget* getItem(unsigned int index);

  private:
    friend struct mmsgui::Access;
    std::shared_ptr<const mmsgui::WidgetPlan> itemTemplate;  // items are the children
};
