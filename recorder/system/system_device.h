// Device profile ./etc/DEV_TRX4870_HD4D1.cfg: what the board has (cameras, display, network),
// the platform's driver loading and the camera decisions taken from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system_config.h"

#define DEVICE_CONFIG_PATH "./etc/DEV_TRX4870_HD4D1.cfg"

// Encoder resolution codes a profile names in supportResolution*.
enum {
    RESOLUTION_1280x720 = 1,
    RESOLUTION_720x480 = 2,  // 720x576 with PAL
    RESOLUTION_720x240 = 3,  // 720x288 with PAL
    RESOLUTION_800x480 = 5,
};

enum { LIVE_DISPLAY_CVBS_ONLY = 4 };

struct device_camera_config {
    uint8_t enable;
    uint8_t sensorType;
    uint16_t width, height;
    uint16_t maxFrameRate;
    uint16_t capturePath;  // not in the file
    uint32_t supportResolution0, supportResolution1, supportResolution2;
    uint8_t supportSubstream;
    uint16_t subWidth, subHeight;
    uint16_t subCapturePath;  // not in the file
    uint8_t sedes;
    uint8_t loadSenDependBoard;  // rear camera only
};

struct device_config {
    uint32_t version;                 // 100 or more
    char modelName[MODEL_NAME_SIZE];  // no NUL when 32 characters long
    uint8_t mainChip, gSensor, GPS, keyPad;
    uint8_t liveDisplay;                                 // LIVE_DISPLAY_CVBS_ONLY: CVBS output only
    uint8_t parkingMode, playBack, snapShot, subStream;  // not in the file, 0
    device_camera_config front, rear;
    struct {
        uint8_t enable;  // 1 starts the streaming server and the network copy
        uint8_t networkType;
    } network;
    uint8_t useDetectRearCam;
    uint8_t autoBacklightOn;
};

// --- fcfg: the profile's small INI reader.
struct fcfg_handle;
fcfg_handle* fcfg_open(const char* path, const char* mode);
void fcfg_close(fcfg_handle* h);
// 1 found, 0 not.
int fcfg_find_section(const char* name, fcfg_handle* h);
// strncpy of `size` bytes (no NUL when the value fills them). 1 found, 0 no section, -1 no key.
int fcfg_get_string(const char* section, const char* key, char* dest, size_t size, fcfg_handle* h);
// The number (0x hex, leading 0 octal, else decimal), or 0 with an "is not exist" line.
int fcfg_get_int(const char* section, const char* key, fcfg_handle* h);

// Reads DEVICE_CONFIG_PATH and sets the channel count; ends the process (status 0) when the
// file, a section or the version is missing.
device_config* DeviceConfigOpen(void);
// The same for another file (tests, tools).
device_config* DeviceConfigOpenFile(const char* path);
device_config* DeviceConfigGet(void);
uint32_t DeviceConfigGetResolution0(int rear);
int DeviceConfigGetNetworkEnable(void);
int DeviceConfigGetFrontSensorType(void);
int DeviceConfigGetRearSensorType(void);
void DeviceConfigGetFrontCameraSize(int* width, int* height);
void DeviceConfigGetRearCameraSize(int* width, int* height);

// insmod of the sensor, capture, VPU and display-multiplexer modules. 1.
int DeviceLoadDrivers(const device_config* profile);
// Camera frame sizes, substream decision, per-camera fps and resolution codes. 0.
int SystemSelectCameraType(const device_config* profile, system_config* settings);

// The rear sensor's check node as an integer; 0 when it cannot be read.
int rear_camera_is_connected(void);
