/*
 * Gives each named popup its layout file and picks the shared mechanism that shows it: a plain
 * message, a yes/no question, a countdown, the format notice or the language choice. Popups with
 * variable content pass a function that fills in the widgets of the loaded window. The result of
 * the shared call goes back to the caller unchanged, except where a popup has a side effect, which
 * takes place only after it was really shown.
 */
#include "core/popup_ctrl.h"

#include "core/device_utils.h"

// Set by the constructor, so the instance built last is the one other code reaches; it stays null
// until then, and callers test for that.
PopupCtrl* popupCtrl = nullptr;

PopupCtrl::PopupCtrl(MMSDialogManager* dm, MMSWindow* parent) : PopupLayer(dm, parent, lcdRefresh) {
    popupCtrl = this;
}

// Both macros turn the operation's name into the string handed to the layer and pick up `seconds`
// from the surrounding method. They work only where a parameter of that name exists.
#define ZR_MESSAGE(op, file, wait) showMessage(#op, file, seconds, wait)
#define ZR_QUESTION(op, file) showYesNo(#op, file, seconds)

// The duration is accepted but ignored, since the format notice takes no time argument.
int PopupCtrl::popup_start_format(int) {
    return showFormatNotice("popup_start_format", "popup_start_format.xml");
}
// With `wait` true the call returns only once the popup has closed; with false the caller goes on
// while it is still up.
int PopupCtrl::popup_save_reboot(int seconds, bool wait) {
    return ZR_MESSAGE(popup_save_reboot, "popup_save_reboot.xml", wait);
}
int PopupCtrl::popup_mmc_data(int seconds) {
    return ZR_QUESTION(popup_mmc_data, "popup_mmc_data.xml");
}
int PopupCtrl::popup_mmc_ratio(int seconds) {
    return ZR_QUESTION(popup_mmc_ratio, "popup_mmc_ratio.xml");
}
int PopupCtrl::popup_factory_reset(int seconds) {
    return ZR_QUESTION(popup_factory_reset, "popup_factory_reset.xml");
}
int PopupCtrl::popup_c1_booting(int seconds) {
    return ZR_MESSAGE(popup_c1_booting, "popup_c1_booting.xml", false);
}
int PopupCtrl::popup_set_factory(int seconds) {
    return ZR_MESSAGE(popup_set_factory, "popup_set_factory.xml", false);
}
int PopupCtrl::popup_in_mmc(int seconds) {
    return ZR_MESSAGE(popup_in_mmc, "popup_in_mmc.xml", false);
}
int PopupCtrl::popup_set_ldws(int seconds) {
    return ZR_MESSAGE(popup_set_ldws, "popup_set_ldws.xml", false);
}
int PopupCtrl::popup_stop_drive(int seconds) {
    return ZR_MESSAGE(popup_stop_drive, "popup_stop_drive.xml", false);
}
int PopupCtrl::popup_start_drive(int seconds) {
    return ZR_MESSAGE(popup_start_drive, "popup_start_drive.xml", false);
}
int PopupCtrl::popup_booting(int seconds) {
    return ZR_MESSAGE(popup_booting, "popup_booting.xml", false);
}
int PopupCtrl::popup_keep_empty(int seconds) {
    return ZR_MESSAGE(popup_keep_empty, "popup_keep_empty.xml", false);
}
int PopupCtrl::show_park_rec_Window(int seconds) {
    return showCountdown("show_park_rec_Window", "popup_park_rec.xml", seconds);
}
int PopupCtrl::show_event_Window(int seconds, int count) {
    // The count is copied into the function. The cast gives null when the layout has no such label
    // or the widget is of another type, and the question then appears without the number.
    return showYesNo("show_event_Window", "popup_event_file.xml", seconds, [count](MMSWindow* w) {
        if (auto* l = dynamic_cast<MMSLabelWidget*>(w->findWidget("evt_cnt")))
            l->setText(std::to_string(count));
    });
}
int PopupCtrl::popup_shutdown(int seconds) {
    return ZR_MESSAGE(popup_shutdown, "popup_shutdown.xml", false);
}
int PopupCtrl::popup_damage_ffat(int seconds) {
    return ZR_QUESTION(popup_damage_ffat, "popup_damage_ffat.xml");
}
int PopupCtrl::popup_keep_full(int seconds) {
    return ZR_QUESTION(popup_keep_full, "popup_keep_full.xml");
}
int PopupCtrl::popup_keep_replace(int seconds) {
    return ZR_MESSAGE(popup_keep_replace, "popup_keep_replace.xml", false);
}
// Holds the calling thread until the popup closes, unlike popup_keep_replace() and
// popup_keep_empty().
int PopupCtrl::popup_keep(int seconds) {
    return ZR_MESSAGE(popup_keep, "popup_keep.xml", true);
}
int PopupCtrl::popup_gps_conn(int seconds) {
    return ZR_MESSAGE(popup_gps_conn, "popup_gps_conn.xml", false);
}
// The layout is named popup_save_set.xml, so a file name cannot be derived from the operation's
// name.
int PopupCtrl::popup_save_check(int seconds, bool wait) {
    return ZR_MESSAGE(popup_save_check, "popup_save_set.xml", wait);
}
int PopupCtrl::popup_mmc_error(int seconds) {
    return ZR_MESSAGE(popup_mmc_error, "popup_mmc_error.xml", false);
}
int PopupCtrl::popup_check_mmc(int seconds) {
    return ZR_MESSAGE(popup_check_mmc, "popup_check_mmc.xml", false);
}
int PopupCtrl::popup_rcam_out(int seconds) {
    if (!ZR_MESSAGE(popup_rcam_out, "popup_rcam_out.xml", false)) return 0;
    // Set only when the popup came up. The plug-in and plug-out popups store the same 1, so the
    // flag does not tell which of them it was.
    rcamPopup = 1;
    return 1;
}
int PopupCtrl::popup_rcam_in(int seconds) {
    if (!ZR_MESSAGE(popup_rcam_in, "popup_rcam_in.xml", false)) return 0;
    rcamPopup = 1;
    return 1;
}
int PopupCtrl::popup_lcd_off(int seconds) {
    return ZR_MESSAGE(popup_lcd_off, "popup_lcd_off.xml", true);
}
int PopupCtrl::popup_protect_shutdown(int seconds) {
    return ZR_MESSAGE(popup_protect_shutdown, "popup_protect_shutdown.xml", true);
}
// Calls the layer directly because there is no `seconds` parameter for the macro to use.
int PopupCtrl::popup_tvout() {
    return showMessage("popup_tvout", "popup_tvout.xml", 0, false);
}
int PopupCtrl::show_format_Window(int seconds) {
    return ZR_QUESTION(show_format_Window, "popup_mmc_format.xml");
}
int PopupCtrl::popup_voltage_cut(int seconds, const std::string& text1, const std::string& text2,
                                 const std::string& picture) {
    // The strings are captured by reference, so this function may run only while
    // popup_voltage_cut() is still active.
    return showYesNo("popup_voltage_cut", "popup_voltage_cut.xml", seconds, [&](MMSWindow* w) {
        if (auto* l = dynamic_cast<MMSLabelWidget*>(w->findWidget("popup-l-label1")))
            l->setText(text1);
        if (auto* l = dynamic_cast<MMSLabelWidget*>(w->findWidget("popup-l-label2")))
            l->setText(text2);
        if (MMSWidget* i = w->findWidget("popup-l-img")) i->setImage(picture);
    });
}
int PopupCtrl::popup_mycar_guide(int seconds) {
    return ZR_MESSAGE(popup_mycar_guide, "popup_mycar_guide.xml", false);
}
int PopupCtrl::showLangOptionWindow() {
    return showLanguageChoice("showLangOptionWindow", "sys_language.xml");
}
int PopupCtrl::popup_parking(int seconds) {
    if (!ZR_MESSAGE(popup_parking, "popup_parking.xml", false)) return 0;
    // A popup that was refused must not emit the signal, hence the early return above.
    touchSignal.emit(true);
    return 1;
}
int PopupCtrl::popup_parking_mode(int seconds) {
    if (!ZR_MESSAGE(popup_parking_mode, "popup_parking_mode.xml", false)) return 0;
    touchSignal.emit(true);
    return 1;
}
