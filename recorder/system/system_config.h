// The recorder's settings and state record `system_config`: 3290 packed little-endian bytes,
// also the raw image of config.dat. Built at every start from defaults and the UI's start-up
// settings; shared by every thread without a lock (each field has one writer).
//
// Fields are unaligned (ARM faults on unaligned double and word loads), so code never reads a
// member through a pointer: use the accessors below, or sc_load/sc_store with an offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Bits of the record manager's status word.
enum : unsigned int {
    SYSTEM_MODE_NORMAL = 0x10000000,
    SYSTEM_MODE_PARKING = 0x20000000,
};

enum {
    SYSTEM_CONFIG_SIZE = 3290,
    CAMERA_CONFIG_SIZE = 328,
    CAMERA_CONFIG_COUNT = 5,     // front, rear, front substream, rear substream, spare
    CAMERA_SCHEDULE_SIZE = 168,  // one byte per hour of the week
    MODEL_NAME_SIZE = 32,
};

#pragma pack(push, 1)
struct camera_color {
    uint8_t nContrast, nBright, nHue, nSaturation, bSharpness;
};
struct motion_sensitivity {
    uint8_t nSensitivity, nSpatial, nBlackLevel, nWhiteLevel;
};
struct camera_motion {
    uint8_t bEnable;
    motion_sensitivity Sensitivity;
    uint8_t Area[288];
    uint8_t reserved0[4];
    uint8_t nPostEventRecTime;  // seconds recorded after a motion event
    uint8_t nBuzzerTime;
    uint8_t reserved1[2];
};
struct camera_record {
    uint8_t nFPS, nQuality, bAudio, reserved, nSchedule, nResol;
};
struct camera_config {
    uint8_t nChannel;
    char Title[9];
    camera_color Color;
    camera_motion Motion;
    camera_record Record;      // normal (drive) mode
    camera_record ParkRecord;  // parking mode
};

struct system_config {
    char modelName[MODEL_NAME_SIZE];  // NUL-padded; no NUL when 32 characters long
    uint8_t VERSION_MAJOR, VERSION_MINOR1, VERSION_MINOR2;
    uint8_t reserved35[28];
    uint32_t nOption63;
    int32_t nDisplayMode;
    int32_t inf_ratio, prk_ratio, evt_ratio, jpg_ratio, free_ratio;  // card shares, percent
    struct {
        double dSpeed;  // km/h, 0 without fix
        int32_t bFixed;
    } Gps;
    int32_t bDebugGps;
    struct {
        uint32_t nDeltaX, nDeltaY, nDeltaZ;  // distance from the running average
        int32_t nRawX, nRawY, nRawZ;         // 1024 = 0 g, 512 per g
    } Gsensor;
    int32_t nAcc;  // 1 ignition on (drive), 0 off (parking)
    int32_t bAutoRecOff;
    int32_t bDebugGsensor;
    int32_t nTimeZone;
    int32_t nFrontFps, nRearFps;
    int32_t bRearParkRec;
    uint8_t reserved159;
    uint8_t nOption160;  // low nibble 0-2, high nibble 0-5
    uint8_t nOption161;  // two nibbles 0-7
    uint8_t bSpeakerOn;  // high nibble
    uint8_t nMicVolume;
    uint8_t nSpeakerVolume;
    uint8_t reserved165[2];
    uint32_t nOption167;
    struct {
        uint8_t bPAL;
        uint8_t nVideoOut;
        char Password[9];
        uint8_t nLanguage;
        uint32_t nLogSet;
        uint16_t nOverspeed;
        uint8_t nSpeedometer, bDirIndicator, bReverseGear;
    } System;
    uint8_t reserved192[39];
    camera_config Camera[CAMERA_CONFIG_COUNT];
    uint8_t reserved1871[2];
    struct {
        uint8_t nSenseGsensor, bGSensorEvent, nPostEventRecTime, nBuzzerTime, nSenseParkGsensor;
    } Sensor;
    uint8_t Schedule[CAMERA_CONFIG_COUNT][CAMERA_SCHEDULE_SIZE];
    struct {
        uint8_t SystemMode;
        uint8_t ReocrdMode;  // high nibble: recording mode
        uint8_t AutoParkingMode, bOverWrite, bAuto, bSubStream, bPreEventRec, bAVI;
    } RecMan;
    uint8_t reserved2726[166];
    uint8_t ChannelIndex[16];
    uint8_t reserved2908[330];
    struct {
        int32_t bEnable;  // 0 off, else speed index + 1
        int32_t bCalibrate;
        int32_t nCalibMode;
        int32_t nTopLine, nBottomLine, nLeftTire, nRightTire;
        int32_t nWarnSide;  // 1 left, 2 right; cleared 3 s after a warning
        int32_t reserved;
        int32_t bBeep;
        int32_t nLeftOffset, nRightOffset;
    } Ldws;
    int32_t bAppStarted;
};
#pragma pack(pop)

static_assert(sizeof(camera_config) == CAMERA_CONFIG_SIZE, "camera_config is 328 bytes");
static_assert(sizeof(system_config) == SYSTEM_CONFIG_SIZE, "system_config is 3290 bytes");
static_assert(offsetof(camera_config, Motion) == 15 && offsetof(camera_config, Record) == 316,
              "camera_config layout");
static_assert(offsetof(system_config, Gps) == 91 && offsetof(system_config, nAcc) == 131 &&
                  offsetof(system_config, System) == 171 &&
                  offsetof(system_config, Camera) == 231 &&
                  offsetof(system_config, Sensor) == 1873 &&
                  offsetof(system_config, RecMan) == 2718 &&
                  offsetof(system_config, ChannelIndex) == 2892 &&
                  offsetof(system_config, Ldws) == 3238 &&
                  offsetof(system_config, bAppStarted) == 3286,
              "system_config layout");

// Byte offset of a field path, e.g. SC_OFF(Ldws.nWarnSide), SC_OFF(Camera[1].Record.nFPS).
#define SC_OFF(field) offsetof(system_config, field)
#define CC_OFF(field) offsetof(camera_config, field)

// Unaligned-safe load and store of a field of the record at byte offset `off`.
template <typename T>
inline T sc_load(const system_config* c, size_t off) {
    T v;
    memcpy(&v, reinterpret_cast<const unsigned char*>(c) + off, sizeof v);
    return v;
}
template <typename T>
inline void sc_store(system_config* c, size_t off, T v) {
    memcpy(reinterpret_cast<unsigned char*>(c) + off, &v, sizeof v);
}

// The one record of the process.
system_config* get_system_config(void);
// Clears the whole record and fills the defaults (PAL 0, parking resolution 1). Never null.
system_config* SystemConfigInit(void);
// Fills the defaults into `c`, taking the model name and resolutions from the device profile
// and ChannelIndex from the channel count in force. 0, or -1 for a null record.
int SystemConfigDefault(system_config* c, int pal, int parkResol);
// Writes the raw record to "<dir>/Configs/config.dat" ("/nand1" when dir is null). 0 or -1.
int SaveConfigToStorage(const system_config* c, const char* dir);

// Channel count MAX_CAMERA_CHANNEL (0 at load; 1 or 2 once the cameras are known).
unsigned char cfg_get_channel_count(void);
void cfg_set_channel_count(unsigned char n);

// --- Per-camera accessors (and the CAM kinds of the table below): ch must be 0..channel
// count + 2 and at most 4; an index out of range gives the value in brackets (the table's
// last column), or leaves the record unchanged.
int cfg_camera_index_ok(int ch);

// --- Event sensor and recording manager.
unsigned char cfg_get_rec_mode(int ch);  // high nibble of RecMan.ReocrdMode [255]

// --- System options.
unsigned char cfg_get_speaker_on(void);  // high nibble of byte 162
void cfg_set_speaker_on(unsigned char on);
// Model name, always NUL-terminated into out (at least MODEL_NAME_SIZE + 1 bytes).
void cfg_get_model_name(char* out, size_t size);

// --- Settings the UI sends (written by the handshake and the command loop): the INT kinds of
// the table below.

// --- Card split shares in percent (disk module).
struct cfg_ratios {
    int inf, prk, evt, jpg, free;
};
void cfg_set_ratios(const cfg_ratios& r);

// --- Live state: GPS thread.
double cfg_get_gps_speed(void);
void cfg_set_gps_speed(double kmh);

// --- Live state: G-sensor thread.
struct cfg_gsensor {
    unsigned int delta_x, delta_y, delta_z;
    int raw_x, raw_y, raw_z;
};
cfg_gsensor cfg_get_gsensor(void);
void cfg_set_gsensor_delta(unsigned int dx, unsigned int dy, unsigned int dz);
void cfg_set_gsensor_raw(int x, int y, int z);

// --- Lane-departure settings (command loop) and state (lane detection).
struct cfg_ldws {
    int enable, calibrate, calib_mode, top_line, bottom_line, left_tire, right_tire, warn_side,
        beep, left_offset, right_offset;
};
cfg_ldws cfg_get_ldws(void);  // the single fields: the table below

// --- The plain accessors, from one table: X(kind, name, field of the record, value read for a
// camera index out of range). Kinds:
//   CAM      unsigned char cfg_get_NAME(int ch), void cfg_set_NAME(int ch, unsigned char v): a
//            byte of camera ch's record; an index out of range reads the value given and leaves
//            the record unchanged
//   CAM_GET  the getter only
//   U8       unsigned char cfg_get_NAME(void), void cfg_set_NAME(unsigned char v): a byte
//   U8_GET   the getter only
//   INT      int cfg_get_NAME(void), void cfg_set_NAME(int v): a 32-bit field
//   INT_SET  the setter only
#define CFG_FIELDS(X)                                               \
    X(CAM, record_resol, Record.nResol, 255)                        \
    X(CAM, record_fps, Record.nFPS, 0)                              \
    X(CAM, record_quality, Record.nQuality, 0)                      \
    X(CAM, record_audio, Record.bAudio, 0)                          \
    X(CAM, parking_fps, ParkRecord.nFPS, 0)                         \
    X(CAM, parking_quality, ParkRecord.nQuality, 0)                 \
    X(CAM, parking_resol, ParkRecord.nResol, 255)                   \
    X(CAM_GET, parking_audio, ParkRecord.bAudio, 0)                 \
    X(CAM, motion_sensitivity, Motion.Sensitivity.nSensitivity, 0)  \
    X(CAM_GET, motion_enable, Motion.bEnable, 0)                    \
    X(CAM_GET, motion_post_event_time, Motion.nPostEventRecTime, 0) \
    X(U8, gsensor_sensitivity, Sensor.nSenseGsensor, _)             \
    X(U8, park_gsensor_sensitivity, Sensor.nSenseParkGsensor, _)    \
    X(U8_GET, sensor_post_event_time, Sensor.nPostEventRecTime, _)  \
    X(U8_GET, gsensor_event, Sensor.bGSensorEvent, _)               \
    X(U8_GET, pre_event_rec, RecMan.bPreEventRec, _)                \
    X(U8, substream, RecMan.bSubStream, _)                          \
    X(U8, avi, RecMan.bAVI, _)                                      \
    X(U8_GET, overwrite, RecMan.bOverWrite, _)                      \
    X(U8_GET, pal, System.bPAL, _)                                  \
    X(U8, mic_volume, nMicVolume, _)                                \
    X(U8, speaker_volume, nSpeakerVolume, _)                        \
    X(INT, acc, nAcc, _)                                            \
    X(INT, auto_rec_off, bAutoRecOff, _)                            \
    X(INT, debug_gsensor, bDebugGsensor, _)                         \
    X(INT, time_zone, nTimeZone, _)                                 \
    X(INT, front_fps, nFrontFps, _)                                 \
    X(INT, rear_fps, nRearFps, _)                                   \
    X(INT, rear_park_rec, bRearParkRec, _)                          \
    X(INT, debug_gps, bDebugGps, _)                                 \
    X(INT, display_mode, nDisplayMode, _)                           \
    X(INT, app_started, bAppStarted, _)                             \
    X(INT, gps_fixed, Gps.bFixed, _)                                \
    X(INT, ldws_enable, Ldws.bEnable, _)                            \
    X(INT, ldws_calibrate, Ldws.bCalibrate, _)                      \
    X(INT, ldws_calib_mode, Ldws.nCalibMode, _)                     \
    X(INT_SET, ldws_top_line, Ldws.nTopLine, _)                     \
    X(INT_SET, ldws_bottom_line, Ldws.nBottomLine, _)               \
    X(INT_SET, ldws_left_tire, Ldws.nLeftTire, _)                   \
    X(INT_SET, ldws_right_tire, Ldws.nRightTire, _)                 \
    X(INT, ldws_warn_side, Ldws.nWarnSide, _)                       \
    X(INT, ldws_beep, Ldws.bBeep, _)                                \
    X(INT_SET, ldws_left_offset, Ldws.nLeftOffset, _)               \
    X(INT_SET, ldws_right_offset, Ldws.nRightOffset, _)

#define CFG_DECLARE_CAM(name)             \
    unsigned char cfg_get_##name(int ch); \
    void cfg_set_##name(int ch, unsigned char v);
#define CFG_DECLARE_CAM_GET(name) unsigned char cfg_get_##name(int ch);
#define CFG_DECLARE_U8(name)            \
    unsigned char cfg_get_##name(void); \
    void cfg_set_##name(unsigned char v);
#define CFG_DECLARE_U8_GET(name) unsigned char cfg_get_##name(void);
#define CFG_DECLARE_INT(name) \
    int cfg_get_##name(void); \
    void cfg_set_##name(int v);
#define CFG_DECLARE_INT_SET(name) void cfg_set_##name(int v);
#define CFG_DECLARE(kind, name, field, bad) CFG_DECLARE_##kind(name)
CFG_FIELDS(CFG_DECLARE)
#undef CFG_DECLARE
