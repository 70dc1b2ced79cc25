// Pieces shared by the simulated sound card's two ALSA plugins (PCM "tcc" and its control).
#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zr::sim::sound {

// The codec's one format: what "plug:" converts everything to.
constexpr unsigned kRate = 22050;
constexpr unsigned kChannels = 1;
constexpr int kAdcMax = 127;  // "ADC PCM" capture gain range 0..127
constexpr int kAdcDefault = kAdcMax;

// The codec's mixer controls, by their position in the control list (ALSA's numid, from 1).
// The ones with an effect; the others are plain registers that keep what is written.
enum ControlId {
    kCtlAdcPcm = 1,          // capture gain 0..127
    kCtlSpeakerVolume = 17,  // playback gain 0..31 (31 = unity)
    kCtlSpeakerSwitch = 28,  // speaker amplifier on/off
    kCtlLineOutSwitch = 29,  // output stage on/off: both switches on, or silence
    kCtlMicSwitch = 59,      // microphone input on/off
    kCtlAdcSwitch = 66,      // capture path on/off: both switches on, or silence
};
constexpr int kControlCount = 66;
constexpr int kSpeakerMax = 31;

struct ControlInfo {
    std::string name;  // the ALSA element name
    bool boolean;
    int max;  // minimum 0
    int power_on;
};
// numid 1..kControlCount; `with_adc` false names control 1 a plain register (a board variant
// without the capture gain).
const ControlInfo& control_info(int numid, bool with_adc = true);

// The mixer's registers, in a small file mapped by every process that opens the card, so a
// gain set by amixer in one process is the gain the capture stream of another applies.
class MixerState {
  public:
    MixerState() = default;
    MixerState(const MixerState&) = delete;
    MixerState& operator=(const MixerState&) = delete;
    ~MixerState();

    // Maps (creating) the state file. False with errno when it cannot.
    bool open(const std::string& path);
    bool is_open() const { return regs_ != nullptr; }
    int adc_pcm() const;          // kAdcDefault when not open
    void set_adc_pcm(int value);  // clamped to 0..kAdcMax
    // A control's value (its power-on value when not open); set clamps to its range.
    int get(int numid) const;
    void set(int numid, int value);
    // The capture gain with the capture switches applied, 0..kAdcMax.
    int capture_gain() const;
    // Scales played samples by the speaker volume and switches.
    void apply_playback(std::vector<int16_t>& samples) const;

  private:
    struct Regs;
    Regs* regs_ = nullptr;
};

// Appends what the speaker plays to a WAV file (S16_LE mono 22,050 Hz). The header is kept
// valid after every append, and appends from several processes are serialised by flock.
class WavSink {
  public:
    WavSink() = default;
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;
    ~WavSink();

    void set_path(const std::string& path) { path_ = path; }
    // Returns false when the file cannot be written (the samples are then lost, like sound).
    bool append(const int16_t* samples, size_t count);

  private:
    std::string path_;
    int fd_ = -1;
};

// Loads the first channel of a 16-bit PCM WAV file at kRate. Empty with a reason otherwise.
std::vector<int16_t> load_wav_mono(const std::string& path, std::string* why);

// Calls `field` for every field of a plugin's configuration block except "comment", "type" and
// "hint"; returns the first negative result, else 0.
int for_each_conf_field(snd_config_t* conf,
                        const std::function<int(const char* id, snd_config_t* node)>& field);
// The string value of a configuration field into `out`; -EINVAL with ALSA's error line if not.
int conf_string(snd_config_t* node, const char* id, std::string* out);

// Monotonic time in nanoseconds.
uint64_t now_ns();

}  // namespace zr::sim::sound
