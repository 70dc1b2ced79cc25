// Start-up: the configuration file, the display, the managers and the framework's threads.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mms.h"
#include "mms_internal.h"

namespace mmsgui {

Config& config() {
    static auto* c = new Config();  // read by framework threads until the process ends
    return *c;
}

namespace {

// The text is copied before libxml's buffer is freed. A missing attribute gives def, while one
// that is present but empty gives an empty string.
std::string prop(xmlNode* n, const char* name, const std::string& def) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    if (!v) return def;
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// A missing or empty attribute succeeds and leaves out untouched, so the caller's default stands.
bool intProp(xmlNode* n, const char* name, int& out, int lo, int hi, std::string& error) {
    std::string s = prop(n, name, "");
    if (s.empty()) return true;
    char* end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    // *end catches trailing text, as in "800px", and errno catches numbers too large for a long,
    // which strtol would otherwise clamp silently.
    if (*end || errno || v < lo || v > hi) {
        error = std::string("bad ") + name + " \"" + s + "\"";
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

}  // namespace

bool loadConfig(const std::string& path, std::string& error) {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        error = "cannot read " + path;
        return false;
    }
    // Frees the document on every return below, including the early ones for a bad element.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> guard(doc, xmlFreeDoc);
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root || strcmp(reinterpret_cast<const char*>(root->name), "diskorc") != 0) {
        error = path + ": top element is not <diskorc>";
        return false;
    }
    // Settings collect in a local copy that starts from the defaults. The shared one is replaced
    // only after the whole file has passed, so a bad file changes nothing.
    Config c;
    for (xmlNode* n = root->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        std::string e = reinterpret_cast<const char*>(n->name);
        bool ok = true;
        if (e == "graphics") {
            c.fbDevice = prop(n, "device", c.fbDevice);
            // The && chain stops at the first bad attribute, so error names that one; the test of
            // ok further down keeps the pixel format from overwriting it.
            ok = intProp(n, "xres", c.xres, 1, 4096, error) &&
                 intProp(n, "yres", c.yres, 1, 4096, error) &&
                 intProp(n, "backbuffer", c.backBuffers, 0, 2, error);
            std::string pf = prop(n, "pixelformat", "RGB16");
            if (ok && pf != "RGB16") {
                error = "unsupported pixelformat \"" + pf + "\"";
                ok = false;
            }
        } else if (e == "input") {
            c.touchDevice = prop(n, "touch", c.touchDevice);
            // That device belongs to the hardware report reader, which grabs it.
            if (c.touchDevice == "/dev/input/event1") {
                error = "touch device /dev/input/event1 is the report driver's";
                ok = false;
            }
        } else if (e == "paths") {
            c.dataPrefix = prop(n, "data", c.dataPrefix);
            c.themeRoot = prop(n, "themes", c.themeRoot);
            c.languageDir = prop(n, "language", c.languageDir);
        } else if (e == "theme") {
            c.theme = prop(n, "name", c.theme);
            ok = intProp(n, "language", c.language, 0, 1000, error);
        } else if (e == "font") {
            c.fontFile = prop(n, "file", c.fontFile);
            ok = intProp(n, "size", c.fontSize, 1, 400, error);
        } else {
            error = "unknown element <" + e + ">";
            ok = false;
        }
        if (!ok) {
            // Puts the file name in front of the inner message, as in: conf.xml: bad xres "0".
            error = path + ": " + error;
            return false;
        }
    }
    config() = c;
    return true;
}

}  // namespace mmsgui

// Brings up the parts chosen by flags, in an order where later steps lean on earlier ones. The
// configuration comes first, as every other step reads from it.
bool mmsInit(unsigned int flags, int, char*[], const std::string& configfile,
             const std::string& appl_name, const std::string&) {
    static std::atomic<bool> called{false};
    // The first call uses up the only attempt, even if it then fails; exchange lets just one of
    // several threads through.
    if (called.exchange(true)) return false;
    std::string error;
    if (!mmsgui::loadConfig(configfile, error)) {
        printf("mmsInit: %s\n", error.c_str());
        return false;
    }
    const mmsgui::Config& cfg = mmsgui::config();
    if (!(flags & MMSINIT_SILENT)) printf("%s: GUI framework starting\n", appl_name.c_str());
    if (flags & MMSINIT_GRAPHICS) {
        auto* dev = new MMSFBDev();
        // setMode runs only if the device opened, and the frame buffer and pitch are asked for
        // only once the mode is set.
        if (!dev->openDevice(cfg.fbDevice.c_str()) ||
            !dev->setMode(cfg.xres, cfg.yres, cfg.pixelFormat, cfg.backBuffers)) {
            delete dev;
            return false;
        }
        mmsfb = new MMSFB(dev);
        mmsgui::setLayer(dev->getFrameBuffer(), dev->getPitch());
    }
    // Called to build the function's static object now, before the framework threads started below
    // can ask for it.
    if (flags & MMSINIT_WINDOWMANAGER) (void)mmsWindowManager();
    if (flags & MMSINIT_IMAGES) (void)mmsImageManager();
    // A missing theme or font would leave every label blank: refuse to start instead.
    if (flags & MMSINIT_THEMES) {
        // Must come before the fontsReady check, because loading a theme can replace the
        // configured font with the theme's own.
        if (!mmsWindowManager()->getThemeManager()->loadTheme(cfg.theme)) {
            printf("mmsInit: cannot load theme %s from %s\n", cfg.theme.c_str(),
                   cfg.themeRoot.c_str());
            return false;
        }
        // Without its language file every translated label would show its key.
        std::string texts = cfg.languageDir + std::to_string(cfg.language) + ".txt";
        // setTargetLang reads this same file but reports no failure; a missing one would just give
        // an empty table. The directory is joined without a separator, so it must end in a slash:
        // "lang/" and 3 give "lang/3.txt".
        if (access(texts.c_str(), R_OK) != 0) {
            printf("mmsInit: cannot read the language file %s\n", texts.c_str());
            return false;
        }
        mmsWindowManager()->getTranslator()->setTargetLang(cfg.language);
    }
    if ((flags & MMSINIT_IMAGES) && !mmsgui::fontsReady()) {
        printf("mmsInit: cannot load the label font\n");
        return false;
    }
    if (flags & MMSINIT_INPUTS) {
        // The manager has to exist before the thread starts, since the thread calls it without a
        // null check.
        mmsgui::createInputManager();
        if (!mmsgui::startInputThread(cfg.touchDevice)) {
            printf("mmsInit: cannot start the input thread\n");
            return false;
        }
    }
    if ((flags & MMSINIT_EVENTS) && !mmsgui::startEventThread()) {
        printf("mmsInit: cannot start the event thread\n");
        return false;
    }
    return true;
}
