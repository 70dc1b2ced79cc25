// Recording names as the UI reads them: one regular expression decides what the browser lists
// and what the keep folder recognises; the start time, date and camera count come from the
// name's fields ("2014-01-02-03h-04m-05s_c2_normal.avi").
#pragma once

#include <regex.h>

#include <ctime>
#include <string>

// Case-folded POSIX extended expression. "{4}+" and "{2}+" repeat the group (one or more runs
// of four or two digits) and the "." before the extension matches any character.
extern const char* const kRecordingPattern;

// Card names are outside input: a name of more than this many characters is no recording,
// however well it matches (the digit groups admit any length).
constexpr size_t kMaxRecordingName = 127;

// A pattern compiled once for a whole listing (one regcomp per entry costs a listing of a
// full card most of its time: bench/browser_listing_bench.cpp).
class RecordingPattern {
  public:
    explicit RecordingPattern(const char* pattern = kRecordingPattern);
    ~RecordingPattern();
    RecordingPattern(const RecordingPattern&) = delete;
    RecordingPattern& operator=(const RecordingPattern&) = delete;
    // A pattern that does not compile matches nothing.
    bool matches(const std::string& name) const;

  private:
    regex_t re;
    bool ok = false;
};

// Whether `name` (a base name) is a recording name; compiles `pattern` for this one call.
bool isRecordingName(const char* pattern, const std::string& name);
// The process-wide compiled recording pattern, with the length limit.
bool isRecordingName(const std::string& name);

// The start time of a recording name as local time (mktime); false for other names, for a
// time mktime cannot represent and for one before 1970.
bool getRecordingTime(const std::string& name, time_t* t);

// What an item of the browser shows: "2014/01/02", "03:04:05" and "c2".
struct RecordingFields {
    std::string date, time, channel;
};
RecordingFields parseRecordingName(const std::string& name);

// Replaces every occurrence in place; the search goes on behind the inserted text, so a
// replacement that holds the needle ("normal" -> "mynormal") is not replaced again.
void replaceAll(std::string& text, const std::string& needle, const std::string& replacement);

// The keep folder's name for a copy of `path`: its base name with every kind mapped to the
// keep folder's own ("normal" -> "mynormal", "parking", "event", "manual" likewise).
std::string keptBaseName(const std::string& path);

// The part of a path after its last "/".
std::string pathBaseName(const std::string& path);
