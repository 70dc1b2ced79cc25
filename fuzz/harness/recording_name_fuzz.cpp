// Card file names as the browser and the keep folder read them: any bytes a directory entry
// can hold (no "/", no zero), long ones included.
#include <cstdlib>
#include <string>

#include "screens/browser/recording_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    const bool rec = isRecordingName(name);
    if (rec && name.size() > kMaxRecordingName) abort();
    time_t t = 0;
    if (getRecordingTime(name, &t) && (!rec || t < 0)) abort();
    RecordingFields f = parseRecordingName(name);
    if (f.date.size() > 63 || f.time.size() > 63 || f.channel.size() > 15) abort();
    std::string kept = keptBaseName("/mnt/SD0/normal/" + name);
    if (kept.find('/') != std::string::npos) abort();
    return 0;
}
