// Shared by the recording-file tests: recordings written from real H.264, a strict checker of
// the file's byte tables, and ffprobe/ffmpeg runs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "record/record_avilib.h"

namespace avitest {

struct RecPlan {
    bool two_cameras = true;
    int front_frames = 60;
    int rear_frames = 60;
    int rear_delay = 0;  // front frames written before the rear camera's first
    bool audio = true;
    int data_value = 0;
    bool finish = true;    // false: leave the file as a power cut would (no idx1)
    double close_fps = 0;  // > 0: the measured rate the writer stores before the close
    int frame_ms = 0;      // capture-time step of the frame headers; 0: 30 fps
};

// One chunk as the writer put it in the file.
struct Chunk {
    std::string id;
    int64_t offset;  // of the 8-byte header
    uint32_t len;
    bool key;
};

struct Recording {
    std::string path;
    std::vector<Chunk> chunks;  // in file order
    std::string front_fsh;      // the camera-1 frame headers, concatenated
    uint32_t rear_start = 0;    // start field the rear stream must get
    int header_frames = 0;      // front frames at the last header rewrite
};

// Directory with the cached test streams.
std::string stream_dir();
// Writes a recording from the cached test streams as the file writers do.
Recording write_recording(const std::string& path, const RecPlan& plan);
// Closes a writing context without index or header, as a power cut leaves it.
void abandon(avi_t* avi);

// What the checker expects besides what the file itself must agree with.
struct Expect {
    bool two_cameras = true;
    bool audio = true;
    bool indexed = true;  // idx1 present and flagged
    int data_value = 0;
};

// Strict check of the layout; returns the problems found (empty when the file is right).
std::vector<std::string> check_layout(const std::string& bytes, const Expect& e);

std::string read_all(const std::string& path);
void write_all(const std::string& path, const std::string& bytes);

// ffprobe of one file: flat "key=value" lines as a map (streams.stream.N.field).
std::map<std::string, std::string> ffprobe(const std::string& path);
// Runs a command line of fixed arguments; returns exit status and output.
int run(const std::string& cmd, std::string* out = nullptr);

}  // namespace avitest
