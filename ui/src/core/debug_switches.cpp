/*
 * Reads service switches from an XML file with libxml2 and stores them in a DebugConfig.
 * loadDebugConfigFile walks the root's children to the first function element whose name is
 * "active" and passes the name and enable attributes of each func child to setDebugFunc. That
 * function finds the name in kKeys, converts the text by the key's kind and writes the field
 * through a member pointer. Keys absent from the file leave their field as it was in the caller's
 * DebugConfig.
 */
#include "debug_switches.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ui_log.h"

namespace {

const char* const kObj = "SysCtrl";

// Ties a key's spelling in the XML to its field. The kind decides how the text is converted and
// which bounds apply.
struct Key {
    const char* name;
    int32_t DebugConfig::*word;
    enum Kind { Flag, Number, Period } kind;
};

const Key kKeys[] = {
    {"temperature", &DebugConfig::temperature, Key::Flag},
    {"nodelete", &DebugConfig::nodelete, Key::Flag},
    {"highTempNoCheck", &DebugConfig::highTempNoCheck, Key::Flag},
    {"tempCheckTimeSet", &DebugConfig::tempCheckTimeSet, Key::Number},
    {"versionDebug", &DebugConfig::versionDebug, Key::Flag},
    {"debugGensor", &DebugConfig::debugGensor, Key::Flag},
    {"debugChangeMode", &DebugConfig::debugChangeMode, Key::Flag},
    {"debugChangeModeTime", &DebugConfig::debugChangeModeTime, Key::Period},
    {"debugChangeRec", &DebugConfig::debugChangeRec, Key::Flag},
    {"debugChangeRecTime", &DebugConfig::debugChangeRecTime, Key::Period},
    {"debugGps", &DebugConfig::debugGps, Key::Flag},
    {"debugParkingSet", &DebugConfig::debugParkingSet, Key::Flag},
    {"debugVoltage", &DebugConfig::debugVoltage, Key::Flag},
    {"debugFFAT", &DebugConfig::debugFFAT, Key::Flag},
    {"debugLDWS", &DebugConfig::debugLDWS, Key::Flag},
    {"resetTouch", &DebugConfig::resetTouch, Key::Flag},
    {"debugTemperature", &DebugConfig::debugTemperature, Key::Flag},
    {"debugIntegrate", &DebugConfig::debugIntegrate, Key::Flag},
    {"debugFocus", &DebugConfig::debugFocus, Key::Flag},
    {"debugWatchDog", &DebugConfig::debugWatchDog, Key::Flag},
};

// atoi's value, without its overflow.
int32_t decimal(const std::string& v) {
    // strtoll saturates and the clamp narrows the result, so "99999999999" gives 2147483647. Text
    // without leading digits gives 0, which the caller's lower bound then lifts.
    long long n = strtoll(v.c_str(), nullptr, 10);
    return int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

std::string attr(xmlNodePtr n, const char* name) {
    // xmlGetProp returns an allocated copy that has to be freed here, or null for a missing
    // attribute, which becomes an empty string.
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

bool named(xmlNodePtr n, const char* name) {
    // The type is tested first because the child lists also hold text nodes, such as the white
    // space between elements.
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

}  // namespace

DebugConfig debugConfig;

void setDebugFunc(DebugConfig& cfg, const std::string& name, const std::string& value,
                  const std::function<int()>& countKdump) {
    // The match is exact: "TRUE" or "1" counts as off.
    const bool on = value == "true";
    if (name == "debugDumpCount") {
        // Kept out of kKeys because this field takes a count, not the flag. The counter runs only
        // when the switch is on and a callable was given.
        cfg.debugDumpCount = on && countKdump ? countKdump() : 0;
        return;
    }
    for (const Key& k : kKeys) {
        if (name != k.name) continue;
        int32_t& w = cfg.*k.word;
        switch (k.kind) {
            case Key::Flag:
                w = on ? 1 : 0;
                break;
            case Key::Number:
                // "100" becomes 250 and "9000" becomes 5000.
                w = std::clamp(decimal(value), TEMP_CHECK_MIN, TEMP_CHECK_MAX);
                break;
            case Key::Period:
                w = std::clamp(decimal(value), DEBUG_PERIOD_MIN, DEBUG_PERIOD_MAX);
                break;
        }
        // Order in the file matters. A debugGps of "false" after this key ends at 0, while one
        // before it is overwritten with 1. Switching debugIntegrate off leaves the four fields
        // alone.
        if (k.word == &DebugConfig::debugIntegrate && on) {
            cfg.debugTemperature = cfg.debugGps = cfg.debugChangeRec = cfg.nodelete = 1;
        }
        return;
    }
}

bool loadDebugConfigFile(const std::string& path, DebugConfig& cfg,
                         const std::function<int()>& countKdump) {
    if (access(path.c_str(), F_OK) != 0) return false;
    LIBXML_TEST_VERSION
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        UI_LOG(kObj, "Could not parse file: %s", path.c_str());
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!root || xmlStrcmp(root->name, BAD_CAST "debug") != 0)
        UI_LOG(kObj, "invalid mapfile %s", path.c_str());
    for (xmlNodePtr fn = root ? root->children : nullptr; fn; fn = fn->next) {
        if (!named(fn, "function") || attr(fn, "name") != "active") continue;
        for (xmlNodePtr f = fn->children; f; f = f->next) {
            if (named(f, "func")) setDebugFunc(cfg, attr(f, "name"), attr(f, "enable"), countKdump);
        }
        // Later "active" blocks are ignored.
        break;
    }
    xmlFreeDoc(doc);
    return true;
}
