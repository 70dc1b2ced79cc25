// Mixer of the simulated board's codec through ALSA's external control plugin, so snd_mixer
// and amixer (by name or numid) work against the card "default": the capture gain "ADC PCM"
// (0..127), the speaker volume and switches, the capture switches, and plain registers
// between them (control_info).
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tcc_sound.h"

namespace {

using namespace zr::sim::sound;

// One opened control. ALSA works with the embedded `ext`, whose `private_data` points back to this
// object, so the object must stay in place until `ctl_close` deletes it.
struct TccCtl {
    snd_ctl_ext_t ext{};
    MixerState mixer;
    bool has_adc = true;  // a board variant without the element (tests of the missing case)
    int event_fd = -1;
};

TccCtl* self(snd_ctl_ext_t* ext) {
    return static_cast<TccCtl*>(ext->private_data);
}

// Keys are numids: the position in the list, from 1.
bool valid_key(snd_ctl_ext_key_t key) {
    // Key 0 is refused, and so is SND_CTL_EXT_KEY_NOT_FOUND, which is the largest unsigned value
    // and fails the upper bound.
    return key >= 1 && key <= (snd_ctl_ext_key_t)kControlCount;
}

int ctl_elem_count(snd_ctl_ext_t*) {
    return kControlCount;
}

int ctl_elem_list(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id) {
    // ALSA counts list offsets from 0 and the controls count from 1, so offset 0 is control 1.
    if (offset >= (unsigned)kControlCount) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, control_info((int)offset + 1, self(ext)->has_adc).name.c_str());
    return 0;
}

snd_ctl_ext_key_t ctl_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
    // `ctl_elem_list` sets no index, so only index 0 can name an element here.
    if (snd_ctl_elem_id_get_index(id) != 0) return SND_CTL_EXT_KEY_NOT_FOUND;
    const char* name = snd_ctl_elem_id_get_name(id);
    // The search passes the same `has_adc` as the listing, so a name is looked up among the names
    // that were listed.
    for (int n = 1; n <= kControlCount; n++)
        if (control_info(n, self(ext)->has_adc).name == name) return (snd_ctl_ext_key_t)n;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int ctl_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc,
                      unsigned int* count) {
    if (!valid_key(key)) return -EINVAL;
    *type = control_info((int)key, self(ext)->has_adc).boolean ? SND_CTL_ELEM_TYPE_BOOLEAN
                                                               : SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 1;
    return 0;
}

int ctl_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax,
                         long* istep) {
    // The limits reported here are the ones `ctl_write_integer` enforces.
    if (!valid_key(key)) return -EINVAL;
    *imin = 0;
    *imax = control_info((int)key, self(ext)->has_adc).max;
    *istep = 1;
    return 0;
}

int ctl_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    if (!valid_key(key)) return -EINVAL;
    *value = self(ext)->mixer.get((int)key);
    return 0;
}

int ctl_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) {
    if (!valid_key(key)) return -EINVAL;
    // Checked while the value is still a long, before the cast to int below could cut it.
    if (*value < 0 || *value > control_info((int)key, self(ext)->has_adc).max) return -EINVAL;
    TccCtl* c = self(ext);
    // Compared before the new value is stored, as afterwards the two would be equal. ALSA expects
    // 1 for a write that changed the element and 0 for one that did not.
    bool changed = c->mixer.get((int)key) != *value;
    c->mixer.set((int)key, (int)*value);
    return changed ? 1 : 0;
}

int ctl_read_event(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned int*) {
    // -EAGAIN tells ALSA that no event is waiting. It fits the descriptor made at opening, which
    // never becomes readable.
    return -EAGAIN;
}

void ctl_close(snd_ctl_ext_t* ext) {
    TccCtl* c = self(ext);
    // The descriptor is -1 when eventfd failed, which opening tolerates. `ext` is part of the
    // object deleted next and must not be used after that.
    if (c->event_fd >= 0) close(c->event_fd);
    delete c;
}

// The structure is zeroed first, so each callback not set here stays null. It has static lifetime
// because `ext` keeps a pointer to it.
const snd_ctl_ext_callback_t kCallbacks = [] {
    snd_ctl_ext_callback_t cb{};
    cb.close = ctl_close;
    cb.elem_count = ctl_elem_count;
    cb.elem_list = ctl_elem_list;
    cb.find_elem = ctl_find_elem;
    cb.get_attribute = ctl_get_attribute;
    cb.get_integer_info = ctl_get_integer_info;
    cb.read_integer = ctl_read_integer;
    cb.write_integer = ctl_write_integer;
    cb.read_event = ctl_read_event;
    return cb;
}();

void copy_name(char* dst, size_t size, const char* src) {
    // strncpy writes no terminator when the source fills the space, so the last byte is set by
    // hand: a 16-byte field holds at most 15 characters.
    strncpy(dst, src, size - 1);
    dst[size - 1] = 0;
}

}  // namespace

extern "C" {

// ALSA's macro supplies the parameters `handlep`, `name`, `root`, `conf` and `mode`. The
// configuration is read before anything is allocated, so a bad field can return at once with
// nothing to release.
SND_CTL_PLUGIN_DEFINE_FUNC(tcc) {
    (void)root;
    std::string mixer_state;
    bool has_adc = true;
    int err = for_each_conf_field(conf, [&](const char* id, snd_config_t* n) {
        if (!strcmp(id, "mixer_state")) return conf_string(n, id, &mixer_state);
        if (!strcmp(id, "adc_pcm")) {
            // snd_config_get_bool gives 0 or 1, and a negative code for text that is no boolean.
            int b = snd_config_get_bool(n);
            if (b < 0) {
                SNDERR("tcc: adc_pcm must be a boolean");
                return -EINVAL;
            }
            has_adc = b != 0;
            return 0;
        }
        SNDERR("tcc: unknown field %s", id);
        return -EINVAL;
    });
    if (err < 0) return err;

    TccCtl* c = new TccCtl;
    c->has_adc = has_adc;
    // A mixer state that can't be mapped is reported but doesn't stop the control from opening;
    // with no path configured, mapping isn't tried.
    if (!mixer_state.empty() && !c->mixer.open(mixer_state))
        SNDERR("tcc: cannot map the mixer state %s", mixer_state.c_str());
    // Nothing is ever signalled here, but pollers need a valid descriptor.
    c->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    c->ext.version = SND_CTL_EXT_VERSION;
    c->ext.card_idx = 0;
    copy_name(c->ext.id, sizeof c->ext.id, "tcc");
    copy_name(c->ext.driver, sizeof c->ext.driver, "tcc-sim");
    copy_name(c->ext.name, sizeof c->ext.name, "Simulated board codec");
    copy_name(c->ext.longname, sizeof c->ext.longname, "Simulated board codec (tcc)");
    copy_name(c->ext.mixername, sizeof c->ext.mixername, "Simulated board codec");
    // The descriptor, callbacks and back pointer are set before the create call below, which hands
    // the structure to ALSA.
    c->ext.poll_fd = c->event_fd;
    c->ext.callback = &kCallbacks;
    c->ext.private_data = c;

    err = snd_ctl_ext_create(&c->ext, name, mode);
    // After a failed create the object still belongs to this function. Once it has succeeded,
    // `ctl_close` does the same release, and doing it here as well would free twice.
    if (err < 0) {
        if (c->event_fd >= 0) close(c->event_fd);
        delete c;
        return err;
    }
    *handlep = c->ext.handle;
    return 0;
}

// Exports the versioned symbol that ALSA looks for when it loads the plugin; its name must match
// the one in the function definition above.
SND_CTL_PLUGIN_SYMBOL(tcc)

}  // extern "C"
