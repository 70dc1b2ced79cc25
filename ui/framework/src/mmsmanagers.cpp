// Window manager, theme manager and translator.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "mms_internal.h"
#include "mmsthememanager.h"

namespace {

// Read by labels drawn on framework threads, so it outlives exit.
struct Languages {
    std::mutex mu;
    int target = 0;
    std::map<int, std::map<std::string, std::string>> texts;  // code -> key -> text
    std::string theme;
};
Languages& langs() {
    static auto* l = new Languages();
    return *l;
}

// A language file: one KEY=text per line; blank lines and lines starting with '#' are skipped.
std::map<std::string, std::string> readLanguage(int code) {
    std::map<std::string, std::string> out;
    std::ifstream in(mmsgui::config().languageDir + std::to_string(code) + ".txt");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// The faces a theme's theme.xml names (<theme><font file="..."/>...</theme>), in order. A
// theme without the file keeps the configured font; false when the file is malformed.
bool themeFonts(const std::string& dir, std::vector<std::string>& files) {
    std::string path = dir + "/theme.xml";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true;
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNode* root = doc ? xmlDocGetRootElement(doc) : nullptr;
    bool ok = root && strcmp(reinterpret_cast<const char*>(root->name), "theme") == 0;
    for (xmlNode* n = ok ? root->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlChar* file = xmlGetProp(n, reinterpret_cast<const xmlChar*>("file"));
        if (strcmp(reinterpret_cast<const char*>(n->name), "font") != 0 || !file) ok = false;
        if (file) files.emplace_back(reinterpret_cast<const char*>(file));
        xmlFree(file);
    }
    if (doc) xmlFreeDoc(doc);
    if (!ok) printf("MMSThemeManager: %s is not a theme file\n", path.c_str());
    return ok;
}

}  // namespace

bool MMSThemeManager::loadTheme(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    struct stat st;
    std::string dir = mmsgui::config().themeRoot + name;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::vector<std::string> files;
    if (!themeFonts(dir, files)) return false;
    if (!files.empty() && !mmsgui::setFonts(files)) return false;
    std::lock_guard<std::mutex> lk(langs().mu);
    langs().theme = name;
    return true;
}

void MMSTranslator::setTargetLang(int code) {
    // Read at every switch: the files are small and a switch is rare.
    std::map<std::string, std::string> texts = readLanguage(code);
    std::lock_guard<std::mutex> lk(langs().mu);
    langs().texts[code] = std::move(texts);
    langs().target = code;
}

int MMSTranslator::getTargetLang() {
    std::lock_guard<std::mutex> lk(langs().mu);
    return langs().target;
}

std::string MMSTranslator::translate(const std::string& key) {
    std::lock_guard<std::mutex> lk(langs().mu);
    auto l = langs().texts.find(langs().target);
    if (l == langs().texts.end()) return key;
    auto t = l->second.find(key);
    return t == l->second.end() ? key : t->second;
}

void MMSWindowManager::setActiveWindow(MMSWindow* window) {
    mmsgui::Access::setActive(window);
}

MMSThemeManager* MMSWindowManager::getThemeManager() {
    static MMSThemeManager m;
    return &m;
}

MMSTranslator* MMSWindowManager::getTranslator() {
    static MMSTranslator t;
    return &t;
}

MMSWindowManager* mmsWindowManager() {
    static MMSWindowManager m;
    return &m;
}
