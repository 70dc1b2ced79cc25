// Real H.264 for recording tests and benchmarks: test streams made once with ffmpeg's libx264
// from its test pattern (cached under a directory the caller names), split into access units
// as the encoder hands them to the writers (Annex B, a key frame starting with its SPS).
#pragma once

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace zr::testing {

// Runs argv[0] from PATH; true when it exits with status 0.
inline bool run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return false;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Path of an Annex B stream of the given size, rate and length (key frame every second),
// encoded on first use and kept in dir. Small by default; noise (strength 0-100) at a lower qp
// gives the bit rate of a real camera (strength 14 at qp 26: about 6 Mbit/s at 1280x720).
inline std::string h264_test_stream(const std::string& dir, int w, int h, int fps, int frames,
                                    int qp = 36, int noise = 0) {
    mkdir(dir.c_str(), 0755);
    std::string name =
        dir + "/testsrc_" + std::to_string(w) + "x" + std::to_string(h) + "_" +
        std::to_string(fps) + "_" + std::to_string(frames) +
        (qp != 36 || noise ? "_q" + std::to_string(qp) + "n" + std::to_string(noise) : "") +
        ".h264";
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && st.st_size > 0) return name;
    std::string tmp = name + ".tmp" + std::to_string(getpid());
    std::string k = std::to_string(fps);
    std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::string filter = "format=yuv420p";
    if (noise) filter = "noise=alls=" + std::to_string(noise) + ":allf=t+u," + filter;
    std::string x264 = "keyint=" + k + ":min-keyint=" + k + ":scenecut=0:aud=1:repeat-headers=1";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi"};
    for (const std::string& a :
         {std::string("-i"), "testsrc=size=" + size + ":rate=" + k, std::string("-frames:v"),
          std::to_string(frames), std::string("-vf"), filter, std::string("-c:v"),
          std::string("libx264"), std::string("-preset"), std::string("ultrafast"),
          std::string("-bf"), std::string("0"), std::string("-qp"), std::to_string(qp),
          std::string("-x264-params"), x264, std::string("-f"), std::string("h264"), tmp})
        args.push_back(a);
    bool ok = run_program(args);
    if (!ok || rename(tmp.c_str(), name.c_str()) != 0) {
        unlink(tmp.c_str());
        return "";
    }
    return name;
}

// Access units of an Annex B stream written with access unit delimiters; the delimiters are
// dropped, so each unit starts with 00 00 00 01 and a key frame with its SPS (0x67).
inline std::vector<std::vector<uint8_t>> h264_access_units(const std::string& path) {
    std::vector<std::vector<uint8_t>> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    std::vector<size_t> aud;  // offsets of the delimiters (00 00 00 01 09 xx)
    for (size_t i = 0; i + 5 < b.size(); i++)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1 && (b[i + 4] & 0x1F) == 9)
            aud.push_back(i);
    for (size_t k = 0; k < aud.size(); k++) {
        size_t from = aud[k] + 6, to = k + 1 < aud.size() ? aud[k + 1] : b.size();
        if (from < to) out.emplace_back(b.begin() + from, b.begin() + to);
    }
    return out;
}

inline bool h264_is_key(const std::vector<uint8_t>& au) {
    return au.size() > 4 && au[4] == 0x67;
}

}  // namespace zr::testing
