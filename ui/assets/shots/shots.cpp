/*
 * Renders single dialogs of the UI to PNG files by loading them through the framework, filling
 * them with sample content and reading the framebuffer back. start() must succeed first: it brings
 * up the framework and sets popupLayer, the parent of the dialogs render() loads. names() lists
 * the shot names, and render() takes such a name apart into folder, file, language and pressed
 * widget. It then loads the dialog, changes its widgets, shows it and hands the pixels of plane()
 * to writePng(). The windows live for one render() call, so shots do not pile up on the layer.
 */
#include "shots.h"

#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "mms.h"

namespace shots {

namespace {

// The first manager loads the root window, the second the popup layer and the dialogs render()
// puts on it.
MMSDialogManager screenDialogs, popupDialogs;
MMSWindow* popupLayer = nullptr;

// The layer's own files: every other dialog of the script folder is one of its popups.
bool isLayerFile(const std::string& f) {
    // names() skips these three while reading the folder and adds popup_loading back by hand.
    return f == "main.xml" || f == "popup_main.xml" || f == "popup_loading.xml";
}

// Any theme name but "silver" gets the plain folder.
std::string scriptDir(const std::string& theme) {
    return theme == "silver" ? "share/silver_script/" : "share/script/";
}

// What the callers put into a popup's fields, so the shot shows them filled.
const std::map<std::string, std::string>& sampleTexts() {
    // Keyed by widget name. render() tries each key on each dialog and passes over those the
    // dialog lacks, so one table serves all dialogs.
    static const std::map<std::string, std::string> m = {
        {"evt_cnt", "3"},
        {"countdown", "10"},
        {"popup-l-label1", "Battery at 11.6 V."},
        {"popup-l-label2", "Turn off to protect it?"},
        {"popup-l-label3", "The recorder stops."},
        {"popup-m-1", "Format the memory card?"},
        {"popup-m-2", "All recordings are erased."},
        {"popup-full-l1-label", "Insert the memory card"},
        {"popup-full-l2-label1", "Updating the camera module"},
        {"popup-full-l2-label2", "Keep the power on."},
        {"popup-rcam-label", "Rear camera connected"},
        {"cam_label", "PRODUCT_FCAM_BLACK1"},
        {"version_label", "V1. 56"},
        {"volt_label", "HI"},
        {"temp_label", "T:36.5"},
        {"time_label", "20261227-101500"},
    };
    return m;
}

// The pictures callers put into a popup's image fields (theme folder "@"), each fitting the
// sample text beside it.
const std::map<std::string, std::string>& sampleImages() {
    // Each path must contain "@", since render() replaces it without a check: in the silver theme
    // "share/@/popup/icon_sdcard.png" becomes "share/silver_images/popup/icon_sdcard.png".
    static const std::map<std::string, std::string> m = {
        {"popup-l-img", "share/@/popup/icon_battery.png"},
        {"popup-full-l1-img", "share/@/popup/icon_sdcard.png"},
        {"popup-full-l2-img", "share/@/popup/icon_camera.png"},
        {"popup-rcam-img", "share/@/popup/icon_camera.png"},
    };
    return m;
}

// Owns a window for the length of a scope, so the early error returns of render() also hide and
// delete it. It must not be copied, or two owners would delete the same window.
struct Shown {
    MMSWindow* window = nullptr;
    ~Shown() {
        if (window) window->hide();
        delete window;
    }
};

}  // namespace

const std::vector<std::string>& themes() {
    static const std::vector<std::string> t = {"default", "silver"};
    return t;
}

std::vector<std::string> names(const std::string& theme) {
    std::vector<std::string> out;
    // A folder that cannot be opened adds no names; the fixed shots below are still returned.
    if (DIR* d = opendir(scriptDir(theme).c_str())) {
        while (dirent* e = readdir(d)) {
            std::string f = e->d_name;
            // The size test keeps the compare position from wrapping below zero and drops a file
            // called just ".xml". "popup_keep.xml" is listed as "popup_keep".
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".xml") == 0 && !isLayerFile(f))
                out.push_back(f.substr(0, f.size() - 4));
        }
        closedir(d);
    }
    // readdir() promises no order. Sorting before the fixed shots are added keeps those at the end
    // of the sheet.
    std::sort(out.begin(), out.end());
    // Screens in folders of their own ("product.main_menu" is share/script/product/main_menu.xml).
    if (theme == "default") {
        out.push_back("product.main_menu");
        out.push_back("product.main_menu+audio");
    }
    out.push_back("popup_mmc_format+popup_yes");
    out.push_back("popup_mmc_format+popup_no");
    out.push_back("sys_language+setting-english");
    out.push_back("popup_save_set+popup-l-x");
    out.push_back("popup_loading");
    // The updater's pictures in its other languages (the dialogs carry the Korean one).
    for (const char* l : {"English", "Japan"})
        for (const char* f : {"popup_upgrade", "popup_sysoff", "popup_sysfail"})
            out.push_back(std::string(f) + "@" + l);
    return out;
}

bool start() {
    // Laid out like the argv of main(), with a null after the last argument.
    char* argv[] = {const_cast<char*>("ui_shot"), nullptr};
    if (!mmsInit(829, 1, argv, "./etc/diskorc_arm.xml", "ui_shot", "")) return false;
    try {
        MMSWindow* root = screenDialogs.loadDialog("share/script/main.xml");
        popupLayer = popupDialogs.loadDialog("share/script/popup_main.xml");
        // A load may fail by returning null as well as by throwing MMSError; both end in a message
        // and false.
        if (!root || !popupLayer) {
            fprintf(stderr, "ui_shot: the root window or the popup layer is missing\n");
            return false;
        }
        root->show();
        popupLayer->show();
    } catch (const MMSError& e) {
        fprintf(stderr, "ui_shot: %s\n", e.getMessage().c_str());
        return false;
    }
    return true;
}

bool render(const std::string& theme, const std::string& name, const std::string& path,
            std::string& error) {
    // The name is split at "+", then "@", then ".", so a dot in the widget or language part is not
    // taken for a folder. "product.main_menu+audio" gives pressed "audio", folder "product/" and
    // file "main_menu"; "popup_upgrade@Japan" gives language "Japan" and file "popup_upgrade".
    std::string file = name, pressed, language;
    size_t plus = name.find('+');
    if (plus != std::string::npos) {
        file = name.substr(0, plus);
        pressed = name.substr(plus + 1);
    }
    size_t at = file.find('@');
    if (at != std::string::npos) {
        language = file.substr(at + 1);
        file = file.substr(0, at);
    }
    std::string folder;
    size_t dot = file.find('.');
    if (dot != std::string::npos) {
        folder = file.substr(0, dot) + "/";
        file = file.substr(dot + 1);
    }
    // The factory screen runs in the "Korea" theme with language 1, its rows all filled in.
    const bool factory = folder == "product/";
    if (factory) {
        mmsWindowManager()->getThemeManager()->loadTheme("Korea");
        mmsWindowManager()->getTranslator()->setTargetLang(1);
    }
    // Theme and language belong to the whole framework, so they are put back on every return. This
    // object is declared before the windows and thus destroyed after them: they are gone before
    // the theme changes.
    struct Restore {
        bool on;
        ~Restore() {
            if (!on) return;
            mmsWindowManager()->getThemeManager()->loadTheme("default");
            mmsWindowManager()->getTranslator()->setTargetLang(2);
        }
    } restore{factory};
    Shown shown;
    try {
        // The loading window comes from the plain folder in both themes, as the layer loads it.
        std::string dialog = file == "popup_loading" ? "share/script/popup_loading.xml"
                                                     : scriptDir(theme) + folder + file + ".xml";
        shown.window = popupDialogs.loadChildDialog(dialog, popupLayer);
    } catch (const MMSError& e) {
        error = e.getMessage();
        return false;
    }
    if (!shown.window) {
        error = file + " holds no window";
        return false;
    }
    if (!language.empty()) {
        // A language part is valid only with these three files, as at() throws for another one.
        // "popup_sysoff@Japan" in the silver theme gives
        // "share/silver_images/popup/upgrade/Japan/sysdown.png".
        static const std::map<std::string, std::string> pictures = {
            {"popup_upgrade", "sysup"}, {"popup_sysoff", "sysdown"}, {"popup_sysfail", "sysfail"}};
        std::string img = theme == "silver" ? "silver_images" : "images";
        shown.window->setBgImage("share/" + img + "/popup/upgrade/" + language + "/" +
                                 pictures.at(file) + ".png");
    }
    // The progress popup with its bar half way, as the updater raises it above the popup.
    Shown bar;
    if (file == "popup_upgrade") {
        try {
            bar.window = popupDialogs.loadChildDialog(scriptDir(theme) + "upgrade_progressbar.xml",
                                                      popupLayer);
        } catch (const MMSError& e) {
            error = e.getMessage();
            return false;
        }
        if (bar.window) bar.window->setWidth("313px");
    }
    // One fixed frame of the animation keeps the picture the same from run to run.
    if (file == "popup_loading") {
        if (MMSWidget* w = shown.window->findWidget("popup_loading"))
            w->setImage("share/images/popup/loading/loading03.png");
    }
    // Only empty image widgets are filled, so a picture named by the dialog itself stays.
    for (const auto& i : sampleImages())
        if (MMSWidget* w = shown.window->findWidget(i.first))
            if (w->getImage().empty()) {
                std::string p = i.second;
                p.replace(p.find('@'), 1, theme == "silver" ? "silver_images" : "images");
                w->setImage(p);
            }
    if (factory)
        for (const char* row : {"cam", "version", "gsensor", "volt", "temp", "time"})
            if (MMSWidget* w = shown.window->findWidget(row)) w->setVisible(true);
    if (factory)
        if (auto* l = dynamic_cast<MMSLabelWidget*>(shown.window->findWidget("cam_label")))
            l->setColor({0, 0, 255, 255});  // as the screen colours a good black level
    // The cast gives null both for a missing widget and for one that is not a label, and either is
    // skipped.
    for (const auto& t : sampleTexts())
        if (auto* l = dynamic_cast<MMSLabelWidget*>(shown.window->findWidget(t.first)))
            l->setText(t.second);
    // Unlike the samples, a pressed widget was asked for by name, so its absence fails the shot.
    if (!pressed.empty()) {
        MMSWidget* w = shown.window->findWidget(pressed);
        if (!w) {
            error = file + " has no widget " + pressed;
            return false;
        }
        w->setPressed(true);
    }
    // Shown after all changes, so the window comes up with its final content.
    shown.window->show();
    if (bar.window) {
        bar.window->show();
        bar.window->raiseToTop();
    }
    // The plane is read while the windows are still up; their owners hide them on return.
    if (!writePng(path, 800, 480, plane())) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::vector<uint32_t> plane() {
    // Starts as opaque black, so callers get 384,000 pixels even when there is no framebuffer to
    // read.
    std::vector<uint32_t> out(800 * 480, 0xFF000000u);
    MMSFBDev* dev = mmsfb ? mmsfb->getFBDev() : nullptr;
    if (!dev || !dev->getFrameBuffer()) return out;
    for (int y = 0; y < 480; y++) {
        // Lines lie getPitch() bytes apart, which may be more than the 1,600 bytes of 800 pixels.
        const uint16_t* line =
            reinterpret_cast<const uint16_t*>(dev->getFrameBuffer() + y * dev->getPitch());
        for (int x = 0; x < 800; x++) {
            uint32_t v = line[x];
            // Pixels are RGB565. Each channel is widened to 8 bits by repeating its top bits at
            // the bottom, so full stays full: 31 becomes 248 | 7 = 255, where a plain shift would
            // stop at 248.
            uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
            r = (r << 3) | (r >> 2);
            g = (g << 2) | (g >> 4);
            b = (b << 3) | (b >> 2);
            out[static_cast<size_t>(y) * 800 + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return out;
}

bool writePng(const std::string& path, int w, int h, const std::vector<uint32_t>& px) {
    png_image img;
    // libpng's simplified interface needs the opaque pointer null and the version set before the
    // write.
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_BGRA;
    // Opaque: written without alpha, so the goldens stay small.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // The loop follows px while rgb is sized by w and h, so px must hold no more than w * h
    // pixels.
    for (size_t i = 0; i < px.size(); i++) {
        rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
    }
    img.format = PNG_FORMAT_RGB;
    // A row stride of 0 means tightly packed rows, as rgb holds them. The call returns 0 on
    // failure.
    return png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace shots
