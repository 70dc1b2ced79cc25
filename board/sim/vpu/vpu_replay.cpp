/*
 * Appends units to a record file under a lock, and plays such a file back into a frame queue from
 * a thread that the replayer's constructor starts. For each unit the thread reads prefix, header
 * and payload, waits on the monotonic clock until the unit is due, moves the header's time to the
 * present and pushes it. Pace figures reach take_pace() through atomics; mu_ and cv_ serve only to
 * cut a wait short when the destructor sets the stop flag.
 */
#include "vpu_replay.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "fsh.h"

namespace zr::sim {

namespace {

constexpr char kMagic[4] = {'Z', 'R', 'U', '1'};

int64_t ms_of(const uint8_t* h) {
    return (int64_t)fsh::sec(h) * 1000 + fsh::msec(h);
}

int64_t now_ms(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

UnitRecorder::UnitRecorder(const std::string& path) : fp_(fopen(path.c_str(), "wb")) {
    if (!fp_) fprintf(stderr, "vpu_enc: cannot record units to %s\n", path.c_str());
}

UnitRecorder::~UnitRecorder() {
    if (fp_) fclose(fp_);
}

void UnitRecorder::add(const uint8_t* h, const uint8_t* payload, uint32_t len, uint32_t gop) {
    // Held over all three writes, so that units added from different threads cannot interleave in
    // the file.
    std::lock_guard<std::mutex> lk(mu_);
    if (!fp_) return;
    uint8_t pre[12];
    memcpy(pre, kMagic, 4);
    fsh::wr32(pre + 4, len);
    fsh::wr32(pre + 8, gop);
    fwrite(pre, 1, sizeof pre, fp_);
    fwrite(h, 1, FSH_SIZE, fp_);
    fwrite(payload, 1, len, fp_);
    fflush(fp_);  // a run ended by a signal keeps what it recorded
}

UnitReplayer::UnitReplayer(const std::string& path, FrameQueueWriter& queue)
    : path_(path), queue_(queue) {
    // Opened only to settle ok() before the constructor returns; run() opens the file again for
    // itself.
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) {
        fprintf(stderr, "vpu_enc: cannot replay %s\n", path.c_str());
        return;
    }
    fclose(fp);
    ok_ = true;
    th_ = std::thread([this] { run(); });
}

UnitReplayer::~UnitReplayer() {
    {
        // Set under mu_ although it is atomic: otherwise the notify could fall between the
        // thread's check of stop_ and its sleep, and the join would last until the next unit is
        // due.
        std::lock_guard<std::mutex> lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (th_.joinable()) th_.join();
}

void UnitReplayer::run() {
    FILE* fp = fopen(path_.c_str(), "rb");
    if (!fp) return;
    std::vector<uint8_t> payload;
    uint8_t pre[12], h[FSH_SIZE];
    // Unit i of pass p is due at start + (its time - first time) + p * span on the monotonic
    // clock; its header carries the wall clock of that moment.
    const int64_t start_mono = now_ms(CLOCK_MONOTONIC), start_wall = now_ms(CLOCK_REALTIME);
    int64_t first = -1, last = 0, offset = 0;
    bool any = false;
    while (!stop_) {
        if (fread(pre, 1, sizeof pre, fp) != sizeof pre || memcmp(pre, kMagic, 4) != 0 ||
            fread(h, 1, FSH_SIZE, fp) != FSH_SIZE) {
            // Without this check a file that yields no unit would be rewound and read again
            // without end.
            if (!any) break;  // nothing to play: an empty or foreign file
            // Next pass: one frame period after the last unit.
            offset += last - first + 33;
            // Units at 1000, 1033 and 1066 ms have just added 66 + 33 = 99 to offset, so the next
            // pass begins 33 ms after the last unit's due time; -1 lets its first unit set the
            // base anew.
            first = -1;
            rewind(fp);
            continue;
        }
        const uint32_t len = fsh::rd32(pre + 4), gop = fsh::rd32(pre + 8);
        payload.resize(len);
        if (len > FQ_MAX_UNIT || fread(payload.data(), 1, len, fp) != len) {
            fprintf(stderr, "vpu_enc: %s: unit cut short, replay ends\n", path_.c_str());
            break;
        }
        const int64_t t = ms_of(h);
        if (first < 0) first = last = t;  // a pass starts at the file's first unit
        // Takes the latest time, not the last one read, so a unit with an earlier time does not
        // shorten the pass.
        if (t > last) last = t;
        const int64_t rel = (t - first) + offset;
        {
            std::unique_lock<std::mutex> lk(mu_);
            // Measured from the fixed start, so a late unit gets no wait and the delay is not
            // carried into the later units' due times.
            const int64_t wait = start_mono + rel - now_ms(CLOCK_MONOTONIC);
            if (wait > 0)
                cv_.wait_for(lk, std::chrono::milliseconds(wait), [this] { return stop_.load(); });
        }
        if (stop_) break;
        const int64_t wall = start_wall + rel;
        fsh::wr32(h + 12, (uint32_t)(wall / 1000));
        fsh::wr16(h + 26, (uint16_t)(wall % 1000));
        queue_.push(h, payload.data(), len, fsh::vop(h), gop);
        any = true;
        played_.fetch_add(1);
        const int64_t late = now_ms(CLOCK_MONOTONIC) - (start_mono + rel);
        if (late > late_max_.load(std::memory_order_relaxed)) late_max_.store(late);
        if (fsh::ch(h) == 0 && fsh::vl(h) > 0) {
            front_due_.store(wall);
            front_pushed_.store(now_ms(CLOCK_REALTIME));
        }
    }
    fclose(fp);
}

UnitReplayer::Pace UnitReplayer::take_pace() {
    // The exchange starts a new maximum, so lateness is reported to one call only.
    return {front_due_.load(), front_pushed_.load(), late_max_.exchange(0)};
}

}  // namespace zr::sim
