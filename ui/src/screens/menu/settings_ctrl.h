// SettingsCtrl: the frame every settings screen is built on. A screen hands it a table of its
// buttons; the frame then does what all of them share: register the buttons, show the record's
// values on the value buttons, advance and redraw a value button on release, save (send the
// changed fields to the recorder in table order, write sysenv.cfg once, show the save popup),
// back, close on a time-out or mode change without saving, and release the dialog's images.
//
// Usage:
//
//     class MenuSensCtrl : public SettingsCtrl {
//       public:
//         MenuSensCtrl() : SettingsCtrl("MenuSensCtrl", "menu_sensitive.xml") {
//             setTable({
//                 {"save"},
//                 {"back"},
//                 {"motion", 6, &SysInfo::motion, "menu_sensitive/btn_setting_motion",
//                  MSG_UI_SET_MOTION_SENSITIVITY},
//                 {"touch", &calibration},  // opens a screen
//             });
//         }
//       protected:
//         void applyToHardware(const SysInfo& before) override;  // optional hooks below
//     };
//
// Table rows: widget name; state count N (a release advances 0..N-1 and wraps; 1 = a push
// button); the SysInfo field the index is (value buttons); the image base "folder/prefix" under
// the theme's image folder (the button draws "<base>_%02d_n.png" / "_p.png"); the recorder code
// sent with type 200 when the field changed on save (0: stored only); the value sent for an
// index (empty: the index); the screen a push button opens. "save" and "back" are the frame's
// own. A screen opened directly by the hub passes `fromHub` (its opening clears
// hubActionPending).
//
// Hooks, all optional: handleButton (a screen's own branch, before the frame's), valueChanged
// (right after a value button advanced: live effects), applyToHardware (after the sends, before
// the write), showSaveResult (the popup after the write), imageBase (a base that depends on
// state at draw time), beforePush/afterPush (opening), decorWidgets (other widgets whose
// images are released).
//
// Images are released exactly as held: every image attribute of the table's buttons and of the
// decor widgets is released once, and a redraw releases the attributes it replaces, so the
// image manager's references return to where they were before the screen opened.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/screen_ctrl.h"
#include "base/sysinfo.h"

struct SettingsButton {
    // A push button ("save", "back", or one a screen handles itself).
    SettingsButton(std::string name, int states = 1) : name(std::move(name)), states(states) {}
    // A value button.
    SettingsButton(std::string name, int states, int32_t SysInfo::*field, std::string images,
                   int code = 0, std::function<int(int)> value = nullptr)
        : name(std::move(name)),
          states(states),
          field(field),
          images(std::move(images)),
          code(code),
          value(std::move(value)) {}
    // A button that opens another screen.
    SettingsButton(std::string name, BaseCtrl* opens) : name(std::move(name)), opens(opens) {}

    std::string name;
    int states = 1;
    int32_t SysInfo::*field = nullptr;
    std::string images;
    int code = 0;
    std::function<int(int)> value;
    BaseCtrl* opens = nullptr;

    bool isValue() const { return field != nullptr; }
};

// The popup after a write of sysenv.cfg, waited for: "saved" for `seconds` when it was written,
// else the error popup (a failed write must not read as saved: the settings hold until the
// next start only). `who` names the screen in the log.
void showSaveOutcome(const std::string& who, bool written, int seconds = 1);

// Picture changes that keep the image manager's references as held: the new files are held
// before the ones they replace are released, so a file shown again is not decoded anew.
void setWidgetPictures(MMSWidget* w, const std::string& normal, const std::string& pressed);
void setWindowBackground(MMSWindow* w, const std::string& path);
// Releases, once each, what a widget's four image attributes or a window's background hold.
void releaseWidgetPictures(MMSWidget* w);
void releaseWindowBackground(MMSWindow* w);

class SettingsCtrl : public ScreenCtrl {
  public:
    enum SaveResult { UNCHANGED, SAVED, WRITE_FAILED };

    SettingsCtrl(const std::string& name, const std::string& dialogFile, bool fromHub = false,
                 int notices = NO_NOTICES);

    // Registers the table's buttons, then shows the record (getSysInfo). False without a window.
    bool init() override;
    // Record -> value buttons: each takes its field as index and draws it.
    void getSysInfo() override;
    // Save (see save()).
    void setSysInfo() override;
    // save / back / value button / opener / the screen's own branch, then the end of the action.
    void runHandleInput() override;
    void releaseImages() override;
    // Opening: load, init, push the window, clear hubActionPending (fromHub). A dialog that does
    // not load pushes nothing and leaves the screen closed. Closing: pop, unload, touch around.
    void show(bool open) override;
    bool loadingCurrentWindows() override;

    // Sends every changed field (table order), applies, writes the record once and shows the
    // result. Nothing changed: no send, no write, no popup.
    SaveResult save();
    SaveResult lastSaveResult() const { return lastSave; }
    const std::vector<SettingsButton>& table() const { return rows; }

  protected:
    void setTable(std::vector<SettingsButton> table);
    const SettingsButton* row(const std::string& name) const;

    // A screen's own branch for the released widget; true when it handled it (the frame then
    // does nothing more than end the action).
    virtual bool handleButton(const std::string&) { return false; }
    // After a value button advanced to `index` and was redrawn.
    virtual void valueChanged(const SettingsButton&, int) {}
    // After the sends of a save with changes, before the write; `before` is the record as it
    // was before this save.
    virtual void applyToHardware(const SysInfo&) {}
    // After the write: the save popup for 1 s when written, else the error popup.
    virtual void showSaveResult(bool written, const SysInfo& before);
    // "share/images/" or "share/silver_images/" + the row's base.
    virtual std::string imageBase(const SettingsButton& b);
    virtual void beforePush() {}
    virtual void afterPush() {}

    // The theme's image folder, with its slash.
    static std::string imageRoot();
    // Draws a value button at `index` and releases the images it held before.
    void drawValue(MMSWidget* w, const std::string& base, int index);
    // Redraws the row's button from its current index.
    void redraw(const SettingsButton& b);
    // Releases, once each, the image files a widget's four image attributes hold.
    void releaseWidgetImages(MMSWidget* w);
    // Closes the screen without saving (the back path).
    void closeScreen() { show(false); }

    // Widgets outside the table whose images the dialog loads (title, spacers).
    std::vector<std::string> decorWidgets{"title"};
    // Logged when an open screen is opened again.
    std::string alreadyOpenText = "Already Allocated";

  private:
    std::vector<SettingsButton> rows;
    bool fromHub;
    SaveResult lastSave = UNCHANGED;
};
