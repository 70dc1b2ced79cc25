// The simulated board's sound device "tcc": an ALSA I/O plugin that behaves like the codec's
// DMA. It runs at the recorder's format only (S16_LE, mono, 22,050 Hz; "plug:tcc" converts
// anything else). While a stream runs, a thread moves its hardware pointer in real time:
// played frames are appended to a WAV file, captured frames come from a WAV file (looped) or
// a tone, scaled by the mixer's "ADC PCM" gain (silent while a capture switch is off); played
// frames are scaled by the speaker volume and switches. A stream stops with an xrun when the space
// or data it has reaches the stop threshold, as the kernel's would.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <alsa/pcm_ioplug.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tcc_sound.h"

namespace {

using namespace zr::sim::sound;

constexpr unsigned kTickUs = 2000;      // DMA thread step
constexpr unsigned kPollTickUs = 5000;  // how often a waiting application re-checks
constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 8000.0;  // about -12 dBFS

struct TccPcm {
    snd_pcm_ioplug_t io{};
    std::string capture_wav;
    MixerState mixer;
    WavSink sink;
    int timer_fd = -1;
    double speed = 1.0;  // > 1 runs the clock faster (tests)

    std::mutex mu;  // guards what the DMA thread and the callbacks share below
    std::thread dma;
    std::atomic<bool> running{false};
    uint64_t pos = 0;  // hardware position in frames since prepare
    bool xrun = false;
    snd_pcm_uframes_t stop_threshold = 0;
    snd_pcm_uframes_t boundary = 0;

    std::vector<int16_t> source;  // capture: looped WAV samples, or empty for the tone
    size_t source_pos = 0;
    double tone_phase = 0.0;
};

TccPcm* self(snd_pcm_ioplug_t* io) {
    return static_cast<TccPcm*>(io->private_data);
}

int16_t* ring(snd_pcm_ioplug_t* io) {
    const snd_pcm_channel_area_t* a = snd_pcm_ioplug_mmap_areas(io);
    return a ? reinterpret_cast<int16_t*>(static_cast<char*>(a->addr) + a->first / 8) : nullptr;
}

int16_t next_capture_sample(TccPcm* p, int gain) {
    double s;
    if (!p->source.empty()) {
        s = p->source[p->source_pos];
        p->source_pos = (p->source_pos + 1) % p->source.size();
    } else {
        s = kToneLevel * std::sin(p->tone_phase);
        p->tone_phase += 2.0 * M_PI * kToneHz / kRate;
        if (p->tone_phase > 2.0 * M_PI) p->tone_phase -= 2.0 * M_PI;
    }
    return (int16_t)std::lround(s * gain / kAdcMax);
}

// One DMA step up to `target` frames since the clock's origin. Playback frames that were
// played are copied to `played` for writing outside the lock. Returns false when stopped.
bool dma_step(TccPcm* p, uint64_t& target, std::vector<int16_t>& played) {
    snd_pcm_ioplug_t* io = &p->io;
    int16_t* buf = ring(io);
    const uint64_t size = io->buffer_size;
    if (!buf || size == 0) return false;
    const uint64_t appl = io->appl_ptr;
    const bool never_stop = p->stop_threshold >= p->boundary;
    uint64_t want = target > p->pos ? target - p->pos : 0;

    if (io->stream == SND_PCM_STREAM_PLAYBACK) {
        uint64_t queued = appl > p->pos ? appl - p->pos : 0;
        uint64_t n = std::min(want, queued);
        for (uint64_t i = 0; i < n; i++) played.push_back(buf[(p->pos + i) % size]);
        p->pos += n;
        if (want > queued) {
            if (!never_stop) {
                p->xrun = true;
                return false;
            }
            target = p->pos;  // nothing to play: the device idles
        }
        return true;
    }

    uint64_t filled = p->pos > appl ? p->pos - appl : 0;
    uint64_t room = size > filled ? size - filled : 0;
    uint64_t n = std::min(want, room);
    int gain = p->mixer.capture_gain();
    for (uint64_t i = 0; i < n; i++) buf[(p->pos + i) % size] = next_capture_sample(p, gain);
    p->pos += n;
    uint64_t limit = std::min<uint64_t>(p->stop_threshold, size);
    if (!never_stop && filled + n >= limit) {
        p->xrun = true;
        return false;
    }
    if (n < want) target = p->pos;  // full buffer and told never to stop: frames are lost
    return true;
}

void dma_thread(TccPcm* p) {
    uint64_t origin = now_ns();
    uint64_t base = 0;
    std::vector<int16_t> played;
    while (p->running.load()) {
        usleep(kTickUs);
        played.clear();
        bool go;
        {
            std::lock_guard<std::mutex> lk(p->mu);
            uint64_t now = now_ns();
            uint64_t target = base + (uint64_t)((double)(now - origin) * p->speed * kRate / 1e9);
            uint64_t wanted = target;
            go = dma_step(p, target, played);
            if (target != wanted) {  // the device idled: restart its clock here
                origin = now;
                base = target;
            }
        }
        if (!played.empty()) {
            p->mixer.apply_playback(played);
            p->sink.append(played.data(), played.size());
        }
        if (!go) break;
    }
    p->running.store(false);
}

void stop_dma(TccPcm* p) {
    p->running.store(false);
    if (p->dma.joinable()) p->dma.join();
}

int tcc_start(snd_pcm_ioplug_t* io) {
    TccPcm* p = self(io);
    stop_dma(p);
    std::lock_guard<std::mutex> lk(p->mu);
    // Like the kernel: a playback stream with nothing to play does not start.
    if (io->stream == SND_PCM_STREAM_PLAYBACK && io->appl_ptr == p->pos &&
        p->stop_threshold < p->boundary)
        return -EPIPE;
    if (io->stream == SND_PCM_STREAM_CAPTURE) {
        std::string why;
        p->source = p->capture_wav.empty() || access(p->capture_wav.c_str(), R_OK) != 0
                        ? std::vector<int16_t>()
                        : load_wav_mono(p->capture_wav, &why);
        if (!why.empty())
            fprintf(stderr, "tcc: %s: %s, capturing a tone\n", p->capture_wav.c_str(), why.c_str());
        p->source_pos = 0;
    }
    p->xrun = false;
    p->running.store(true);
    p->dma = std::thread(dma_thread, p);
    return 0;
}

int tcc_stop(snd_pcm_ioplug_t* io) {
    stop_dma(self(io));
    return 0;
}

snd_pcm_sframes_t tcc_pointer(snd_pcm_ioplug_t* io) {
    TccPcm* p = self(io);
    std::lock_guard<std::mutex> lk(p->mu);
    if (p->xrun) return -EPIPE;
    return (snd_pcm_sframes_t)(p->boundary ? p->pos % p->boundary : p->pos);
}

int tcc_prepare(snd_pcm_ioplug_t* io) {
    TccPcm* p = self(io);
    stop_dma(p);
    std::lock_guard<std::mutex> lk(p->mu);
    p->pos = 0;
    p->xrun = false;
    return 0;
}

int tcc_sw_params(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) {
    TccPcm* p = self(io);
    std::lock_guard<std::mutex> lk(p->mu);
    snd_pcm_sw_params_get_stop_threshold(params, &p->stop_threshold);
    snd_pcm_sw_params_get_boundary(params, &p->boundary);
    return 0;
}

int tcc_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                     unsigned short* revents) {
    TccPcm* p = self(io);
    *revents = 0;
    if (nfds < 1) return 0;
    uint64_t ticks;
    if (read(p->timer_fd, &ticks, sizeof ticks) < 0 && errno != EAGAIN) return -errno;
    if (pfd[0].revents & (POLLERR | POLLNVAL)) *revents = pfd[0].revents & (POLLERR | POLLNVAL);
    if (pfd[0].revents & POLLIN)
        *revents |= io->stream == SND_PCM_STREAM_PLAYBACK ? POLLOUT : POLLIN;
    return 0;
}

int tcc_close(snd_pcm_ioplug_t* io) {
    TccPcm* p = self(io);
    stop_dma(p);
    if (p->timer_fd >= 0) close(p->timer_fd);
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = tcc_start;
    c.stop = tcc_stop;
    c.pointer = tcc_pointer;
    c.close = tcc_close;
    c.sw_params = tcc_sw_params;
    c.prepare = tcc_prepare;
    c.poll_revents = tcc_poll_revents;
    return c;
}();

int set_constraints(snd_pcm_ioplug_t* io) {
    static const unsigned access[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED,
                                      SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, kChannels,
                                               kChannels)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 128,
                                               64 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256,
                                               256 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
        return err;
    return 0;
}

double speed_from_env() {
    const char* s = getenv("ZR_SIM_AUDIO_SPEED");
    double v = s && *s ? atof(s) : 1.0;
    return v >= 0.1 && v <= 100.0 ? v : 1.0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(tcc) {
    (void)root;
    std::string playback_wav, capture_wav, mixer_state;
    int err = for_each_conf_field(conf, [&](const char* id, snd_config_t* n) {
        if (!strcmp(id, "playback_wav")) return conf_string(n, id, &playback_wav);
        if (!strcmp(id, "capture_wav")) return conf_string(n, id, &capture_wav);
        if (!strcmp(id, "mixer_state")) return conf_string(n, id, &mixer_state);
        SNDERR("tcc: unknown field %s", id);
        return -EINVAL;
    });
    if (err < 0) return err;

    TccPcm* p = new TccPcm;
    p->capture_wav = capture_wav;
    p->sink.set_path(playback_wav);
    p->speed = speed_from_env();
    if (!mixer_state.empty() && !p->mixer.open(mixer_state))
        SNDERR("tcc: cannot map the mixer state %s", mixer_state.c_str());
    p->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->timer_fd < 0) {
        int err = -errno;
        delete p;
        return err;
    }
    struct itimerspec its {};
    its.it_interval.tv_nsec = kPollTickUs * 1000;
    its.it_value.tv_nsec = kPollTickUs * 1000;
    timerfd_settime(p->timer_fd, 0, &its, nullptr);

    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Simulated board codec";
    p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    p->io.poll_fd = p->timer_fd;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 1;  // the plugin's "DMA" works on the ring itself
    p->io.callback = &kCallbacks;
    p->io.private_data = p;

    err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        close(p->timer_fd);
        delete p;
        return err;
    }
    if ((err = set_constraints(&p->io)) < 0) {
        snd_pcm_ioplug_delete(&p->io);  // calls tcc_close
        return err;
    }
    *pcmp = p->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(tcc)

}  // extern "C"
