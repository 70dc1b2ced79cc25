/*
 * Builds recordings through the avilib calls from H.264 test streams, and takes files apart again
 * by byte offset and with ffprobe. write_recording creates the file, declares the streams, writes
 * the header and then adds chunks in rounds, one round for a front frame, noting where each chunk
 * goes just before it is written. check_layout walks the bytes without avilib and gathers
 * mismatches as text instead of stopping at the first. The streams come from units(), which keeps
 * them in memory for the life of the process.
 */
#include "avi_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board_fixture.h"
#include "fsh.h"
#include "h264_stream.h"

namespace avitest {

using fsh::rd16;
using fsh::rd32;

std::string stream_dir() {
    return zr::testing::build_dir() + "/test-data";
}

// A file that cannot be opened reads as an empty string, so a caller sees a size or content
// mismatch, not an error.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

// The command goes through the shell with stderr folded into the output, so error texts land in
// out as well. The result is -1 when the command could not be started or was ended by a signal; in
// the first case out is left as it was.
int run(const std::string& cmd, std::string* out) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
    // The output is read to its end before pclose waits for the exit status; a child with much to
    // say would otherwise block on a full pipe.
    int st = pclose(p);
    if (out) *out = s;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The keys are ffprobe's flat names, such as streams.stream.0.codec_name. The path is put between
// single quotes in the command, so it must not contain one itself.
std::map<std::string, std::string> ffprobe(const std::string& path) {
    std::string out;
    run("ffprobe -v error -count_packets -show_entries "
        "stream=index,codec_type,codec_name,codec_tag_string,sample_rate,channels,nb_frames,"
        "nb_read_packets,r_frame_rate,start_pts,time_base -of flat '" +
            path + "'",
        &out);
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Cuts at the first '=', so a value may hold more of them. Lines without one, such as
        // messages from stderr, are dropped.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        // Flat output quotes its strings but not its numbers; without the quotes both kinds
        // compare as plain text.
        if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
        m[line.substr(0, eq)] = v;
    }
    return m;
}

// The flush brings chunks still held in the stream buffer into the file. AVI_finish_file is not
// called, so the header keeps the counts of its last rewrite. The context is freed here and must
// not be used again.
void abandon(avi_t* avi) {
    fflush(avi->fp);
    fclose(avi->fp);
    free(avi->idx);
    free(avi->video_index);
    free(avi->audio_index);
    free(avi->iobuf);
    free(avi);
}

namespace {

// Frame n's header; its capture time steps by frame_ms (0: the 30 fps camera's 33 ms steps).
std::vector<uint8_t> make_fsh(int ch, uint32_t n, size_t vl, bool key, int frame_ms) {
    FshFields f;
    f.seqnum = (uint8_t)n;
    f.ch = (uint8_t)ch;
    f.len = (uint32_t)(72 + vl);
    // With frame_ms 100, frame 25 lies at 2500 ms: second +2, 500 ms. With 0, frame 29 lies at 957
    // ms and frame 30 starts the next second at 0, so that one step is 43 ms.
    f.sec = 1800000000u + (frame_ms ? n * frame_ms / 1000 : n / 30);
    f.msec = (uint16_t)(frame_ms ? n * frame_ms % 1000 : n % 30 * 33);
    f.codectype = 1;
    f.vl = (uint32_t)vl;
    f.vop = key ? 1 : 0;
    f.fps = 30;
    f.fc = (uint8_t)(n % 30);
    f.gs_x = 0.01f * (float)n, f.gs_y = -0.5f, f.gs_z = 1.0f;
    f.speed = 42.5f, f.lati = 37.5f, f.longi = 127.0f, f.gps_time = 1800000000u + n / 30;
    std::vector<uint8_t> h(FSH_SIZE);
    fsh::pack(f, h.data());
    return h;
}

// Streams are cached by size and length, such as "1280x720/60". The returned reference stays good
// when later calls add entries, since a std::map does not move its elements; write_recording
// relies on this by holding two at once.
const std::vector<std::vector<uint8_t>>& units(int w, int h, int frames) {
    static std::map<std::string, std::vector<std::vector<uint8_t>>> cache;
    std::string key = std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(frames);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    std::string p = zr::testing::h264_test_stream(stream_dir(), w, h, 30, frames);
    return cache[key] = zr::testing::h264_access_units(p);
}

}  // namespace

// A failure before the first chunk returns a Recording with no chunks, which the tests check for.
// The chunks of a round go in as audio, front picture, front header, then rear picture and rear
// header once that camera has joined.
Recording write_recording(const std::string& path, const RecPlan& s) {
    Recording r;
    r.path = path;
    const auto& front = units(1280, 720, s.front_frames);
    const auto& rear = units(720, 480, s.rear_frames);
    if ((int)front.size() != s.front_frames || (s.two_cameras && (int)rear.size() != s.rear_frames))
        return r;
    avi_t* a = AVI_create_output_file(path.c_str());
    if (!a) return r;
    AVI_set_video_stream(a, 1280, 720, 30.0, "H264");
    if (s.two_cameras) AVI_set_video2_stream(a, 720, 480, 30.0, "H264");
    if (s.audio) AVI_set_audio_stream(a, 1, 22050, 16, 1);
    AVI_set_data_stream(a, s.data_value);
    // Puts the declared streams into the file ahead of the first chunk, so a file cut before a
    // later rewrite still has a header to read.
    AVI_update_header(a);
    // Takes the chunk's offset from a->pos, so it has to run right before the write it describes;
    // after the write, pos already points at the next chunk.
    auto add = [&](const char* kind, int stream, uint32_t len, bool key) {
        char id[16];
        snprintf(id, sizeof id, "%02d%s", stream, kind);
        r.chunks.push_back({id, a->pos, len, key});
    };
    int data = a->data.stream;
    // The sound of one frame at 30 fps: 22050 samples / 30 = 735, at two bytes each 1470.
    std::vector<uint8_t> pcm(1470);
    int rear_i = 0;
    for (int i = 0; i < s.front_frames; i++) {
        if (s.audio) {
            for (size_t k = 0; k < pcm.size(); k++) pcm[k] = (uint8_t)((i * 7 + k * 13) & 0xFF);
            add("wb", a->audio.stream, (uint32_t)pcm.size(), true);
            AVI_write_audio_chunk(a, pcm.data(), (long)pcm.size());
        }
        bool key = zr::testing::h264_is_key(front[i]);
        add("dc", 0, (uint32_t)front[i].size(), key);
        AVI_write_video_frame(a, front[i].data(), (long)front[i].size(), key ? 1 : 0);
        auto h = make_fsh(0, (uint32_t)i, front[i].size(), key, s.frame_ms);
        add("tx", data, FSH_SIZE, false);
        AVI_write_text_chunk(a, h.data(), FSH_SIZE);
        r.front_fsh.append((const char*)h.data(), FSH_SIZE);
        // One rear frame goes in per round from rear_delay on, until either camera runs out: 60
        // front frames with a delay of 7 leave room for 53 rear ones.
        if (s.two_cameras && i >= s.rear_delay && rear_i < s.rear_frames) {
            // Comes out as i, the index of the front frame just written: a rear camera that joins
            // in the round of frame 7 gets start 7.
            if (rear_i == 0) r.rear_start = (uint32_t)((uint64_t)i * 33388 / 33388);
            const auto& u = rear[rear_i];
            bool k2 = zr::testing::h264_is_key(u);
            add("dc", 1, (uint32_t)u.size(), k2);
            AVI_write_video2_frame(a, u.data(), (long)u.size(), k2 ? 1 : 0);
            auto h2 = make_fsh(1, (uint32_t)rear_i, u.size(), k2, s.frame_ms);
            // Rear headers take the number after the data stream's, which no stream list in the
            // header declares.
            add("tx", data + 1, FSH_SIZE, false);
            AVI_write_text2_chunk(a, h2.data(), FSH_SIZE);
            rear_i++;
        }
        // The rewrite comes at the end of the round, so the header's counts include this round's
        // rear chunks. With key frames at 0 and 30, header_frames ends at 31.
        if (key) {
            AVI_update_header(a);
            r.header_frames = i + 1;
        }
    }
    if (!s.finish) {
        abandon(a);
        return r;
    }
    // Has to come before the finish, which stores the rate in the header.
    if (s.close_fps > 0) {
        a->video[0].fps = s.close_fps;
        if (s.two_cameras) a->video[1].fps = s.close_fps;
    }
    AVI_finish_file(a);
    return r;
}

// ---- layout checker -----------------------------------------------------------------------

namespace {

// Collects the mismatches of one file. It holds a reference to the bytes, so they must outlive it.
struct Checker {
    const std::string& b;
    std::vector<std::string> problems;
    // An offset past the end yields a marker value instead of reading outside the string, so a
    // short file shows up as a mismatch.
    uint32_t u32(size_t off) const {
        return off + 4 <= b.size() ? rd32((const uint8_t*)b.data() + off) : 0xDEADBEEF;
    }
    uint16_t u16(size_t off) const {
        return off + 2 <= b.size() ? rd16((const uint8_t*)b.data() + off) : 0xDEAD;
    }
    std::string cc(size_t off) const { return off + 4 <= b.size() ? b.substr(off, 4) : "????"; }
    void eq(const std::string& what, uint64_t got, uint64_t want) {
        if (got != want)
            problems.push_back(what + ": " + std::to_string(got) + " != " + std::to_string(want));
    }
    void is(const std::string& what, size_t off, const std::string& want) {
        if (cc(off) != want) problems.push_back(what + ": '" + cc(off) + "' != '" + want + "'");
    }
    // Reports the first bad byte of the range and stops there; a byte beyond the end of the file
    // counts as bad.
    void zeros(const std::string& what, size_t off, size_t n) {
        for (size_t i = 0; i < n; i++)
            if (off + i >= b.size() || b[off + i] != 0) {
                problems.push_back(what + ": non-zero byte at " + std::to_string(off + i));
                return;
            }
    }
};

}  // namespace

std::vector<std::string> check_layout(const std::string& bytes, const Expect& e) {
    Checker c{bytes, {}};
    if (bytes.size() < 2048) return {"shorter than the header area"};
    int nstreams = 2 + (e.two_cameras ? 1 : 0) + (e.audio ? 1 : 0);
    // Where the stream lists end: 88 + 2 * 132 + 108 + 156 = 616 for two cameras with sound, 484
    // for one. The hdrl size counts from offset 20, so it is 596 or 464.
    uint32_t end = 88 + 132 * (e.two_cameras ? 2 : 1) + (e.audio ? 108 : 0) + 156;
    c.is("RIFF", 0, "RIFF");
    c.eq("RIFF size", c.u32(4), bytes.size() - 8);
    c.is("form", 8, "AVI ");
    c.is("hdrl LIST", 12, "LIST");
    c.eq("hdrl size", c.u32(16), end - 20);
    c.is("hdrl", 20, "hdrl");
    c.is("avih", 24, "avih");
    c.eq("avih size", c.u32(28), 56);
    c.eq("max bytes/s", c.u32(36), 10000000);
    c.eq("padding", c.u32(40), 0);
    c.eq("avih flags", c.u32(44), e.indexed ? 0x10010 : 0x10000);
    c.eq("initial frames", c.u32(52), 0);
    c.eq("stream count", c.u32(56), (uint32_t)nstreams);
    c.eq("suggested buffer", c.u32(60), 0);
    c.zeros("avih reserved", 72, 16);
    uint32_t usec1 = c.u32(32);
    if (usec1 == 0) c.problems.push_back("zero microseconds per frame");

    // Stream lists.
    struct S {
        // lists holds the expected streams in file order. Their lengths are read in the first loop
        // but compared after the chunk walk, when the true counts are known.
        std::string kind;
        uint32_t at;
        uint32_t len = 0;  // strh length
        uint32_t start = 0;
    };
    std::vector<S> lists;
    uint32_t p = 88;
    lists.push_back({"vids", p}), p += 132;
    if (e.two_cameras) lists.push_back({"vids", p}), p += 132;
    if (e.audio) lists.push_back({"auds", p}), p += 108;
    lists.push_back({"dats", p}), p += 156;
    for (size_t i = 0; i < lists.size(); i++) {
        S& s = lists[i];
        std::string n = "stream " + std::to_string(i) + " ";
        uint32_t size = s.kind == "vids" ? 124 : s.kind == "auds" ? 100 : 148;
        c.is(n + "LIST", s.at, "LIST");
        c.eq(n + "list size", c.u32(s.at + 4), size);
        c.is(n + "strl", s.at + 8, "strl");
        c.is(n + "strh", s.at + 12, "strh");
        c.eq(n + "strh size", c.u32(s.at + 16), 64);
        c.is(n + "type", s.at + 20, s.kind);
        c.zeros(n + "flags/priority/initial", s.at + 28, 12);
        c.eq(n + "quality", c.u32(s.at + 60), 0xFFFFFFFF);
        c.zeros(n + "strh tail", s.at + 68, 16);
        c.is(n + "strf", s.at + 84, "strf");
        s.len = c.u32(s.at + 52);
        // Audio and data must start at 0. A camera may join late, so the start of a video stream
        // is not judged here; the tests compare it themselves.
        s.start = c.u32(s.at + 48);
        if (s.kind == "vids") {
            c.is(n + "handler", s.at + 24, "H264");
            c.eq(n + "rate", c.u32(s.at + 44), 1000000);
            if (c.u32(s.at + 40) == 0) c.problems.push_back(n + "zero scale");
            c.eq(n + "strf size", c.u32(s.at + 88), 40);
            c.eq(n + "bitmap size", c.u32(s.at + 92), 40);
            c.eq(n + "planes", c.u16(s.at + 104), 1);
            c.eq(n + "bpp", c.u16(s.at + 106), 24);
            c.is(n + "compression", s.at + 108, "H264");
            c.eq(n + "image size", c.u32(s.at + 112),
                 (uint64_t)c.u32(s.at + 96) * c.u32(s.at + 100));
            c.zeros(n + "strf tail", s.at + 116, 16);
        } else if (s.kind == "auds") {
            c.is(n + "handler", s.at + 24, "WAV2");
            // Rate over scale is 44100 / 2 = 22050 samples per second, so the stream length counts
            // two-byte samples, not bytes.
            c.eq(n + "scale", c.u32(s.at + 40), 2);
            c.eq(n + "rate", c.u32(s.at + 44), 44100);
            c.eq(n + "start", s.start, 0);
            c.eq(n + "suggested", c.u32(s.at + 56), 22050);
            c.eq(n + "sample size", c.u32(s.at + 64), 2);
            c.eq(n + "strf size", c.u32(s.at + 88), 16);
            c.eq(n + "format", c.u16(s.at + 92), 1);
            c.eq(n + "channels", c.u16(s.at + 94), 1);
            c.eq(n + "sample rate", c.u32(s.at + 96), 22050);
            c.eq(n + "bytes/s", c.u32(s.at + 100), 44100);
            c.eq(n + "align", c.u16(s.at + 104), 2);
            c.eq(n + "bits", c.u16(s.at + 106), 16);
        } else {
            c.is(n + "handler", s.at + 24, "USER");
            c.eq(n + "scale", c.u32(s.at + 40), usec1);
            c.eq(n + "rate", c.u32(s.at + 44), 1000000);
            c.eq(n + "start", s.start, 0);
            c.eq(n + "strf size", c.u32(s.at + 88), 64);
            c.eq(n + "strf word", c.u32(s.at + 92), 100);
            c.eq(n + "data value", c.u32(s.at + 96), (uint32_t)e.data_value);
            c.zeros(n + "strf tail", s.at + 100, 56);
        }
    }
    c.eq("video 1 scale = avih", c.u32(88 + 40), usec1);
    c.is("JUNK", end, "JUNK");
    // The filler has an 8-byte header at end, and its body must run up to the movi LIST at 2036.
    // With end 616 that makes 2028 - 616 = 1412 bytes.
    c.eq("JUNK size", c.u32(end + 4), 2028 - end);
    c.zeros("JUNK body", end + 8, 2028 - end);
    c.is("movi LIST", 2036, "LIST");
    c.is("movi", 2044, "movi");

    // Chunks.
    int data_no = (int)lists.size() - 1;
    char tag[16];
    auto id_of = [&](int n, const char* k) {
        snprintf(tag, sizeof tag, "%02d%s", n, k);
        return std::string(tag);
    };
    std::map<std::string, uint32_t> count;
    std::vector<Chunk> chunks;
    uint64_t off = 2048, audio_bytes = 0;
    // For an indexed file 0 stands for "idx1 not met yet"; without an index the chunks must run to
    // the end of the file.
    uint64_t movi_end = e.indexed ? 0 : bytes.size();
    while (off + 8 <= bytes.size()) {
        std::string id = c.cc(off);
        uint32_t len = c.u32(off + 4);
        // Also ends the walk in a file that should have no index; the bytes left over are then
        // reported below.
        if (id == "idx1") {
            movi_end = off;
            break;
        }
        if (off + 8 + len > bytes.size()) {
            c.problems.push_back("chunk " + id + " at " + std::to_string(off) +
                                 " runs past the end");
            break;
        }
        bool known = id == id_of(0, "dc") || id == id_of(data_no, "tx") ||
                     (e.two_cameras && (id == id_of(1, "dc") || id == id_of(data_no + 1, "tx"))) ||
                     (e.audio && id == id_of(data_no - 1, "wb"));
        if (!known) c.problems.push_back("unexpected chunk " + id + " at " + std::to_string(off));
        if ((len & 1) && bytes[off + 8 + len] != 0) c.problems.push_back("pad byte not zero");
        if (id.substr(2) == "tx" && (len != 72 || c.u32(off + 8) != FSH_START_CODE))
            c.problems.push_back("frame header chunk without FSH at " + std::to_string(off));
        if (id.substr(2) == "wb") audio_bytes += len;
        // A picture counts as a key frame when the byte after its 4-byte start code is 0x67, an
        // H.264 sequence parameter set. That byte sits at off + 12: 8 bytes of chunk header, then
        // the start code.
        bool key = id.substr(2) == "wb" ||
                   (id.substr(2) == "dc" && len > 4 && (uint8_t)bytes[off + 12] == 0x67);
        chunks.push_back({id, (int64_t)off, len, key});
        count[id]++;
        // Chunks start on even offsets: a 9-byte payload takes 8 + 9 + 1 = 18 bytes, while its
        // length field still says 9.
        off += 8 + len + (len & 1);
    }
    if (!movi_end) {
        c.problems.push_back("no idx1");
        movi_end = off;
    }
    if (!e.indexed && off != bytes.size()) c.problems.push_back("bytes after the last chunk");
    c.eq("movi size", c.u32(2040), movi_end - 2044);
    c.eq("avih frames", c.u32(48), count[id_of(0, "dc")]);
    c.eq("video 1 length", lists[0].len, count[id_of(0, "dc")]);
    if (e.two_cameras) c.eq("video 2 length", lists[1].len, count[id_of(1, "dc")]);
    if (e.audio) c.eq("audio length", lists[lists.size() - 2].len, audio_bytes / 2);
    // Counts the front headers alone; the rear ones carry the next number and enter no length in
    // the header.
    c.eq("data length", lists.back().len, count[id_of(data_no, "tx")]);
    if (e.indexed) {
        c.eq("idx1 size", c.u32(movi_end + 4), 16 * chunks.size());
        c.eq("file ends after idx1", bytes.size(), movi_end + 8 + 16 * chunks.size());
        // The index has one 16-byte entry per chunk, in file order, with offsets counted from the
        // start of the file. The loop gives up at 20 problems, as one shifted entry would make the
        // following ones fail too.
        for (size_t i = 0; i < chunks.size() && c.problems.size() < 20; i++) {
            size_t q = movi_end + 8 + 16 * i;
            const Chunk& k = chunks[i];
            std::string n = "idx1[" + std::to_string(i) + "] ";
            c.is(n + "id", q, k.id);
            bool video = k.id.substr(2) == "dc";
            c.eq(n + "flags", c.u32(q + 4), k.id.substr(2) == "wb" || (video && k.key) ? 0x10 : 0);
            c.eq(n + "offset", c.u32(q + 8), (uint64_t)k.offset);
            c.eq(n + "length", c.u32(q + 12), k.len);
        }
    }
    return c.problems;
}

}  // namespace avitest
