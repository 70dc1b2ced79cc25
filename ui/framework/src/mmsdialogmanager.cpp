// Dialog files: parsed completely into recipes first, so a faulty file builds nothing.
#include "mmsdialogmanager.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>

#include "mms_internal.h"
#include "mmsimagemanager.h"
#include "mmstools.h"

using mmsgui::WidgetPlan;

namespace {

// Turns a dialog XML file into a window filled with widgets. Parser checks the document and
// returns a WindowSpec whose WidgetPlan recipes nest as the elements do, or throws with one of
// these codes at the first fault. build() then creates the window from the spec, adds its widgets
// and attaches it to the window tree. loadDialog() accepts main and popup windows and remembers
// the one it built with its serial; loadChildDialog() falls back on that window when the caller
// names no parent, so such a call needs an earlier loadDialog(). A dialog without a window gives
// null.
enum { ERR_FILE = 1, ERR_PARSE = 2, ERR_CONTENT = 3, ERR_USAGE = 4 };

// What one window element asks for. `kind` has no default, so it must be set before build() picks
// the class; Parser::window() does that first. The other defaults equal the ones used for absent
// attributes.
struct WindowSpec {
    MMSWindowKind kind;
    std::string name;
    MMSFBRectangle rect = {0, 0, mmsgui::kScreenW, mmsgui::kScreenH};
    MMSFBColor bgcolor = {0, 0, 0, 0};
    std::string bgimage;
    bool shown = false;
    bool focusable = true;
    bool modal = false;
    std::vector<std::shared_ptr<WidgetPlan>> widgets;
};

// Serves one file: the path is kept to open the document and to start each error message. The
// methods throw instead of returning a partial result.
class Parser {
  public:
    explicit Parser(const std::string& path) : path(path) {}

    [[noreturn]] void fail(int code, const std::string& what) {
        throw MMSDialogManagerError(code, path + ": " + what);
    }

    // An absent and an empty attribute both give "", so callers that must tell them apart ask
    // has() first. The value is copied because libxml2 hands over a buffer that has to be released
    // with xmlFree.
    std::string text(xmlNode* n, const char* attr) {
        xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(attr));
        if (!v) return "";
        std::string s(reinterpret_cast<const char*>(v));
        xmlFree(v);
        return s;
    }

    bool has(xmlNode* n, const char* attr) {
        return xmlHasProp(n, reinterpret_cast<const xmlChar*>(attr)) != nullptr;
    }

    // An absent attribute gives `def` without a range check. A present one must be a decimal
    // integer within lo to hi: "12px" fails because `end` stops at the p, and "" needs its own
    // test because strtol would yield 0 with nothing left over.
    int number(xmlNode* n, const char* attr, int def, int lo = -100000, int hi = 100000) {
        if (!has(n, attr)) return def;
        std::string s = text(n, attr);
        char* end = nullptr;
        // strtol reports overflow through errno but does not clear it on success, so an older
        // error would otherwise reject a good number.
        errno = 0;
        long v = strtol(s.c_str(), &end, 10);
        if (s.empty() || *end || errno || v < lo || v > hi)
            fail(ERR_CONTENT,
                 "line " + std::to_string(n->line) + ": bad " + attr + " \"" + s + "\"");
        return static_cast<int>(v);
    }

    // Strict on purpose of meaning: "yes", "True" or an empty value is an error, not false.
    bool flag(xmlNode* n, const char* attr, bool def) {
        if (!has(n, attr)) return def;
        std::string s = text(n, attr);
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0") return false;
        fail(ERR_CONTENT, "line " + std::to_string(n->line) + ": bad " + attr + " \"" + s + "\"");
    }

    // "#rrggbb" or "#rrggbbaa".
    MMSFBColor color(xmlNode* n, const char* attr, MMSFBColor def) {
        if (!has(n, attr)) return def;
        std::string s = text(n, attr);
        // Checking length and digits first means the conversion below cannot stop early or accept
        // a sign or a space.
        bool ok = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                  s.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
        if (!ok)
            fail(ERR_CONTENT,
                 "line " + std::to_string(n->line) + ": bad " + attr + " \"" + s + "\"");
        // Both forms end up as 0xrrggbbaa. "#102030" reads as 0x102030 and becomes 0x102030FF, so
        // red is 0x10, green 0x20, blue 0x30 and alpha 255; the nine-character form already has
        // its alpha in the low byte.
        unsigned long v = strtoul(s.c_str() + 1, nullptr, 16);
        if (s.size() == 7) v = (v << 8) | 0xFF;
        return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    }

    // Makes a misspelt attribute an error with its line, where the getters would just see it as
    // absent and use the default.
    void checkAttrs(xmlNode* n, const std::set<std::string>& allowed) {
        for (xmlAttr* a = n->properties; a; a = a->next) {
            std::string an(reinterpret_cast<const char*>(a->name));
            if (!allowed.count(an))
                fail(ERR_CONTENT, "line " + std::to_string(n->line) + ": unknown attribute \"" +
                                      an + "\" of <" + reinterpret_cast<const char*>(n->name) +
                                      ">");
        }
    }

    // libxml2 also lists the white space and comments between elements as child nodes; the loops
    // use this to skip them.
    static bool isElement(xmlNode* n) { return n->type == XML_ELEMENT_NODE; }
    static std::string nameOf(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

    // Reads one element and, by recursion, all below it, keeping children in document order. With
    // `isTemplate` the element name is not checked here, since the menu branch has already
    // required <template>.
    std::shared_ptr<WidgetPlan> widget(xmlNode* n, bool isTemplate = false) {
        static const std::set<std::string> types = {"widget", "button", "label", "image", "menu"};
        std::string type = nameOf(n);
        if (!isTemplate && !types.count(type))
            fail(ERR_CONTENT,
                 "line " + std::to_string(n->line) + ": unknown element <" + type + ">");
        std::set<std::string> allowed = {"name",       "x",       "y",          "w",
                                         "h",          "image",   "selimage",   "image_p",
                                         "selimage_p", "bgcolor", "selbgcolor", "clickable",
                                         "visible",    "data",    "id"};
        if (type == "label") allowed.insert({"text", "size", "color", "selcolor", "align"});
        // Elsewhere "spacing" is refused by checkAttrs(), so the read further down leaves 0 for
        // everything but templates.
        if (isTemplate) allowed.insert("spacing");
        checkAttrs(n, allowed);
        auto s = std::make_shared<WidgetPlan>();
        // A template is stored as a plain widget, so its recipe has one of the known types. The
        // local `type` keeps the element's own name for the tests below.
        s->type = isTemplate ? "widget" : type;
        s->name = text(n, "name");
        // Positions may be negative, sizes may not: x="-10" passes, w="-10" fails.
        s->rect = {number(n, "x", 0), number(n, "y", 0), number(n, "w", 0, 0),
                   number(n, "h", 0, 0)};
        s->bgcolor = color(n, "bgcolor", {0, 0, 0, 0});
        s->hasSelBgColor = has(n, "selbgcolor");
        // Falls back on the normal background; hasSelBgColor records whether the file gave a
        // colour of its own. The label colours below work the same way.
        s->selbgcolor = color(n, "selbgcolor", s->bgcolor);
        static const char* attrs[4] = {"image", "selimage", "image_p", "selimage_p"};
        for (int i = 0; i < 4; i++) s->images[i] = text(n, attrs[i]);
        s->clickable = flag(n, "clickable", false);
        s->visible = flag(n, "visible", true);
        s->data = text(n, "data");
        // Ids may use the whole int range, wider than number()'s usual limits; 3000000000 is still
        // refused.
        s->id = number(n, "id", 0, INT_MIN, INT_MAX);
        s->spacing = number(n, "spacing", 0, 0);
        if (type == "label") {
            s->text = text(n, "text");
            s->fontSize = number(n, "size", 0, 0, 400);
            s->color = color(n, "color", {255, 255, 255, 255});
            s->hasSelColor = has(n, "selcolor");
            s->selcolor = color(n, "selcolor", s->color);
            std::string a = text(n, "align");
            if (a == "" || a == "left")
                s->alignment = MMSALIGNMENT_LEFT;
            else if (a == "center")
                s->alignment = MMSALIGNMENT_CENTER;
            else if (a == "right")
                s->alignment = MMSALIGNMENT_RIGHT;
            else
                fail(ERR_CONTENT, "line " + std::to_string(n->line) + ": bad align \"" + a + "\"");
        }
        for (xmlNode* c = n->children; c; c = c->next) {
            if (!isElement(c)) continue;
            // A menu takes its <template> as the item recipe, not as a child. A second one is
            // caught because itemTemplate is already set; a menu with none is caught after the
            // loop.
            if (type == "menu") {
                if (nameOf(c) != "template" || s->itemTemplate)
                    fail(ERR_CONTENT, "line " + std::to_string(c->line) +
                                          ": a menu holds exactly one <template>");
                s->itemTemplate = widget(c, true);
            } else {
                s->children.push_back(widget(c));
            }
        }
        if (type == "menu" && !s->itemTemplate)
            fail(ERR_CONTENT, "line " + std::to_string(n->line) + ": menu without <template>");
        return s;
    }

    // The element name decides the kind, and an unknown name fails before its attributes are read.
    // Without w and h the window has the full screen size; given sizes must lie within 0 to 4096.
    std::unique_ptr<WindowSpec> window(xmlNode* n) {
        std::string t = nameOf(n);
        auto w = std::make_unique<WindowSpec>();
        if (t == "mainwindow")
            w->kind = MMSWINDOW_MAIN;
        else if (t == "popupwindow")
            w->kind = MMSWINDOW_POPUP;
        else if (t == "childwindow")
            w->kind = MMSWINDOW_CHILD;
        else
            fail(ERR_CONTENT, "line " + std::to_string(n->line) + ": unknown element <" + t + ">");
        checkAttrs(
            n, {"name", "x", "y", "w", "h", "bgcolor", "bgimage", "shown", "focusable", "modal"});
        w->name = text(n, "name");
        w->rect = {number(n, "x", 0), number(n, "y", 0), number(n, "w", mmsgui::kScreenW, 0, 4096),
                   number(n, "h", mmsgui::kScreenH, 0, 4096)};
        w->bgcolor = color(n, "bgcolor", {0, 0, 0, 0});
        w->bgimage = text(n, "bgimage");
        w->shown = flag(n, "shown", false);
        w->focusable = flag(n, "focusable", true);
        w->modal = flag(n, "modal", false);
        for (xmlNode* c = n->children; c; c = c->next)
            if (isElement(c)) w->widgets.push_back(widget(c));
        return w;
    }

    // Null when the dialog holds no window.
    std::unique_ptr<WindowSpec> parse() {
        // libxml2 wants its global set-up done once before several threads parse, and dialogs may
        // be loaded from more than one.
        static std::once_flag once;
        std::call_once(once, [] { xmlInitParser(); });
        // Tested separately so that a missing file is reported as ERR_FILE; a file that exists but
        // cannot be read or parsed gives ERR_PARSE.
        if (access(path.c_str(), F_OK) != 0) fail(ERR_FILE, "no such file");
        xmlDoc* doc = xmlReadFile(path.c_str(), nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc) {
            // The parser was told to print nothing, so the reason is fetched here. libxml2 ends
            // its messages with a newline, which is cut to keep the error on one line.
            const xmlError* e = xmlGetLastError();
            std::string msg = e && e->message ? e->message : "cannot be parsed";
            while (!msg.empty() && msg.back() == '\n') msg.pop_back();
            fail(ERR_PARSE,
                 "not well-formed XML (line " + std::to_string(e ? e->line : 0) + ": " + msg + ")");
        }
        // Frees the document on return and also when fail() throws further down. The spec may
        // outlive it because text() copied the strings.
        std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> guard(doc, xmlFreeDoc);
        xmlNode* root = xmlDocGetRootElement(doc);
        if (!root || nameOf(root) != "dialog") fail(ERR_CONTENT, "top element is not <dialog>");
        std::unique_ptr<WindowSpec> w;
        for (xmlNode* c = root->children; c; c = c->next) {
            if (!isElement(c)) continue;
            // Reached at the second element under <dialog>, whatever its name, so that one is
            // never parsed.
            if (w) fail(ERR_CONTENT, "line " + std::to_string(c->line) + ": more than one window");
            w = window(c);
        }
        return w;
    }

  private:
    std::string path;
};

// `parent` is null for main and popup windows. The caller shows the window afterwards, once it is
// attached.
MMSWindow* build(const WindowSpec& s, MMSWindow* parent) {
    MMSWindow* w;
    if (s.kind == MMSWINDOW_MAIN)
        w = new MMSMainWindow(s.name);
    else if (s.kind == MMSWINDOW_POPUP)
        w = new MMSPopupWindow(s.name);
    else
        w = new MMSChildWindow(s.name);
    // Built before it joins the tree, so nobody else can see it yet: no lock while PNGs decode.
    mmsgui::Access::setup(w, s.name, s.rect, s.bgcolor, s.bgimage, s.focusable);
    w->setModal(s.modal);
    // No parent widget and origin (0, 0): the outermost rectangles count from the window's corner.
    // Widgets are added in document order.
    for (const auto& ws : s.widgets)
        mmsgui::Access::addWidget(w, mmsgui::Access::build(*ws, w, nullptr, 0, 0));
    mmsgui::Access::attach(w, parent);
    return w;
}

}  // namespace

// The second argument is ignored. The kind is checked before build(), so a refused child dialog
// leaves no window behind and the remembered one unchanged.
MMSWindow* MMSDialogManager::loadDialog(const std::string& path, MMSWindow*) {
    Parser p(path);
    std::unique_ptr<WindowSpec> s = p.parse();
    if (!s) return nullptr;
    if (s->kind == MMSWINDOW_CHILD) p.fail(ERR_CONTENT, "a child window needs loadChildDialog");
    MMSWindow* w = build(*s, nullptr);
    // Pointer and serial change under one lock, so loadChildDialog() reads a matching pair.
    mmsgui::GuiLock lk(mmsgui::guiLock());
    window = w;
    windowSerial = mmsgui::Access::serialOf(w);
    if (s->shown) w->show();
    return w;
}

// A parent passed in takes precedence over the remembered window and is used as given.
MMSWindow* MMSDialogManager::loadChildDialog(const std::string& path, MMSWindow* parent) {
    Parser p(path);
    std::unique_ptr<WindowSpec> s = p.parse();
    if (!s) return nullptr;
    if (s->kind != MMSWINDOW_CHILD) p.fail(ERR_CONTENT, "not a child window");
    if (!parent) {
        mmsgui::GuiLock lk(mmsgui::guiLock());
        // The pointer alone cannot show whether the window still exists, as a later one may have
        // the same address; the serial tells them apart.
        if (window && mmsgui::Access::alive(window, windowSerial)) parent = window;
    }
    if (!parent) p.fail(ERR_USAGE, "no parent window (load the main dialog first)");
    MMSWindow* w = build(*s, parent);
    if (s->shown) w->show();
    return w;
}
