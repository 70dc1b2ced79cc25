// Window manager, theme manager and translator.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>

#include "mms_internal.h"
#include "mmsthememanager.h"

namespace {

std::mutex langMu;
int targetLang = 0;
std::map<int, std::map<std::string, std::string>> languages;  // code -> key -> text
std::string currentTheme;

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

}  // namespace

bool MMSThemeManager::loadTheme(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    struct stat st;
    std::string dir = mmsgui::config().themeRoot + name;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::lock_guard<std::mutex> lk(langMu);
    currentTheme = name;
    return true;
}

void MMSTranslator::setTargetLang(int code) {
    std::map<std::string, std::string> texts;
    bool need;
    {
        std::lock_guard<std::mutex> lk(langMu);
        need = languages.find(code) == languages.end();
    }
    if (need) texts = readLanguage(code);
    std::lock_guard<std::mutex> lk(langMu);
    if (need) languages.emplace(code, std::move(texts));
    targetLang = code;
}

int MMSTranslator::getTargetLang() {
    std::lock_guard<std::mutex> lk(langMu);
    return targetLang;
}

std::string MMSTranslator::translate(const std::string& key) {
    std::lock_guard<std::mutex> lk(langMu);
    auto l = languages.find(targetLang);
    if (l == languages.end()) return key;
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
