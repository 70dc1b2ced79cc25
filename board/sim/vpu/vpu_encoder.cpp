/*
 * Turns camera pictures and PCM audio into units, each a packed header plus payload, and pushes
 * them to a frame queue in memory that clients map. A configuration assigns stream entries to
 * channels; feed() then finds the stream for a picture's device, thins the pictures to its frame
 * rate, encodes and writes the unit. Most changes just close the codec and set a restart flag, and
 * the next accepted picture reopens it with an IDR. cfg_mu_ guards the channel map and running
 * state, and each stream has its own mutex; where both are held, cfg_mu_ is taken first.
 */
#include "vpu_encoder.h"
#include "clock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zr::sim {

namespace {

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// GOP length as the header can count it (fc has 6 bits).
int gop_of(int gop, int fps) {
    // A missing length falls back to one second of pictures: gop 0 at 15 fps gives 15. A length of
    // 100 becomes 64, so the count stays within 0 to 63.
    return clamp_int(gop > 0 ? gop : fps, 1, 64);
}

// Frame rate as the header can carry it (5 bits).
int fps_of(int fps) {
    // Zero or less means the camera's own rate; 60 becomes 31.
    return clamp_int(fps > 0 ? fps : CAMERA_FPS, 1, 31);
}

// The division cuts off rather than rounds, so milliseconds stay at 999 or less and need no carry
// into the seconds.
void put_time(FshFields& h, const timespec& t) {
    h.sec = (uint32_t)t.tv_sec;
    h.msec = (uint16_t)(t.tv_nsec / 1000000);
}

void put_sensors(FshFields& h, const cap_gsensor_info& gs, const cap_gps_info& gps) {
    h.gs_x = gs.x, h.gs_y = gs.y, h.gs_z = gs.z;
    h.dir_lati = (uint8_t)cap_gps_lat_flag(gps.flags);
    h.dir_long = (uint8_t)cap_gps_long_flag(gps.flags);
    h.gps_reserved = (uint16_t)cap_gps_reserved(gps.flags);
    h.speed = gps.speed, h.lati = gps.latitude, h.longi = gps.longitude;
    h.gps_time = (uint32_t)gps.fix_time;
}

}  // namespace

// The queue writes straight into the mapped memory, so the region has to exist before the queue is
// built on its base.
VpuEncoder::VpuEncoder(uint32_t end_offset) : mem_("vpu_enc_queue", VPU_ENC_MAP_SIZE) {
    base_ = mem_.base();
    queue_ = std::make_unique<FrameQueueWriter>(base_, end_offset);
    audio_buf_.resize((size_t)audio_size_);
}

VpuEncoder::~VpuEncoder() = default;

void* VpuEncoder::mmap(void* addr, size_t length, int prot, int flags, off_t offset) {
    return mem_.map(addr, length, prot, flags, offset);
}

// Only exact sizes match, and the 50 Hz and 60 Hz variants share a code: 720x576 and 720x480 both
// give 2. An unlisted size such as 160x120 gives 0, the same as 1920x1080.
uint8_t VpuEncoder::resolution_code(int w, int h) const {
    struct Size {
        int w, h, code;
    };
    static const Size sizes[] = {{1920, 1080, 0}, {1280, 720, 1}, {720, 576, 2}, {720, 480, 2},
                                 {720, 288, 3},   {720, 240, 3},  {360, 288, 4}, {360, 240, 4},
                                 {800, 480, 5},   {640, 480, 6}};
    for (const Size& s : sizes)
        if (s.w == w && s.h == h) return (uint8_t)s.code;
    return 0;
}

// Rebuilds every stream from the block. Taking each stream's mutex waits for a picture still being
// encoded there, so no codec is closed under a running encode.
void VpuEncoder::configure(const enc_param_block& ctx) {
    std::lock_guard<std::mutex> lk(cfg_mu_);
    // Entries 0..n-1 are the main streams of the n channels and n..2n-1 their substreams.
    // Substreams exist only with two cameras, and a recorder without them may leave their
    // entries zero or fill them disabled: so two or more enabled entries mean two channels.
    int enabled = 0;
    for (const enc_channel_param& e : ctx.entry)
        if (e.enable == 1 && e.enc_width > 0 && e.enc_height > 0) ++enabled;
    const int n = enabled >= 2 ? 2 : 1;
    for (int& b : by_channel_) b = -1;
    for (int i = 0; i < (int)VPU_ENC_ENTRIES; ++i) {
        Stream& s = stream_[i];
        std::lock_guard<std::mutex> sl(s.mu);
        const enc_channel_param& e = ctx.entry[i];
        s.param = e;
        // The codec is not reopened here but by the next picture, which then uses the new
        // configuration.
        s.enc.close();
        s.restart = true;
        s.fc = 0;
        // A full accumulator makes the very first picture count as due, whatever the frame rate.
        s.rate_acc = CAMERA_FPS;
        s.size_warned = false;
        s.ch = -1;
        s.enabled = false;
        if (i >= 2 * n || e.enc_width <= 0 || e.enc_height <= 0) continue;
        // Substreams start at channel 2 whatever the number of cameras: entry 1 goes to channel 2
        // with one camera, entry 3 to channel 3 with two.
        s.ch = i < n ? i : 2 + (i - n);
        s.enabled = e.enable == 1;
        s.cfg.width = e.enc_width;
        s.cfg.height = e.enc_height;
        s.cfg.fps = fps_of(e.frame_rate);
        s.cfg.bitrate_kbps = e.bitrate > 0 ? e.bitrate : 1024;
        s.cfg.min_qp = clamp_int(e.min_quant, 0, 51);
        s.cfg.max_qp = clamp_int(e.max_quant, 0, 51);
        s.gop = gop_of(e.gop, s.cfg.fps);
        // Disabled entries are mapped too, so feed() must check the enabled flag as well as the
        // index.
        if (s.ch < CAPTURE_DEVICES) by_channel_[s.ch] = i;
    }
}

// Applies new rates to streams that are already mapped, without touching sizes or the enabled
// flag. A bitrate of 0 or less keeps the old one, while a frame rate of 0 or less falls back to
// the camera's rate. The frame count needs no reset here, since the IDR that follows sets it to 0.
void VpuEncoder::change(const enc_change_block& blk) {
    std::lock_guard<std::mutex> lk(cfg_mu_);
    for (int c = 0; c < (int)VPU_ENC_CHANNELS; ++c) {
        if (blk.enable[c] != 1 || by_channel_[c] < 0) continue;
        Stream& s = stream_[by_channel_[c]];
        std::lock_guard<std::mutex> sl(s.mu);
        H264Config cfg = s.cfg;
        cfg.fps = fps_of(blk.frame_rate[c]);
        if (blk.bitrate[c] > 0) cfg.bitrate_kbps = blk.bitrate[c];
        cfg.min_qp = clamp_int(blk.min_quant[c], 0, 51);
        cfg.max_qp = clamp_int(blk.max_quant[c], 0, 51);
        // The new parameters start with the next picture, which opens a GOP.
        s.cfg = cfg;
        s.gop = gop_of(blk.gop[c], cfg.fps);
        s.enc.close();
        s.restart = true;
    }
}

// Keeps the configuration but makes each stream begin again with an IDR on its next picture.
void VpuEncoder::restart_all() {
    for (Stream& s : stream_) {
        std::lock_guard<std::mutex> sl(s.mu);
        s.enc.close();
        s.restart = true;
        s.fc = 0;
        s.rate_acc = CAMERA_FPS;
    }
}

// The caller holds the stream's mutex, which protects s.out and s.fc. The sequence number is taken
// only here, so pictures that were skipped or dropped leave no gap in the numbering.
void VpuEncoder::write_unit(Stream& s, const SimFrame& f, bool idr) {
    FshFields h;
    h.seqnum = seqnum_[s.ch].fetch_add(1);
    h.ch = (uint8_t)s.ch;
    h.res = resolution_code(s.cfg.width, s.cfg.height);
    h.len = (uint32_t)(FSH_SIZE + s.out.size());
    put_time(h, f.time);
    h.codectype = VPU_CODEC_H264;
    h.vl = (uint32_t)s.out.size();
    h.vop = idr ? VPU_VOP_I : VPU_VOP_P;
    h.fps = (uint8_t)s.cfg.fps;
    h.fc = (uint8_t)s.fc;
    put_sensors(h, f.gsensor, f.gps);
    uint8_t hdr[FSH_SIZE];
    fsh::pack(h, hdr);
    queue_->push(hdr, s.out.data(), (uint32_t)s.out.size(), h.vop, (uint32_t)s.gop);
    if (recorder_) recorder_->add(hdr, s.out.data(), (uint32_t)s.out.size(), (uint32_t)s.gop);
    if (debug_)
        fprintf(stderr, "vpu_enc: ch=%d seq=%u vop=%u fc=%u fps=%u vl=%u\n", s.ch, h.seqnum, h.vop,
                h.fc, h.fps, h.vl);
}

void VpuEncoder::feed(const SimFrame& f) {
    if (f.dev < 0 || f.dev >= CAPTURE_DEVICES || replaying_) return;
    // Kept even while encoding is stopped, because audio units carry the front camera's latest
    // sensor values and have none of their own.
    if (f.dev == 0) {
        std::lock_guard<std::mutex> lk(sensor_mu_);
        last_front_.gsensor = f.gsensor;
        last_front_.gps = f.gps;
    }
    int idx;
    {
        // The lock covers only the lookup, so one stream's encoding does not hold up the other
        // channels.
        std::lock_guard<std::mutex> lk(cfg_mu_);
        if (!running_) return;
        idx = by_channel_[f.dev];
    }
    if (idx < 0) return;
    Stream& s = stream_[idx];
    std::lock_guard<std::mutex> sl(s.mu);
    // A new configuration may have slipped in between the two locks and given this stream another
    // channel, so the mapping is checked again.
    if (s.ch != f.dev || !s.enabled) return;

    // Spreads the taken pictures evenly without timestamps. At 10 fps the accumulator goes 30
    // (take), 10, 20, 30 (take), so one picture in three is encoded; at 15 fps it is every second
    // one. At the camera's rate or above nothing is skipped.
    if (s.cfg.fps < CAMERA_FPS) {
        const bool take = s.rate_acc >= CAMERA_FPS;
        if (take) s.rate_acc -= CAMERA_FPS;
        s.rate_acc += s.cfg.fps;
        if (!take) return;
    }
    // With a GOP of 15 the pictures count 0 to 14, and a count of 15 asks for the next IDR.
    bool start = s.restart || s.fc >= s.gop;
    if (f.pic.width != s.cfg.width || f.pic.height != s.cfg.height) {
        // The camera and the stream disagree until both are set up again.
        if (!s.size_warned)
            fprintf(stderr, "vpu_enc: ch%d picture %dx%d, stream %dx%d: not encoded\n", s.ch,
                    f.pic.width, f.pic.height, s.cfg.width, s.cfg.height);
        s.size_warned = true;
        return;
    }
    if (!s.enc.is_open()) {
        if (!s.enc.open(s.cfg)) {
            if (!s.size_warned)
                fprintf(stderr, "vpu_enc: ch%d cannot encode %dx%d\n", s.ch, s.cfg.width,
                        s.cfg.height);
            s.size_warned = true;
            return;
        }
        // A codec just opened has no reference pictures, so its first picture must be an IDR.
        start = true;
    }
    const uint64_t ms = (uint64_t)f.time.tv_sec * 1000 + (uint64_t)f.time.tv_nsec / 1000000;
    bool idr = false;
    // An IDR that was asked for but not delivered is treated as a failure. Nothing is written, and
    // the restart flag makes the next picture try again.
    if (!s.enc.encode(f.pic, start, ms, s.out, idr) || (start && !idr)) {
        s.restart = true;
        return;
    }
    if (s.out.size() > FQ_MAX_UNIT - FSH_SIZE) {
        // Too large for a unit: drop it and start over with an IDR, so no GOP misses a frame.
        fprintf(stderr, "vpu_enc: ch%d picture of %zu bytes dropped\n", s.ch, s.out.size());
        s.restart = true;
        return;
    }
    // Reset on what the codec produced, not on what was requested, so an IDR it inserts by itself
    // also starts the count at 0.
    if (idr) s.fc = 0;
    write_unit(s, f, idr);
    ++s.fc;
    // The count and the flag change only after a unit was written, so a failed picture neither
    // uses up a place in the GOP nor cancels the restart.
    s.restart = false;
}

// Reads exactly the configured audio size from the caller's pointer, so the buffer must be at
// least that long. Pushes run one at a time, since they share audio_buf_.
int VpuEncoder::push_audio(const uint8_t* data) {
    if (replaying_) return 0;  // the replayed units carry their audio
    std::lock_guard<std::mutex> al(audio_mu_);
    int size, fps, res;
    {
        std::lock_guard<std::mutex> lk(cfg_mu_);
        size = audio_size_;
        fps = CAMERA_FPS;
        res = 0;
        // Audio takes its rate and resolution from the front stream, or the defaults above if
        // there is none. Reading s.cfg under cfg_mu_ alone is enough, because configure() and
        // change() write it with that lock held.
        if (by_channel_[0] >= 0) {
            const Stream& s = stream_[by_channel_[0]];
            fps = s.cfg.fps;
            res = resolution_code(s.cfg.width, s.cfg.height);
        }
    }
    audio_buf_.assign(data, data + size);
    SimFrame sensors;
    {
        std::lock_guard<std::mutex> lk(sensor_mu_);
        sensors = last_front_;
    }
    timespec now = platform_wall_clock();
    FshFields h;
    // Audio draws from the same counter as channel 0's video, so the numbers run through both
    // kinds of unit.
    h.seqnum = seqnum_[0].fetch_add(1);
    h.ch = 0;
    h.res = (uint8_t)res;
    h.len = (uint32_t)(FSH_SIZE + size);
    put_time(h, now);
    h.codectype = VPU_CODEC_PCM;
    h.al = (uint32_t)size;
    h.fps = (uint8_t)fps;
    put_sensors(h, sensors.gsensor, sensors.gps);
    uint8_t hdr[FSH_SIZE];
    fsh::pack(h, hdr);
    // A GOP length of 0 goes with audio, which belongs to no GOP.
    if (!queue_->push(hdr, audio_buf_.data(), (uint32_t)size, VPU_VOP_P, 0)) return -1;
    if (recorder_) recorder_->add(hdr, audio_buf_.data(), (uint32_t)size, 0);
    return 0;
}

void VpuEncoder::record_to(const std::string& path) {
    // Other methods read this pointer without a lock, so it has to be set before pictures or audio
    // arrive, as board_vpu_encoder() does.
    recorder_ = std::make_unique<UnitRecorder>(path);
}

bool VpuEncoder::replay_from(const std::string& path) {
    // Set first, so that live pictures and audio are already turned away when the replayer begins
    // to write. It stays set even if the file cannot be used, and then live input is still
    // ignored.
    replaying_ = true;
    replayer_ = std::make_unique<UnitReplayer>(path, *queue_);
    return replayer_->ok();
}

int VpuEncoder::wait_output(uint64_t& seen) {
    int fps = 0;
    {
        std::lock_guard<std::mutex> lk(cfg_mu_);
        // The fastest enabled stream sets the timeout: with streams at 15 and 30 fps the wait
        // lasts at most 33333 µs, with 15 alone 66666 µs.
        if (running_)
            for (const Stream& s : stream_)
                if (s.ch >= 0 && s.enabled && s.cfg.fps > fps) fps = s.cfg.fps;
    }
    if (fps <= 0) fps = CAMERA_FPS;
    uint64_t now = queue_->wait_pushed(seen, std::chrono::microseconds(1000000 / fps));
    if (now == seen) {
        errno = ETIMEDOUT;
        return -1;
    }
    // Moves on only when something was written, and jumps to the latest count, so one wait may
    // stand for several units.
    seen = now;
    return 0;
}

int VpuEncoder::ioctl(unsigned long request, void* arg, uint64_t& seen) {
    const bool needs_arg = request != VPU_ENC_WAIT_OUTPUT;
    if (needs_arg && !arg) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
        case VPU_ENC_SET_PARAM:
            configure(*static_cast<const enc_param_block*>(arg));
            return 0;
        case VPU_ENC_WAIT_OUTPUT:
            return wait_output(seen);
        case VPU_ENC_START: {
            // configure() takes cfg_mu_ itself, so the lock below may only be taken after it
            // returns.
            configure(*static_cast<const enc_param_block*>(arg));
            std::lock_guard<std::mutex> lk(cfg_mu_);
            running_ = true;
            return 0;
        }
        case VPU_ENC_STOP: {
            {
                std::lock_guard<std::mutex> lk(cfg_mu_);
                // Cleared before the streams are reset, so pictures that arrive from now on are
                // turned away. The lock is released first, as restart_all() needs only the stream
                // mutexes.
                running_ = false;
            }
            restart_all();
            return 0;
        }
        case VPU_ENC_RESET:
            restart_all();
            return 0;
        case VPU_ENC_CHANGE_PARAM:
            change(*static_cast<const enc_change_block*>(arg));
            return 0;
        case VPU_ENC_SET_DEBUG:
            debug_ = *static_cast<const int*>(arg) == 1;
            return 0;
        case VPU_ENC_PUSH_AUDIO:
            return push_audio(static_cast<const uint8_t*>(arg));
        case VPU_ENC_SET_VIDEO_MODE: {
            std::lock_guard<std::mutex> lk(cfg_mu_);
            pal_ = *static_cast<const int*>(arg) == 1;
            return 0;
        }
        case VPU_ENC_SET_AUDIO_SIZE: {
            int n = *static_cast<const int*>(arg);
            if (n <= 0 || n > 0x1FFF) {  // the header's audio length has 13 bits
                errno = EINVAL;
                return -1;
            }
            // Same lock order as in push_audio(). Taking the audio lock lets a running push finish
            // with the size it started with.
            std::lock_guard<std::mutex> al(audio_mu_);
            std::lock_guard<std::mutex> lk(cfg_mu_);
            audio_size_ = n;
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

// The environment is read once, on the first call, and recording or replay is set up before any
// caller gets the encoder.
VpuEncoder& board_vpu_encoder() {
    // Lives as long as the process, like the driver: capture threads may still feed it.
    static VpuEncoder* enc = [] {
        VpuEncoder* e = new VpuEncoder();
        if (const char* p = getenv("ZR_VPU_RECORD")) e->record_to(p);
        if (const char* p = getenv("ZR_VPU_REPLAY")) e->replay_from(p);
        return e;
    }();
    return *enc;
}

}  // namespace zr::sim
