/*
 * Parses an INI-style text profile into the one static g_device record and derives the camera and
 * driver set-up from it. Each key lookup goes back to the start of the file, finds its section and
 * walks its lines, so keys may stand in any order within a section. DeviceConfigOpenFile fills the
 * record and sets the channel count, or ends the process. The getters read that same record
 * without a lock, so the opening call has to come first.
 */
#include "system/system_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_contract.h"
#include "board_path.h"
#include "command.h"
#include "hal/vorel/hal_capture.h"
#include "system/system_malloc.h"

#define SRC "system/system.device"

namespace {

device_config g_device;

// The window counts the line end too: at most 127 characters, comments included, fit in one line.
// A longer line stops the scan, and keys below it are not found.
enum { FCFG_LINE_MAX = 128 };

}  // namespace

// --- fcfg ------------------------------------------------------------------------------

struct fcfg_handle {
    FILE* fp;
    long offset;
};

namespace {

// Reads the line at the handle's offset into buf (FCFG_LINE_MAX + 1 bytes), without its end
// and without comments. 0 ends the scan: nothing left, or no line end inside the window.
int fcfg_read_line(fcfg_handle* h, char* buf) {
    // The offset, not the stream position, marks the next line, because fread usually runs past
    // the line end into the following lines.
    if (fseek(h->fp, h->offset, SEEK_SET) != 0) return 0;
    size_t n = fread(buf, 1, FCFG_LINE_MAX, h->fp);
    if (n == 0) return 0;
    buf[n] = '\0';
    size_t len = 0;
    while (len < n && buf[len] != '\n' && buf[len] != '\r') len++;
    if (len == n) return 0;
    buf[len] = '\0';
    // Steps over one end character only. With "ab\r\n" len is 2 and the offset moves by 3, so the
    // next call starts at the '\n' and returns an empty line, which the callers pass over.
    h->offset += (long)len + 1;
    fseek(h->fp, h->offset, SEEK_SET);
    // Both comment marks are cut wherever they stand, inside a value too: "path = a//b # c"
    // becomes "path = a".
    char* c = strchr(buf, '#');
    if (c) *c = '\0';
    c = strstr(buf, "//");
    if (c) *c = '\0';
    return 1;
}

// Any line holding both brackets counts, so a key line must not contain both, or the keys after it
// are not found.
bool is_section_end(const char* line) {
    return strchr(line, '[') && strchr(line, ']');
}

// The value text after '=' of `key` in `line`, or null when the line is not a key line of it.
const char* fcfg_key_value(const char* line, const char* key) {
    size_t klen = strlen(key);
    if (klen == 0) return nullptr;
    // Tries each occurrence until one is followed by an end or a separator: "supportResolution"
    // passes over "supportResolution0 = 1" because '0' follows, while "width = 1280" yields "
    // 1280" for "width".
    for (const char* p = strstr(line, key); p; p = strstr(p + 1, key)) {
        char next = p[klen];
        if (next == '\0' || next == '\t' || next == ' ' || next == '#' || next == '/' ||
            next == '=') {
            const char* eq = strchr(p + klen, '=');
            if (eq) return eq + 1;
        }
    }
    return nullptr;
}

// 1 with the value's start in *value (copied into line storage), 0 no section, -1 no key.
int fcfg_lookup(const char* section, const char* key, fcfg_handle* h, char* line,
                const char** value) {
    // Rewinds to the top and leaves the offset just behind the section's header line, so each
    // lookup stands alone and the first matching key line wins.
    if (!fcfg_find_section(section, h)) return 0;
    while (fcfg_read_line(h, line)) {
        if (is_section_end(line)) break;
        const char* v = fcfg_key_value(line, key);
        if (v) {
            *value = v;
            return 1;
        }
    }
    return -1;
}

}  // namespace

fcfg_handle* fcfg_open(const char* path, const char* mode) {
    fcfg_handle* h = (fcfg_handle*)ZRA_MALLOC(sizeof(fcfg_handle));
    if (!h) {
        printf("%s:%d <alloc memory fail!>\n", "fcfg_open", __LINE__);
        return nullptr;
    }
    h->offset = 0;
    h->fp = fopen(path, mode);
    if (!h->fp) {
        ZRA_FREE(h);
        return nullptr;
    }
    return h;
}

void fcfg_close(fcfg_handle* h) {
    if (!h) return;
    if (h->fp) fclose(h->fp);
    ZRA_FREE(h);
}

int fcfg_find_section(const char* name, fcfg_handle* h) {
    if (!h || !name) return 0;
    h->offset = 0;
    char line[FCFG_LINE_MAX + 1];
    size_t nlen = strlen(name);
    while (fcfg_read_line(h, line)) {
        const char* open = strchr(line, '[');
        if (!open) continue;
        const char* start = open + 1;
        const char* close = strchr(start, ']');
        // Names match by exact length and bytes, so blanks inside the brackets count: "[ NETWORK]"
        // is not "NETWORK". Without a ']' the rest of the line is the name.
        size_t len = close ? (size_t)(close - start) : strlen(start);
        if (len == nlen && memcmp(start, name, nlen) == 0) return 1;
    }
    return 0;
}

int fcfg_get_string(const char* section, const char* key, char* dest, size_t size, fcfg_handle* h) {
    char line[FCFG_LINE_MAX + 1];
    const char* v = nullptr;
    int r = fcfg_lookup(section, key, h, line, &v);
    if (r != 1) return r;
    while (*v == ' ') v++;
    // strncpy fills the rest of dest with zeros. Only leading spaces are dropped: "modelName = AB
    // # x" stores "AB" with its two trailing spaces.
    if (dest && size) strncpy(dest, v, size);
    return 1;
}

int fcfg_get_int(const char* section, const char* key, fcfg_handle* h) {
    char line[FCFG_LINE_MAX + 1];
    const char* v = nullptr;
    int r = fcfg_lookup(section, key, h, line, &v);
    if (r != 1) {
        printf("<\"%s:%s:%d\" is not exist!>\n", section, key, r);
        return 0;
    }
    while (*v && (*v < '0' || *v > '9')) v++;
    if (!*v) return 0;
    // Everything before the first digit has been skipped, a minus sign included, so "-5" reads as
    // 5; base 0 then turns "0x1F" into 31 and "010" into 8.
    return (int)strtol(v, nullptr, 0);
}

// --- Device profile ------------------------------------------------------------------

namespace {

[[noreturn]] void no_section(fcfg_handle* h, const char* name) {
    printf("ERROR:: no section found! :%s\n", name);
    fflush(stdout);
    fcfg_close(h);
    exit(0);
}

// A disabled front camera stops after its enable key, and its other fields keep the zeros from the
// caller's memset; the rear camera is read in full either way. The casts keep only the low bits,
// so an enable of 256 would be stored as 0.
void read_camera(fcfg_handle* h, const char* sec, device_camera_config* cam, bool rear) {
    cam->enable = (uint8_t)fcfg_get_int(sec, "enable", h);
    if (!rear && cam->enable == 0) return;
    cam->sensorType = (uint8_t)fcfg_get_int(sec, "sensorType", h);
    cam->width = (uint16_t)fcfg_get_int(sec, "width", h);
    cam->height = (uint16_t)fcfg_get_int(sec, "height", h);
    cam->maxFrameRate = (uint16_t)fcfg_get_int(sec, "maxFrameRate", h);
    cam->supportResolution0 = (uint32_t)fcfg_get_int(sec, "supportResolution0", h);
    cam->supportResolution1 = (uint32_t)fcfg_get_int(sec, "supportResolution1", h);
    cam->supportResolution2 = (uint32_t)fcfg_get_int(sec, "supportResolution2", h);
    cam->supportSubstream = (uint8_t)fcfg_get_int(sec, "supportSubstream", h);
    cam->subWidth = (uint16_t)fcfg_get_int(sec, "subWidth", h);
    cam->subHeight = (uint16_t)fcfg_get_int(sec, "subHeight", h);
    cam->sedes = (uint8_t)fcfg_get_int(sec, "sedes", h);
    if (rear) cam->loadSenDependBoard = (uint8_t)fcfg_get_int(sec, "loadSenDependBoard", h);
}

}  // namespace

device_config* DeviceConfigOpen(void) {
    return DeviceConfigOpenFile(DEVICE_CONFIG_PATH);
}

device_config* DeviceConfigOpenFile(const char* path) {
    printf("%s::%d >> DeviceConfigOpen : filePath : %s\n", SRC, __LINE__, path);
    // Cleared first, so that reopening keeps nothing of an earlier profile and fields with no key
    // in the file are 0.
    memset(&g_device, 0, sizeof g_device);
    fcfg_handle* h = fcfg_open(path, "r");
    if (!h) {
        printf("%s::%d >> There is no Device Config file!\n", SRC, __LINE__);
        fflush(stdout);
        exit(0);
    }

    const char* sec = "DEVICE_INFO";
    // Checked on its own because fcfg_get_int answers 0 for a missing section just as for a stored
    // 0, and reading would go on.
    if (!fcfg_find_section(sec, h)) no_section(h, sec);
    g_device.version = (uint32_t)fcfg_get_int(sec, "version", h);
    if (g_device.version < 100) {
        printf("%s::%d >> ERROR!! DEVICE INFO FILE VERSION MISSMATCH!!\n", SRC, __LINE__);
        fflush(stdout);
        fcfg_close(h);
        exit(0);
    }
    fcfg_get_string(sec, "modelName", g_device.modelName, sizeof g_device.modelName, h);
    g_device.mainChip = (uint8_t)fcfg_get_int(sec, "mainChip", h);
    g_device.gSensor = (uint8_t)fcfg_get_int(sec, "gSensor", h);
    g_device.GPS = (uint8_t)fcfg_get_int(sec, "GPS", h);
    g_device.keyPad = (uint8_t)fcfg_get_int(sec, "keyPad", h);
    g_device.liveDisplay = (uint8_t)fcfg_get_int(sec, "liveDisplay", h);
    g_device.useDetectRearCam = (uint8_t)fcfg_get_int(sec, "useDetectRearCam", h);
    g_device.autoBacklightOn = (uint8_t)fcfg_get_int(sec, "autoBacklightOn", h);

    sec = "FRONT_CAMERA";
    if (!fcfg_find_section(sec, h)) no_section(h, sec);
    read_camera(h, sec, &g_device.front, false);

    sec = "REAR_CAMERA";
    if (!fcfg_find_section(sec, h)) no_section(h, sec);
    read_camera(h, sec, &g_device.rear, true);

    sec = "NETWORK";
    if (!fcfg_find_section(sec, h)) no_section(h, sec);
    g_device.network.enable = (uint8_t)fcfg_get_int(sec, "enable", h);
    g_device.network.networkType = (uint8_t)fcfg_get_int(sec, "networkType", h);

    // Any non-zero enable counts as one camera, so the channel count is 0, 1 or 2.
    unsigned char n = (unsigned char)((g_device.front.enable != 0) + (g_device.rear.enable != 0));
    cfg_set_channel_count(n);
    printf("%s:%d ## MAX_CAMERA_CHANNEL : %d ##\n", SRC, __LINE__, n);
    fcfg_close(h);
    return &g_device;
}

device_config* DeviceConfigGet(void) {
    return &g_device;
}

uint32_t DeviceConfigGetResolution0(int rear) {
    return rear ? g_device.rear.supportResolution0 : g_device.front.supportResolution0;
}

int DeviceConfigGetNetworkEnable(void) {
    return g_device.network.enable;
}
int DeviceConfigGetFrontSensorType(void) {
    return g_device.front.sensorType;
}
int DeviceConfigGetRearSensorType(void) {
    return g_device.rear.sensorType;
}

void DeviceConfigGetFrontCameraSize(int* width, int* height) {
    if (width) *width = g_device.front.width;
    if (height) *height = g_device.front.height;
    printf(">>>>> Get :: frontCamera %dx%d\n", g_device.front.width, g_device.front.height);
}

void DeviceConfigGetRearCameraSize(int* width, int* height) {
    if (width) *width = g_device.rear.width;
    if (height) *height = g_device.rear.height;
    printf(">>>>> Get :: rearCamera %dx%d\n", g_device.rear.width, g_device.rear.height);
}

// --- Drivers and camera choice ---------------------------------------------------------

namespace {

void insmod(const char* module, const char* param = nullptr) {
    std::vector<std::string> argv{"insmod",
                                  board_path(std::string("/nand1/driver_files/") + module)};
    if (param) argv.push_back(param);
    fflush(stdout);
    platform_exec(argv);  // an already loaded or missing module only prints the tool's line
}

}  // namespace

// insmod does not resolve dependencies itself, so a module has to come after those it needs; keep
// this order. No result is checked: the lines are printed and 1 is returned even when a module
// failed to load.
int DeviceLoadDrivers(const device_config* profile) {
    insmod("zr_sensor_front_KTS518X_drv.ko");
    printf(">>>>> [%s:%d] Load sensor KTS518X[front] <<<<<\n", SRC, __LINE__);
    insmod("zr_sensor_rear_HM0435_drv.ko");
    printf(">>>>> [%s:%d] Load sensor HM0435[rear] <<<<<\n", SRC, __LINE__);
    insmod("zr_capture0_drv.ko");
    insmod("zr_capture1_drv.ko");
    insmod("zr_capture2_drv.ko");
    insmod("zr_capture3_drv.ko");
    insmod("vpu_manager.ko");
    insmod("vpu_encoder.ko");
    insmod("vpu_decoder.ko");
    if (profile && profile->liveDisplay == LIVE_DISPLAY_CVBS_ONLY) {
        insmod("zr_mux_drv.ko", "cvbs_gui=1");
        printf(">>>>> [%s:%d] Only CVBS on/off and CVBS GUI <<<<<\n", SRC, __LINE__);
    } else {
        insmod("zr_mux_drv.ko");
        printf(">>>>> [%s:%d] LCD on/off and LCD GUI and CVBS on/off and Not CVBS GUI <<<<<\n", SRC,
               __LINE__);
    }
    printf(">>>>> There are drivers in NAND dir [%s:%d] load drivers.\n", SRC, __LINE__);
    return 1;
}

// Channels 0 and 2 belong to the front camera, 1 and 3 to the rear one. Settings are written
// through byte offsets: a camera block starts at Camera plus its index times CAMERA_CONFIG_SIZE,
// and CC_OFF is added within it.
int SystemSelectCameraType(const device_config* profile, system_config* settings) {
    if (!profile || !settings) return 0;
    if (profile->front.enable) {
        hal_capture_set_camera_frame(0, 1280, 720, 1280, 720);
        hal_capture_set_camera_frame(2, 1280, 720, 1280, 720);
        printf(">>>>> app[%s:%d] front(KTS518X) and changed HD <<<<<\n", SRC, __LINE__);
    }
    if (profile->rear.enable) {
        hal_capture_set_camera_frame(1, 720, 480, 720, 480);
        hal_capture_set_camera_frame(3, 720, 480, 720, 480);
        printf(
            ">>>>> app[%s:%d] HM0435 :maybe Exist front and rear camera(D1-DEV_CAMERA_TVP5150)\n",
            SRC, __LINE__);
    }
    // Needs exactly 1 in all four fields, while the frame sizes above accept any non-zero enable.
    // Otherwise blocks 2 and 3 keep their earlier values and just the flag is cleared.
    if (profile->front.enable == 1 && profile->front.supportSubstream == 1 &&
        profile->rear.enable == 1 && profile->rear.supportSubstream == 1) {
        sc_store<uint8_t>(settings, SC_OFF(RecMan.bSubStream), 1);
        for (int i = 2; i <= 3; i++) {
            size_t cam = SC_OFF(Camera) + (size_t)i * CAMERA_CONFIG_SIZE;
            sc_store<uint8_t>(settings, cam + CC_OFF(Record.nFPS), 25);
            sc_store<uint8_t>(settings, cam + CC_OFF(ParkRecord.nFPS), 25);
            sc_store<uint8_t>(settings, cam + CC_OFF(Record.nResol), RESOLUTION_800x480);
        }
        printf(">>>>> app[%s:%d] Use substream\n", SRC, __LINE__);
    } else {
        sc_store<uint8_t>(settings, SC_OFF(RecMan.bSubStream), 0);
        printf(">>>>> app[%s:%d] Not Use substream\n", SRC, __LINE__);
    }
    sc_store<uint8_t>(settings, SC_OFF(RecMan.bAVI), 1);

    DeviceConfigGetFrontCameraSize(nullptr, nullptr);
    DeviceConfigGetRearCameraSize(nullptr, nullptr);

    // The rates are 32-bit integers but the camera blocks hold one byte, so 30 passes unchanged
    // and a value above 255 would wrap. Blocks 0 and 1 are written even for a disabled camera.
    uint8_t front_fps = (uint8_t)sc_load<int32_t>(settings, SC_OFF(nFrontFps));
    uint8_t rear_fps = (uint8_t)sc_load<int32_t>(settings, SC_OFF(nRearFps));
    const size_t cam0 = SC_OFF(Camera), cam1 = SC_OFF(Camera) + CAMERA_CONFIG_SIZE;
    sc_store<uint8_t>(settings, cam0 + CC_OFF(Record.nFPS), front_fps);
    sc_store<uint8_t>(settings, cam0 + CC_OFF(ParkRecord.nFPS), front_fps);
    sc_store<uint8_t>(settings, cam0 + CC_OFF(Record.nResol), RESOLUTION_1280x720);
    sc_store<uint8_t>(settings, cam1 + CC_OFF(Record.nFPS), rear_fps);
    sc_store<uint8_t>(settings, cam1 + CC_OFF(ParkRecord.nFPS), rear_fps);
    sc_store<uint8_t>(settings, cam1 + CC_OFF(Record.nResol), RESOLUTION_720x480);
    printf(
        "[%s:%d]@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@ 2CH : 720P@30fps + D1@30fps : Sub Stream(x) "
        "@@@@@@@@@@@\n",
        SRC, __LINE__);
    return 0;
}

// Opens the node anew on each call, so no earlier answer is kept. Reading 7 of the 8 bytes leaves
// room for the terminator; "1\n" gives 1, and empty or non-numeric text gives 0.
int rear_camera_is_connected(void) {
    std::string path = board_path(zr::board_contract::kRearCameraCheck);
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[8] = {0};
    size_t n = fread(buf, 1, 7, f);
    fclose(f);
    buf[n] = '\0';
    return (int)strtol(buf, nullptr, 10);
}
