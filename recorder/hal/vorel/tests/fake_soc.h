// A stand-in for the SoC's VPU, capture, framebuffer, overlay, composite and multiplexer
// drivers: answers every request the recorder sends, decodes each block into one line of a
// call trace, and gives the encoder and multiplexer mappings real memory.
#pragma once

#include <linux/fb.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_abi.h"
#include "frame_queue_layout.h"
#include "sim_device.h"
#include "vpu_abi.h"

namespace fake_soc {

// A call record that several threads may write to. last_ and repeat_ describe the newest entry of
// lines_; last_ holds its bare text, because the stored entry may already carry a repeat suffix.
class Trace {
  public:
    // Repeats of the same line are folded into "line xN".
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lk(mu_);
        if (!lines_.empty() && last_ == line) {
            // Rebuilt from the bare line each time: three adds of "video0 QBUF" leave the single
            // entry "video0 QBUF x3".
            lines_.back() = line + " x" + std::to_string(++repeat_);
            return;
        }
        last_ = line;
        repeat_ = 1;
        lines_.push_back(line);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lk(mu_);
        // Taking the lines empties the trace, so the next add starts a fresh entry even when its
        // text equals the last one taken.
        auto v = std::move(lines_);
        lines_.clear();
        last_.clear();
        return v;
    }
    // Drains the trace through take(), so a second call in a row returns an empty string unless
    // something was added in between.
    std::string joined() {
        std::string s;
        for (auto& l : take()) s += l + "\n";
        return s;
    }

  private:
    std::mutex mu_;
    std::vector<std::string> lines_;
    std::string last_;
    int repeat_ = 0;
};

// Declared apart from the definition because GCC does not accept the attribute on a definition. It
// makes the compiler check the arguments against the format string.
inline std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char* f, ...) {
    char b[512];
    va_list ap;
    va_start(ap, f);
    // Output is cut at 511 characters, so long lines are put together from several calls.
    vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

struct Board;
const char* const kNodes[] = {"vpu_mgr", "vpu_enc", "vpu_dec", "video0",    "video1", "video2",
                              "video3",  "fb0",     "overlay", "composite", "zr_mux"};
// The board the fake nodes serve: the one installed last. The recorder's drivers keep their
// descriptors for the whole process, so a node opened under one test's board is used again
// under the next one's, whose board must then answer it.
inline Board*& current_board() {
    // A static inside an inline function is one object for the whole program, so every source file
    // that includes this header sees the same board.
    static Board* b = nullptr;
    return b;
}

// Settings and recordings of one test. The test owns the board; open nodes hold no pointer to it
// and look up the installed one on each request.
struct Board {
    Trace trace;
    int lcd_w = 800, lcd_h = 480;
    // Written back as the granted count for every buffer request, whatever number was asked for.
    unsigned granted_buffers = 14;
    // When set, the format request returns -1 but still appears in the trace.
    bool fail_s_fmt = false;
    // Encoder output memory and the wait-for-output request.
    uint8_t* enc_map = nullptr;
    std::mutex out_mu;
    std::condition_variable out_cv;
    uint64_t out_gen = 0;
    std::chrono::microseconds wait_limit{2000};
    // Off by default, since the number of waits depends on thread timing and would make traces
    // differ from run to run.
    bool trace_waits = false;
    int audio_refusals = 0;  // audio pushes refused before one is taken
    std::vector<uint8_t> mux_map;
    std::vector<std::vector<uint8_t>> osd_images;  // copies of each OSD write
    // Called on the requesting thread before the GPS line is traced, so lines it causes come
    // first. A test can use it to send G-sensor data while a GPS send is in progress.
    std::function<void()> during_gps;              // runs inside a GPS request

    Board() {
        void* p =
            mmap(nullptr, FQ_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        enc_map = static_cast<uint8_t*>(p);
        mux_map.resize(8294400);
    }
    // The nodes go with the board installed last: a later open finds no node rather than a
    // board that is gone.
    ~Board() {
        // A board that has already been replaced must leave the nodes alone, as they now serve its
        // successor.
        if (current_board() == this) {
            current_board() = nullptr;
            for (const char* n : kNodes) zr::sim::unregister_device(std::string("/dev/") + n);
        }
        // Mappings of vpu_enc point straight into this memory, so their users must have finished
        // by now.
        munmap(enc_map, FQ_MAP_SIZE);
    }
    // Wakes a reader blocked in the wait-for-output request.
    void output_added() {
        std::lock_guard<std::mutex> lk(out_mu);
        // Changed under the lock, so a waiter cannot miss it between testing the counter and going
        // to sleep.
        out_gen++;
        out_cv.notify_all();
    }
    // Waits for output added after entry: with out_gen at 5 it returns once the counter differs
    // from 5, or after wait_limit, 2 ms by default. Output added earlier does not shorten the
    // wait. The predicate also absorbs spurious wake-ups.
    void wait_output() {
        std::unique_lock<std::mutex> lk(out_mu);
        uint64_t g = out_gen;
        out_cv.wait_for(lk, wait_limit, [&] { return out_gen != g; });
    }
};

// One open fake node. It stores nothing but its name, which selects the request decoder, and finds
// the board anew on each call; this lets a descriptor opened in one test work in the next.
class File : public zr::sim::SimFile {
  public:
    explicit File(std::string name) : name_(std::move(name)) {}
    void* mmap(void*, size_t length, int, int, off_t) override {
        board()->trace.add(fmt("%s mmap %zu", name_.c_str(), length));
        if (name_ == "vpu_enc") return board()->enc_map;
        if (name_ == "zr_mux") return board()->mux_map.data();
        if (name_ == "vpu_dec") {
            // One buffer for the whole process and not one per board, because the decoder code
            // keeps its mapping across tests. Offset queries answer 4096, so pushed chunks land at
            // that byte.
            static std::vector<uint8_t> dec(VPU_DEC_MAP_SIZE);
            return dec.data();
        }
        errno = ENODEV;
        return MAP_FAILED;
    }
    int ioctl(unsigned long req, void* arg) override;
    void release() override {
        // Uses current_board() directly because a descriptor may be closed after the last board
        // has gone, where board() would abort.
        if (Board* b = current_board()) b->trace.add(name_ + " close");
    }
    // The installed board; a node used while none is installed ends the test program.
    static Board* board() {
        Board* b = current_board();
        if (!b) {
            fprintf(stderr, "fake_soc: a node is used while no board is installed\n");
            abort();
        }
        return b;
    }

  private:
    // Appends n 32-bit words separated by commas, so the block behind the pointer must be at least
    // 4 * n bytes long.
    int ints(const void* a, int n, std::string* s) {
        const int32_t* v = static_cast<const int32_t*>(a);
        for (int i = 0; i < n; i++) *s += (i ? "," : "") + std::to_string(v[i]);
        return 0;
    }
    int vpu(unsigned long req, void* arg);
    int video(unsigned long req, void* arg);
    int display(unsigned long req, void* arg);
    std::string name_;
};

inline int File::ioctl(unsigned long req, void* arg) {
    // rfind from position 0 can match only at the start, so this is a prefix test. Names matching
    // neither prefix, such as fb0 and zr_mux, go to display().
    if (name_.rfind("vpu_", 0) == 0) return vpu(req, arg);
    if (name_.rfind("video", 0) == 0) return video(req, arg);
    return display(req, arg);
}

inline int File::vpu(unsigned long req, void* arg) {
    std::string s = name_ + " " + std::to_string(req);
    if (name_ == "vpu_mgr") {
        s += " clock ";
        ints(arg, 6, &s);
    } else if (name_ == "vpu_enc") {
        switch (req) {
            case VPU_ENC_SET_PARAM:
            case VPU_ENC_START:
            case VPU_ENC_STOP:
            case VPU_ENC_RESET: {
                auto* c = static_cast<const enc_param_block*>(arg);
                s += fmt(" ctx count=%d", c->count);
                // Only the parameter request lists the entries; start, stop and reset pass the
                // same context and show just its count.
                if (req == VPU_ENC_SET_PARAM)
                    for (auto& e : c->entry)
                        s += fmt(" [%d en=%d q=%d/%d/%d fps=%d br=%d gop=%d %dx%d/%dx%d]", e.index,
                                 e.enable, e.init_quant, e.min_quant, e.max_quant, e.frame_rate,
                                 e.bitrate, e.gop, e.src_width, e.src_height, e.enc_width,
                                 e.enc_height);
                break;
            }
            case VPU_ENC_WAIT_OUTPUT:
                // Traced before blocking, so the line keeps its place ahead of whatever happens
                // during the wait. The direct return bypasses the common trace call at the end.
                if (board()->trace_waits) board()->trace.add(s);
                board()->wait_output();
                return 0;
            case VPU_ENC_CHANGE_PARAM: {
                auto* c = static_cast<const enc_change_block*>(arg);
                s += " change";
                for (int i = 0; i < 4; i++)
                    s += fmt(" [%d fps=%d gop=%d br=%d q=%d..%d]", c->enable[i], c->frame_rate[i],
                             c->gop[i], c->bitrate[i], c->min_quant[i], c->max_quant[i]);
                break;
            }
            case VPU_ENC_PUSH_AUDIO:
                // With audio_refusals at 2, the first two pushes return -1 and are traced as
                // refused, and the third is accepted.
                if (board()->audio_refusals > 0) {
                    board()->audio_refusals--;
                    board()->trace.add(s + " audio refused");
                    return -1;
                }
                s += " audio";
                break;
            default:
                // The remaining encoder requests pass a pointer to one int, such as the audio
                // size, video mode or debug switch. A request with a null argument needs its own
                // case above.
                s += " int=" + std::to_string(*static_cast<int*>(arg));
        }
    } else {  // vpu_dec
        if (req == DEC_SET_CHANNEL_PARAM) {
            s += " ch ";
            ints(arg, 24, &s);
        } else if (req == VDEC_START) {
            s += " start ";
            ints(arg, 17, &s);
        } else if (req == V_DECODER_BUFFER_QUARY) {
            *static_cast<int*>(arg) = 4096;
        } else if (arg) {
            // Stop and reset carry no argument, so their lines end after the request number.
            s += " int=" + std::to_string(*static_cast<int*>(arg));
        }
    }
    board()->trace.add(s);
    return 0;
}

inline int File::video(unsigned long req, void* arg) {
    std::string s = name_;
    switch (req) {
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(arg);
            s += fmt(" S_FMT %ux%u fourcc=%.4s field=%u size=%u", f->fmt.pix.width,
                     f->fmt.pix.height, reinterpret_cast<const char*>(&f->fmt.pix.pixelformat),
                     f->fmt.pix.field, f->fmt.pix.sizeimage);
            // Traced before the result is chosen, so a refused format is recorded as well.
            board()->trace.add(s);
            return board()->fail_s_fmt ? -1 : 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(arg);
            s += fmt(" REQBUFS %u", r->count);
            // V4L2 drivers report the granted number in the same field. The trace line was built
            // first and therefore shows the number requested.
            r->count = board()->granted_buffers;
            break;
        }
        case VIDIOC_QUERYBUF:
            // The caller's buffer structure is left untouched, so its offset and length stay as
            // the caller set them.
            s += " QUERYBUF";
            break;
        case VIDIOC_QBUF:
            s += " QBUF";
            break;
        case VIDIOC_STREAMON:
            s += " STREAMON";
            break;
        case VIDIOC_STREAMOFF:
            s += " STREAMOFF";
            break;
        case CAP_SET_CAMERA_FRAME: {
            auto* f = static_cast<const cap_frame_block*>(arg);
            s += fmt(" frame %u,%u %ux%u", f->x, f->y, f->width, f->height);
            break;
        }
        case CAP_WRITE_OSD0:
        case CAP_WRITE_OSD1:
        case CAP_WRITE_OSD2:
        case CAP_WRITE_OSD3: {
            auto* o = static_cast<const cap_osd_block*>(arg);
            // Kind 3 alone is told apart here; the other three requests show as osd0.
            s += fmt(" osd%d first=%u %u,%u %ux%u", req == CAP_WRITE_OSD3 ? 3 : 0, o->first, o->x,
                     o->y, o->width, o->height);
            // Planar 4:2:0 takes one and a half bytes per pixel: 320x40 gives 12800 * 3 / 2 =
            // 19200 bytes. The image is copied so that a test can inspect it after the caller's
            // buffer is gone.
            board()->osd_images.emplace_back(o->image, o->image + o->width * o->height * 3 / 2);
            break;
        }
        case CAP_SET_GPS_INFO: {
            auto* w = static_cast<const cap_info_wrapper*>(arg);
            auto* g = static_cast<const cap_gps_info*>(w->block);
            s += fmt(" gps kind=%d size=%d flags=%#x %.4f,%.4f %.1fkm/h t=%d", w->kind, w->size,
                     g->flags, g->latitude, g->longitude, g->speed, g->fix_time);
            if (board()->during_gps) board()->during_gps();
            break;
        }
        case CAP_SET_GSENSOR_INFO: {
            auto* w = static_cast<const cap_info_wrapper*>(arg);
            auto* g = static_cast<const cap_gsensor_info*>(w->block);
            s += fmt(" gsensor kind=%d size=%d %.2f/%.2f/%.2f", w->kind, w->size, g->x, g->y, g->z);
            break;
        }
        case CAP_SET_DEBUG:
            s += fmt(" debug %d", *static_cast<int*>(arg));
            break;
        default:
            s += fmt(" %#lx", req);
    }
    board()->trace.add(s);
    return 0;
}

// Requests are told apart by node name and number together, since each driver has its own
// numbering. Numbers are traced in hexadecimal, unlike the decimal ones of the vpu nodes.
inline int File::display(unsigned long req, void* arg) {
    std::string s = name_ + fmt(" %#lx", req);
    if (name_ == "fb0" && req == FBIOGET_VSCREENINFO) {
        auto* v = static_cast<fb_var_screeninfo*>(arg);
        // The only reply data this function writes; the recorder reads its LCD size from here,
        // 800x480 unless the test changes it.
        v->xres = board()->lcd_w;
        v->yres = board()->lcd_h;
        s += " vscreeninfo";
    } else if (name_ == "fb0" && req == FBIOGET_FSCREENINFO) {
        s += " fscreeninfo";
    } else if (name_ == "fb0" && (req == 0x21 || req == 0x60 || req == 0x61)) {
        auto* b = static_cast<const uint8_t*>(arg);
        // The block starts with a 32-bit int, followed by single-byte flags at offsets 4 and 5.
        s += fmt(" kind=%d on=%d pal=%d", *reinterpret_cast<const int32_t*>(b), b[4], b[5]);
    } else if (name_ == "fb0" && req == 0x2100) {
        s += " ";
        ints(arg, 3, &s);
    } else if (name_ == "overlay" && req == 0x32) {
        s += " ";
        ints(arg, 5, &s);
    } else if (name_ == "composite" && req == 20) {
        s += " ";
        ints(arg, 17, &s);
    } else if (name_ == "composite") {
        auto* b = static_cast<const uint8_t*>(arg);
        s += fmt(" %d,%d", b[0], b[1]);
    } else if (name_ == "zr_mux" && req == 0x200) {
        auto* b = static_cast<const uint8_t*>(arg);
        s += fmt(" mode=%d main=%d pip=%d ", b[0], b[1], b[2]);
        // Three single bytes come first; the four ints start at offset 4, where they are aligned.
        ints(b + 4, 4, &s);
    } else if (name_ == "zr_mux" && (req == 0x300 || req == 0x600 || req == 0x601)) {
        auto* v = static_cast<const uint16_t*>(arg);
        // These blocks hold 16-bit values: eight for request 0x300, four for the other two.
        for (int i = 0; i < (req == 0x300 ? 8 : 4); i++)
            s += (i ? "," : " ") + std::to_string(v[i]);
    } else if (arg) {
        s += " int=" + std::to_string(*static_cast<int*>(arg));
    }
    board()->trace.add(s);
    return 0;
}

// Registers every node on `board`; returns it for convenience.
inline Board* install(Board* board) {
    // The board's own drivers register on the first look-up: let them, then replace them.
    zr::sim::device_registered("/dev/vpu_enc");
    // Set before the nodes are registered, so an open arriving straight afterwards already finds a
    // board.
    current_board() = board;
    for (const char* n : kNodes) {
        std::string name = n;
        // The name is captured by value because the loop variable is gone by the time a node is
        // opened. The board is not captured: opens are traced on whichever board is installed at
        // that moment.
        zr::sim::register_device("/dev/" + name, [name](const std::string&, int) {
            File::board()->trace.add(name + " open");
            return std::make_shared<File>(name);
        });
    }
    return board;
}

}  // namespace fake_soc
