/*
 * Accepts or refuses recording names, reads start time and display fields out of them, and derives
 * the keep folder's name for a copy. A start time is computed just for names that pass the
 * expression and the length limit. The display fields are cut from whatever string comes in, so
 * missing pieces turn into empty text. The one state shared between calls is the compiled pattern,
 * built at first use.
 */
#include "screens/browser/recording_name.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ui_utils.h"

const char* const kRecordingPattern =
    "^[0-9]{4}+-[0-9]{2}+-[0-9]{2}+-[0-9]{2}+h-[0-9]{2}+m-[0-9]{2}+s_c[0-9]_"
    "(event|normal|parking|motion|manual|myevent|mynormal|myparking|mymanual)."
    "[A-Z]{2}[A-Z0-9]{1}$";

RecordingPattern::RecordingPattern(const char* pattern) {
    ok = regcomp(&re, pattern, REG_ICASE | REG_EXTENDED | REG_NOSUB) == 0;
}

RecordingPattern::~RecordingPattern() {
    // After a failed regcomp the contents of re are undefined, so there is nothing to free.
    if (ok) regfree(&re);
}

bool RecordingPattern::matches(const std::string& name) const {
    return ok && regexec(&re, name.c_str(), 0, nullptr, 0) == 0;
}

bool isRecordingName(const char* pattern, const std::string& name) {
    RecordingPattern p(pattern);
    return p.matches(name);
}

bool isRecordingName(const std::string& name) {
    static const RecordingPattern pattern;
    return name.size() <= kMaxRecordingName && pattern.matches(name);
}

bool getRecordingTime(const std::string& name, time_t* t) {
    if (!isRecordingName(name)) return false;
    std::vector<std::string> tok;
    splitString(name, tok, "-_");
    if (tok.size() < 6) return false;
    for (int i = 3; i <= 5; i++) tok[i].pop_back();  // the "h", "m" and "s"
    char joined[32];
    int n = snprintf(joined, sizeof joined, "%s%s%s%s%s%s", tok[0].c_str(), tok[1].c_str(),
                     tok[2].c_str(), tok[3].c_str(), tok[4].c_str(), tok[5].c_str());
    // A matching name may hold more digits than the buffer takes; snprintf returns the length it
    // needed, and a cut string is refused rather than read as a date.
    if (n < 0 || static_cast<size_t>(n) >= sizeof joined) return false;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    const char* end = strptime(joined, "%Y%m%d%H%M%S", &tm);
    // Longer digit groups leave digits behind, or read as another date: not a start time.
    if (!end || *end) return false;
    // Lets mktime find out whether summer time applies; the zero from memset would claim standard
    // time and shift summer recordings by an hour.
    tm.tm_isdst = -1;
    time_t v = mktime(&tm);
    if (v < 0) return false;
    *t = v;
    return true;
}

namespace {

// strsep semantics: every delimiter ends a field, so empty fields count.
std::vector<std::string> fields(const std::string& text, size_t count) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (out.size() < count && pos <= text.size()) {
        size_t end = text.find_first_of("-_", pos);
        if (end == std::string::npos) end = text.size();
        // Each field is a 16-byte buffer with its terminating zero.
        out.push_back(text.substr(pos, std::min<size_t>(end - pos, 15)));
        pos = end + 1;
    }
    // Pads with empty fields, so the caller can index all seven even for a name without
    // delimiters.
    out.resize(count);
    return out;
}

std::string upTo63(std::string s) {
    if (s.size() > 63) s.resize(63);
    return s;
}

}  // namespace

RecordingFields parseRecordingName(const std::string& name) {
    std::string stem = name.substr(0, name.rfind('.'));
    std::vector<std::string> f = fields(stem, 7);
    for (int i = 3; i <= 5; i++) f[i] = f[i].substr(0, 2);
    RecordingFields r;
    r.date = upTo63(f[0] + "/" + f[1] + "/" + f[2]);
    r.time = upTo63(f[3] + ":" + f[4] + ":" + f[5]);
    r.channel = f[6];
    return r;
}

void replaceAll(std::string& text, const std::string& needle, const std::string& replacement) {
    if (needle.empty()) return;
    size_t pos = text.find(needle);
    while (pos != std::string::npos) {
        text.replace(pos, needle.size(), replacement);
        // Continues one character past the start of a needle sitting at the end of the
        // replacement: "normal" at 0 becomes "mynormal", whose "normal" starts at 2, and the
        // search resumes at 0 + 8 - 6 + 1 = 3. A shrinking replacement can make this negative,
        // hence the clamp to 0.
        long next =
            static_cast<long>(pos + replacement.size()) - static_cast<long>(needle.size()) + 1;
        pos = text.find(needle, static_cast<size_t>(std::max(next, 0L)));
    }
}

std::string pathBaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string keptBaseName(const std::string& path) {
    std::string name = pathBaseName(path);
    // The folder is already cut off, so "/normal/" in the path stays out of it. No replacement
    // contains another line's needle, so the order of the four does not matter.
    replaceAll(name, "normal", "mynormal");
    replaceAll(name, "parking", "myparking");
    replaceAll(name, "event", "myevent");
    replaceAll(name, "manual", "mymanual");
    return name;
}
