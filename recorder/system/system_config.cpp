/*
 * Holds the process's one settings record and reads and writes its fields by byte offset. The
 * accessors work out an offset and pass it to sc_load or sc_store, which copy the bytes, so no
 * unaligned member is touched through a pointer. Camera accessors first check the index against
 * the channel count, which lives outside the record. SystemConfigInit has to run before the
 * getters return defaults, and the channel count has to be set before it for ChannelIndex to
 * reflect the cameras. SaveConfigToStorage dumps the record byte for byte.
 */
#include "system/system_config.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "board_path.h"
#include "system/system_device.h"

namespace {

system_config g_config;
// Kept apart from g_config, so the memset in SystemConfigInit does not reset it. Atomic because
// the index check reads it on whatever thread calls a camera accessor.
std::atomic<unsigned char> g_max_camera_channel{0};

#define SRC "system/system.config"

// Does no range check, so callers check ch first. Example: Record.nFPS of camera 1 is 231 + 328 +
// 316 = byte 875.
size_t cam_off(int ch, size_t field) {
    return SC_OFF(Camera) + (size_t)ch * CAMERA_CONFIG_SIZE + field;
}

unsigned char cam_get(int ch, size_t field, unsigned char bad) {
    if (!cfg_camera_index_ok(ch)) return bad;
    return sc_load<uint8_t>(&g_config, cam_off(ch, field));
}

// An index out of range is dropped silently; the caller gets no sign that nothing was stored.
void cam_set(int ch, size_t field, unsigned char v) {
    if (!cfg_camera_index_ok(ch)) return;
    sc_store<uint8_t>(&g_config, cam_off(ch, field), v);
}

template <typename T>
T get(size_t off) {
    return sc_load<T>(&g_config, off);
}
// T must have exactly the width of the field: an int32_t stored at a byte field would also
// overwrite the three bytes after it.
template <typename T>
void set(size_t off, T v) {
    sc_store<T>(&g_config, off, v);
}

// The field may fill its whole width without a NUL, so strnlen stops at width. The result is cut
// to size - 1 characters and always terminated: a 32-character name needs size 33, and with size 8
// only 7 characters arrive.
void copy_bounded(char* out, size_t size, const char* field, size_t width) {
    if (!out || size == 0) return;
    size_t n = strnlen(field, width);
    if (n >= size) n = size - 1;
    memcpy(out, field, n);
    out[n] = '\0';
}

std::string config_path(const char* dir) {
    return board_path(std::string(dir ? dir : "/nand1") + "/Configs/config.dat");
}

}  // namespace

// Hands out the live record, not a copy: writes through the pointer are seen by every accessor at
// once.
system_config* get_system_config(void) {
    return &g_config;
}

unsigned char cfg_get_channel_count(void) {
    return g_max_camera_channel.load();
}
void cfg_set_channel_count(unsigned char n) {
    g_max_camera_channel.store(n);
}

// The clearing matters on a repeated call, because SystemConfigDefault leaves several fields
// alone, among them the GPS and G-sensor state, nAcc and cameras 3 and 4.
system_config* SystemConfigInit(void) {
    memset(&g_config, 0, sizeof g_config);
    SystemConfigDefault(&g_config, 0, 1);
    return &g_config;
}

// Overwrites only the fields listed here and keeps the rest of c, so a record that was not cleared
// beforehand keeps its old values in the others.
int SystemConfigDefault(system_config* c, int pal, int parkResol) {
    if (!c) return -1;
    const device_config* dev = DeviceConfigGet();

    memcpy(c->modelName, dev->modelName, MODEL_NAME_SIZE);
    sc_store<uint8_t>(c, SC_OFF(VERSION_MAJOR), 2);
    sc_store<uint8_t>(c, SC_OFF(VERSION_MINOR1), 3);
    sc_store<uint8_t>(c, SC_OFF(VERSION_MINOR2), 3);
    sc_store<uint32_t>(c, SC_OFF(nOption63), 0xFFFFFFFFu);
    sc_store<int32_t>(c, SC_OFF(nDisplayMode), 0);
    // The five shares add up to 100: 75 + 0 + 20 + 1 + 4.
    sc_store<int32_t>(c, SC_OFF(inf_ratio), 75);
    sc_store<int32_t>(c, SC_OFF(prk_ratio), 0);
    sc_store<int32_t>(c, SC_OFF(evt_ratio), 20);
    sc_store<int32_t>(c, SC_OFF(jpg_ratio), 1);
    sc_store<int32_t>(c, SC_OFF(free_ratio), 4);

    sc_store<uint8_t>(c, SC_OFF(nOption160), 0x12);
    sc_store<uint8_t>(c, SC_OFF(nOption161), 0x74);
    // The value sits in the high nibble, so 0x10 reads back as 1 through cfg_get_speaker_on.
    sc_store<uint8_t>(c, SC_OFF(bSpeakerOn), 0x10);
    sc_store<uint8_t>(c, SC_OFF(nMicVolume), 6);
    sc_store<uint8_t>(c, SC_OFF(nSpeakerVolume), 6);
    sc_store<uint32_t>(c, SC_OFF(nOption167), 31);

    sc_store<uint8_t>(c, SC_OFF(System.bPAL), (uint8_t)pal);
    sc_store<uint8_t>(c, SC_OFF(System.nVideoOut), 0);
    memset(reinterpret_cast<unsigned char*>(c) + SC_OFF(System.Password), 0, 9);
    sc_store<uint8_t>(c, SC_OFF(System.nLanguage), 1);
    sc_store<uint32_t>(c, SC_OFF(System.nLogSet), 15);
    sc_store<uint16_t>(c, SC_OFF(System.nOverspeed), 100);
    sc_store<uint8_t>(c, SC_OFF(System.nSpeedometer), 0);
    sc_store<uint8_t>(c, SC_OFF(System.bDirIndicator), 0);
    sc_store<uint8_t>(c, SC_OFF(System.bReverseGear), 0);

    // Each title is 5 characters, so the zeroed 9-byte Title keeps its terminating NUL.
    static const char* const titles[3] = {"FRONT", " REAR", " CAM "};
    for (int i = 0; i < 3; i++) {
        camera_config cam;
        // Works on a local copy that is written back whole at the end of the pass. Loading it
        // first preserves the reserved bytes of the motion block, which are not set here.
        memcpy(&cam, reinterpret_cast<unsigned char*>(c) + cam_off(i, 0), sizeof cam);
        cam.nChannel = (uint8_t)i;
        memset(cam.Title, 0, sizeof cam.Title);
        memcpy(cam.Title, titles[i], strlen(titles[i]));
        cam.Color = camera_color{50, 50, 50, 50, 0};
        cam.Motion.bEnable = 1;
        cam.Motion.Sensitivity = motion_sensitivity{1, 3, 3, 3};
        memset(cam.Motion.Area, 0, sizeof cam.Motion.Area);
        cam.Motion.nPostEventRecTime = 30;
        cam.Motion.nBuzzerTime = 0;
        cam.Record = camera_record{30, 2, 1, 0, 1, (uint8_t)dev->front.supportResolution0};
        if (i > 0) cam.Record.nResol = (uint8_t)dev->rear.supportResolution0;
        // Parking differs from driving in having audio and nSchedule at 0 and in taking the
        // caller's resolution for all three cameras instead of the device profile's.
        cam.ParkRecord = camera_record{30, 2, 0, 0, 0, (uint8_t)parkResol};
        memcpy(reinterpret_cast<unsigned char*>(c) + cam_off(i, 0), &cam, sizeof cam);
    }

    sc_store<uint8_t>(c, SC_OFF(Sensor.nSenseGsensor), 3);
    sc_store<uint8_t>(c, SC_OFF(Sensor.bGSensorEvent), 1);
    sc_store<uint8_t>(c, SC_OFF(Sensor.nPostEventRecTime), 30);
    sc_store<uint8_t>(c, SC_OFF(Sensor.nBuzzerTime), 0);
    sc_store<uint8_t>(c, SC_OFF(Sensor.nSenseParkGsensor), 2);
    // Sets all 5 x 168 = 840 hour bytes to 2, including those of cameras 3 and 4, which the loop
    // above skips.
    memset(reinterpret_cast<unsigned char*>(c) + SC_OFF(Schedule), 2, sizeof c->Schedule);

    sc_store<uint8_t>(c, SC_OFF(RecMan.SystemMode), 1);
    // The mode is the high nibble, so cfg_get_rec_mode returns 3.
    sc_store<uint8_t>(c, SC_OFF(RecMan.ReocrdMode), 0x30);
    sc_store<uint8_t>(c, SC_OFF(RecMan.AutoParkingMode), 0);
    sc_store<uint8_t>(c, SC_OFF(RecMan.bOverWrite), 1);
    sc_store<uint8_t>(c, SC_OFF(RecMan.bAuto), 1);
    sc_store<uint8_t>(c, SC_OFF(RecMan.bSubStream), 0);
    sc_store<uint8_t>(c, SC_OFF(RecMan.bPreEventRec), 1);
    sc_store<uint8_t>(c, SC_OFF(RecMan.bAVI), 1);

    // With 2 channels the table becomes 0, 1, 0, 0 and so on; with 0 it is all zeros. A later
    // cfg_set_channel_count does not update it.
    unsigned char n = cfg_get_channel_count();
    for (int i = 0; i < 16; i++)
        sc_store<uint8_t>(c, SC_OFF(ChannelIndex) + i, (uint8_t)(i < n ? i : 0));

    // bCalibrate and nWarnSide are not among the defaults and keep their present values.
    sc_store<int32_t>(c, SC_OFF(Ldws.bEnable), 0);
    sc_store<int32_t>(c, SC_OFF(Ldws.nCalibMode), 0);
    sc_store<int32_t>(c, SC_OFF(Ldws.nTopLine), 136);
    sc_store<int32_t>(c, SC_OFF(Ldws.nBottomLine), 206);
    sc_store<int32_t>(c, SC_OFF(Ldws.nLeftTire), 200);
    sc_store<int32_t>(c, SC_OFF(Ldws.nRightTire), 300);
    sc_store<int32_t>(c, SC_OFF(Ldws.bBeep), 0);
    sc_store<int32_t>(c, SC_OFF(Ldws.nLeftOffset), 5);
    sc_store<int32_t>(c, SC_OFF(Ldws.nRightOffset), 5);
    return 0;
}

// The directory must already contain Configs, since fopen creates the file but no folders.
int SaveConfigToStorage(const system_config* c, const char* dir) {
    if (!c) return -1;
    std::string path = config_path(dir);
    FILE* f = fopen(path.c_str(), "w+b");
    if (!f) {
        printf("%s::%d >> ERROR File open : %s\n", SRC, __LINE__, path.c_str());
        return -1;
    }
    size_t n = fwrite(c, 1, SYSTEM_CONFIG_SIZE, f);
    // A short write or a failing flush leaves a damaged image: report it, never success.
    int closed = fclose(f);
    // The file is closed before either result is tested, so the handle is released on the failure
    // path too.
    if (n != SYSTEM_CONFIG_SIZE || closed != 0) {
        perror("write p_config file\n");
        return -1;
    }
    return 0;
}

// --- Per-camera.
int cfg_camera_index_ok(int ch) {
    return ch >= 0 && ch <= cfg_get_channel_count() + 2 && ch < CAMERA_CONFIG_COUNT;
}

// The plain accessors of the table in system_config.h.
#define CFG_DEFINE_CAM_GET(name, field, bad)    \
    unsigned char cfg_get_##name(int ch) {      \
        return cam_get(ch, CC_OFF(field), bad); \
    }
#define CFG_DEFINE_CAM(name, field, bad)           \
    CFG_DEFINE_CAM_GET(name, field, bad)           \
    void cfg_set_##name(int ch, unsigned char v) { \
        cam_set(ch, CC_OFF(field), v);             \
    }
#define CFG_DEFINE_U8_GET(name, field, bad) \
    unsigned char cfg_get_##name(void) {    \
        return get<uint8_t>(SC_OFF(field)); \
    }
#define CFG_DEFINE_U8(name, field, bad)    \
    CFG_DEFINE_U8_GET(name, field, bad)    \
    void cfg_set_##name(unsigned char v) { \
        set<uint8_t>(SC_OFF(field), v);    \
    }
#define CFG_DEFINE_INT_SET(name, field, bad) \
    void cfg_set_##name(int v) {             \
        set<int32_t>(SC_OFF(field), v);      \
    }
#define CFG_DEFINE_INT(name, field, bad)    \
    int cfg_get_##name(void) {              \
        return get<int32_t>(SC_OFF(field)); \
    }                                       \
    CFG_DEFINE_INT_SET(name, field, bad)
// Pastes the kind of a table row onto the macro name, so a CAM row becomes CFG_DEFINE_CAM. Only
// the camera kinds use bad in their code; the "_" of the other rows vanishes in expansion and
// needs no declaration.
#define CFG_DEFINE(kind, name, field, bad) CFG_DEFINE_##kind(name, field, bad)
// Generates the accessor bodies from the same table that declares them in the header, so a new row
// there yields both.
CFG_FIELDS(CFG_DEFINE)
#undef CFG_DEFINE

// --- Sensor and recording manager.
unsigned char cfg_get_rec_mode(int ch) {
    if (!cfg_camera_index_ok(ch)) return 255;
    return get<uint8_t>(SC_OFF(RecMan.ReocrdMode)) >> 4;
}

// --- System options.
unsigned char cfg_get_speaker_on(void) {
    return get<uint8_t>(SC_OFF(bSpeakerOn)) >> 4;
}
// Replaces the high nibble and keeps the low one: a stored 0x05 with on = 1 becomes 0x15. Bits of
// on above the lowest four are dropped.
void cfg_set_speaker_on(unsigned char on) {
    uint8_t b = get<uint8_t>(SC_OFF(bSpeakerOn));
    set<uint8_t>(SC_OFF(bSpeakerOn), (uint8_t)((b & 0x0F) | ((on & 0x0F) << 4)));
}
void cfg_get_model_name(char* out, size_t size) {
    copy_bounded(out, size, g_config.modelName, MODEL_NAME_SIZE);
}

// Loads field by field without a lock, so a setter running meanwhile can leave old and new values
// mixed in the result.
cfg_ldws cfg_get_ldws(void) {
    cfg_ldws l;
    l.enable = get<int32_t>(SC_OFF(Ldws.bEnable));
    l.calibrate = get<int32_t>(SC_OFF(Ldws.bCalibrate));
    l.calib_mode = get<int32_t>(SC_OFF(Ldws.nCalibMode));
    l.top_line = get<int32_t>(SC_OFF(Ldws.nTopLine));
    l.bottom_line = get<int32_t>(SC_OFF(Ldws.nBottomLine));
    l.left_tire = get<int32_t>(SC_OFF(Ldws.nLeftTire));
    l.right_tire = get<int32_t>(SC_OFF(Ldws.nRightTire));
    l.warn_side = get<int32_t>(SC_OFF(Ldws.nWarnSide));
    l.beep = get<int32_t>(SC_OFF(Ldws.bBeep));
    l.left_offset = get<int32_t>(SC_OFF(Ldws.nLeftOffset));
    l.right_offset = get<int32_t>(SC_OFF(Ldws.nRightOffset));
    return l;
}

// Stores the shares as given, without checking that they add up to 100.
void cfg_set_ratios(const cfg_ratios& r) {
    set<int32_t>(SC_OFF(inf_ratio), r.inf);
    set<int32_t>(SC_OFF(prk_ratio), r.prk);
    set<int32_t>(SC_OFF(evt_ratio), r.evt);
    set<int32_t>(SC_OFF(jpg_ratio), r.jpg);
    set<int32_t>(SC_OFF(free_ratio), r.free);
}

// --- GPS and G-sensor state.
double cfg_get_gps_speed(void) {
    // dSpeed starts at byte 91, which is not a multiple of 8, so the double has to be copied out
    // bytewise.
    return get<double>(SC_OFF(Gps.dSpeed));
}
void cfg_set_gps_speed(double kmh) {
    set<double>(SC_OFF(Gps.dSpeed), kmh);
}

// Deltas and raw values have separate setters, so one result can pair the deltas of one sample
// with the raw values of another.
cfg_gsensor cfg_get_gsensor(void) {
    return cfg_gsensor{
        get<uint32_t>(SC_OFF(Gsensor.nDeltaX)), get<uint32_t>(SC_OFF(Gsensor.nDeltaY)),
        get<uint32_t>(SC_OFF(Gsensor.nDeltaZ)), get<int32_t>(SC_OFF(Gsensor.nRawX)),
        get<int32_t>(SC_OFF(Gsensor.nRawY)),    get<int32_t>(SC_OFF(Gsensor.nRawZ))};
}
void cfg_set_gsensor_delta(unsigned int dx, unsigned int dy, unsigned int dz) {
    set<uint32_t>(SC_OFF(Gsensor.nDeltaX), dx);
    set<uint32_t>(SC_OFF(Gsensor.nDeltaY), dy);
    set<uint32_t>(SC_OFF(Gsensor.nDeltaZ), dz);
}
void cfg_set_gsensor_raw(int x, int y, int z) {
    set<int32_t>(SC_OFF(Gsensor.nRawX), x);
    set<int32_t>(SC_OFF(Gsensor.nRawY), y);
    set<int32_t>(SC_OFF(Gsensor.nRawZ), z);
}
