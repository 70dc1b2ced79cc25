// Themes (folders under the theme root) and the translator (language files of KEY=text lines).
#pragma once

#include <string>

class MMSThemeManager {
  public:
    // Switches to the theme folder; a missing one returns false and keeps the current theme.
    bool loadTheme(const std::string& name);
};

class MMSTranslator {
  public:
    void setTargetLang(int code);
    int getTargetLang();
    // The text of `key` in the current language, else the key itself.
    std::string translate(const std::string& key);
};
