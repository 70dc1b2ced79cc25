/*
 * Holds the state and file handling behind a simulated sound card: a bank of mixer registers that
 * processes share through a mapped file, a WAV file that grows with what is played, and a loader
 * for recorded input. MixerState::open must succeed before set has an effect; until then get
 * answers with the power-on values from control_info. capture_gain and apply_playback combine the
 * volume and switch registers as they stand at the call. flock guards the set-up of the mixer file
 * and each WAV append, while single register accesses are plain atomics.
 */
#include "tcc_sound.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace zr::sim::sound {

namespace {

constexpr uint32_t kMixerMagic = 0x5a52414e;  // "NARZ": the layout with every control
constexpr size_t kMixerFileSize = 4096;
constexpr size_t kWavHeader = 44;
constexpr size_t kMaxWavFile = 64u << 20;

void put_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}
void put_le16(unsigned char* p, uint16_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}
uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t le16(const unsigned char* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// Loops because pwrite may write less than asked or be interrupted by a signal. After a failure,
// part of the data may already be in the file.
bool pwrite_all(int fd, const void* buf, size_t n, off_t off) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
        off += w;
    }
    return true;
}

}  // namespace

// This is the layout of the mapped file. A change to the order or number of fields needs a new
// kMixerMagic, or an existing file would be read with the wrong meaning.
struct MixerState::Regs {
    std::atomic<uint32_t> magic;
    std::atomic<int32_t> value[kControlCount + 1];  // by numid; [0] unused
};
// The magic and 67 values make 68 words, 272 bytes, well inside the mapping.
static_assert(sizeof(std::atomic<int32_t>) * (kControlCount + 2) <= 4096, "mixer file");

// Entry 0 of the table stays empty with max 0 and answers for a numid outside 1..66, so the
// returned reference is valid even then. The tables are static, so a caller may keep the
// reference.
const ControlInfo& control_info(int numid, bool with_adc) {
    static const std::vector<ControlInfo> table = [] {
        std::vector<ControlInfo> t(kControlCount + 1);
        for (int i = 1; i <= kControlCount; i++)
            t[i] = {"Codec Register " + std::to_string(i), false, 255, 0};
        t[kCtlAdcPcm] = {"ADC PCM Capture Volume", false, kAdcMax, kAdcDefault};
        t[kCtlSpeakerVolume] = {"Speaker Playback Volume", false, kSpeakerMax, kSpeakerMax};
        t[kCtlSpeakerSwitch] = {"Speaker Playback Switch", true, 1, 1};
        t[kCtlLineOutSwitch] = {"Line Out Playback Switch", true, 1, 1};
        t[kCtlMicSwitch] = {"Mic Capture Switch", true, 1, 1};
        t[kCtlAdcSwitch] = {"ADC Capture Switch", true, 1, 1};
        return t;
    }();
    static const ControlInfo plain1 = {"Codec Register 1", false, 255, 0};
    if (numid == kCtlAdcPcm && !with_adc) return plain1;
    return table[numid >= 1 && numid <= kControlCount ? numid : 0];
}

MixerState::~MixerState() {
    if (regs_) ::munmap(regs_, kMixerFileSize);
}

// The lock is held from the size check to the magic, so of two processes opening a new file one
// fills in the registers and the other finds them done. A second call returns true at once,
// whatever the path.
bool MixerState::open(const std::string& path) {
    if (regs_) return true;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::flock(fd, LOCK_EX);
    struct stat st;
    // A short file is extended with zero bytes before it is mapped, because touching a mapped page
    // beyond the end of a file raises SIGBUS.
    bool ok = ::fstat(fd, &st) == 0 &&
              ((size_t)st.st_size >= kMixerFileSize || ::ftruncate(fd, kMixerFileSize) == 0);
    void* p = ok ? ::mmap(nullptr, kMixerFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                 : MAP_FAILED;
    if (p != MAP_FAILED) {
        regs_ = static_cast<Regs*>(p);
        if (regs_->magic.load() != kMixerMagic) {  // a new card: power-on register values
            for (int i = 1; i <= kControlCount; i++)
                regs_->value[i].store(control_info(i).power_on);
            // Stored last: a process that dies halfway leaves the magic unset, and the next open
            // fills the registers again.
            regs_->magic.store(kMixerMagic);
        }
    }
    // flock and close may overwrite the errno the caller reads after a failure. The mapping itself
    // outlives the descriptor.
    int saved = errno;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    errno = saved;
    return regs_ != nullptr;
}

int MixerState::adc_pcm() const {
    return get(kCtlAdcPcm);
}

void MixerState::set_adc_pcm(int value) {
    set(kCtlAdcPcm, value);
}

int MixerState::get(int numid) const {
    if (numid < 1 || numid > kControlCount) return 0;
    return regs_ ? regs_->value[numid].load() : control_info(numid).power_on;
}

// An unknown numid is ignored, and without an open file the value is dropped. Writing 200 to
// control 1 stores 127.
void MixerState::set(int numid, int value) {
    if (numid < 1 || numid > kControlCount) return;
    int max = control_info(numid).max;
    if (value < 0) value = 0;
    if (value > max) value = max;
    if (regs_) regs_->value[numid].store(value);
}

// A switch at 0 forces the result to 0 but leaves the stored gain alone, so switching back on
// restores it.
int MixerState::capture_gain() const {
    return get(kCtlMicSwitch) && get(kCtlAdcSwitch) ? adc_pcm() : 0;
}

// Full volume returns early and leaves the samples bit-exact. Otherwise the product is computed as
// int, so it cannot overflow, and the division truncates toward zero: -13000 at volume 17 gives
// -221000 / 31 = -7129.
void MixerState::apply_playback(std::vector<int16_t>& samples) const {
    const int volume =
        get(kCtlSpeakerSwitch) && get(kCtlLineOutSwitch) ? get(kCtlSpeakerVolume) : 0;
    if (volume == kSpeakerMax) return;
    for (int16_t& s : samples) s = (int16_t)(s * volume / kSpeakerMax);
}

WavSink::~WavSink() {
    if (fd_ >= 0) ::close(fd_);
}

bool WavSink::append(const int16_t* samples, size_t count) {
    if (path_.empty() || count == 0) return false;
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    ::flock(fd_, LOCK_EX);
    // Looked up under the lock on each call, because another process may have extended the file
    // since the last one.
    off_t end = ::lseek(fd_, 0, SEEK_END);
    bool ok = end >= 0;
    // In a new file the samples go to offset 44, leaving room for the header written after them.
    // 4410 samples then give a data size of 8820 and a RIFF size of 8856.
    if (ok && (size_t)end < kWavHeader) end = (off_t)kWavHeader;
    size_t bytes = count * sizeof(int16_t);
    ok = ok && pwrite_all(fd_, samples, bytes, end);
    if (ok) {
        uint64_t data = (uint64_t)end + bytes - kWavHeader;
        // Both size fields have 32 bits and the RIFF one is 36 larger, so the data size stops
        // where that sum still fits.
        if (data > 0xffffffffu - 36) data = 0xffffffffu - 36;
        unsigned char h[kWavHeader];
        memcpy(h, "RIFF", 4);
        put_le32(h + 4, (uint32_t)(36 + data));
        memcpy(h + 8, "WAVEfmt ", 8);
        put_le32(h + 16, 16);
        put_le16(h + 20, 1);  // PCM
        put_le16(h + 22, kChannels);
        put_le32(h + 24, kRate);
        put_le32(h + 28, kRate * kChannels * 2);
        put_le16(h + 32, kChannels * 2);
        put_le16(h + 34, 16);
        memcpy(h + 36, "data", 4);
        put_le32(h + 40, (uint32_t)data);
        ok = pwrite_all(fd_, h, sizeof h, 0);
    }
    ::flock(fd_, LOCK_UN);
    return ok;
}

std::vector<int16_t> load_wav_mono(const std::string& path, std::string* why) {
    std::vector<int16_t> out;
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        return std::vector<int16_t>();
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open");
    std::vector<unsigned char> file;
    unsigned char buf[65536];
    ssize_t r;
    // Reading stops once 64 MiB are held; a longer file is then treated like a truncated one.
    while ((r = ::read(fd, buf, sizeof buf)) > 0 && file.size() < kMaxWavFile)
        file.insert(file.end(), buf, buf + r);
    ::close(fd);
    if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) || memcmp(file.data() + 8, "WAVE", 4))
        return fail("not a WAV file");
    unsigned channels = 0, bits = 0, format = 0, rate = 0;
    size_t pos = 12;
    // Walks from chunk to chunk and passes over unknown ones. A "data" chunk ahead of "fmt " is
    // refused, since format is still 0 at that point.
    while (pos + 8 <= file.size()) {
        const unsigned char* c = file.data() + pos;
        size_t len = le32(c + 4);
        size_t body = pos + 8;
        size_t avail = file.size() - body;
        if (len > avail) len = avail;  // a truncated last chunk: take what is there
        if (!memcmp(c, "fmt ", 4) && len >= 16) {
            format = le16(c + 8);
            channels = le16(c + 10);
            rate = le32(c + 12);
            bits = le16(c + 22);
        } else if (!memcmp(c, "data", 4)) {
            if (format != 1 || bits != 16 || channels == 0) return fail("not 16-bit PCM");
            if (rate != kRate) return fail("not 22050 Hz");
            // Counts whole frames: 10 bytes of stereo data at 4 bytes a frame give 2 samples, and
            // the last 2 bytes are dropped.
            size_t frame = 2 * (size_t)channels;
            size_t frames = len / frame;
            out.resize(frames);
            for (size_t i = 0; i < frames; i++)
                out[i] = (int16_t)le16(file.data() + body + i * frame);
            if (out.empty()) return fail("no samples");
            return out;
        }
        // Chunk bodies are padded to an even length, so a 5-byte body moves on by 6.
        pos = body + len + (len & 1);
    }
    return fail("no data chunk");
}

int for_each_conf_field(snd_config_t* conf,
                        const std::function<int(const char* id, snd_config_t* node)>& field) {
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0) continue;
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        int err = field(id, n);
        if (err < 0) return err;
    }
    return 0;
}

int conf_string(snd_config_t* node, const char* id, std::string* out) {
    const char* v = nullptr;
    if (snd_config_get_string(node, &v) < 0 || !v) {
        SNDERR("tcc: %s must be a string", id);
        return -EINVAL;
    }
    *out = v;
    return 0;
}

uint64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

}  // namespace zr::sim::sound
