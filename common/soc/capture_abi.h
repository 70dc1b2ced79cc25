// Private requests of the camera-capture drivers (/dev/video0..3) and their blocks, byte for
// byte as the drivers take them. The standard V4L2 calls come from <linux/videodev2.h>.
// Blocks that carry an address hold a pointer: on the 32-bit board they are the sizes the
// request numbers encode; a 64-bit build of the simulated board widens only that field.
#pragma once

#include <cstddef>
#include <cstdint>

enum : unsigned long {
    CAP_SET_CAMERA_FRAME = 0xc00856cfUL,      // cap_frame_block (all four devices)
    CAP_WRITE_OSD0 = 0xc01856caUL,            // cap_osd_block, OSD kind 0 (device 0)
    CAP_WRITE_OSD1 = 0xc01856d3UL,            // kind 1
    CAP_WRITE_OSD2 = 0xc01856d5UL,            // kind 2
    CAP_WRITE_OSD3 = 0xc01856d7UL,            // kind 3 (the text stamp)
    CAP_SET_GPS_INFO = 0xc00c56cbUL,          // cap_info_wrapper with cap_gps_info (devices 0, 1)
    CAP_SET_GSENSOR_INFO = 0xc00c56ccUL,      // cap_info_wrapper with cap_gsensor_info
    CAP_SET_DEBUG = 0xc00456d0UL,             // int 0 or 1; the driver writes the value back
    VIDIOC_USER_JPEG_CAPTURE = 0xc00456c1UL,  // int
};

enum { CAP_OSD_KINDS = 4 };

// Request of OSD kind k (0..3), 0 for any other kind.
inline unsigned long cap_osd_request(int kind) {
    static const unsigned long req[CAP_OSD_KINDS] = {CAP_WRITE_OSD0, CAP_WRITE_OSD1, CAP_WRITE_OSD2,
                                                     CAP_WRITE_OSD3};
    return kind >= 0 && kind < CAP_OSD_KINDS ? req[kind] : 0;
}

// Camera frame: the window of the sensor picture the device delivers.
struct cap_frame_block {
    uint16_t x, y, width, height;
};
static_assert(sizeof(cap_frame_block) == 8, "camera frame block is 8 bytes");

// On-screen-display image: planar YUV 4:2:0 (Y, then U, then V), width x height pixels,
// burned into the device's pictures at (x, y) from the next frame on. The driver copies the
// image during the request. `first` 1 shows the image, 0 removes it.
struct cap_osd_block {
    uint32_t first;
    uint32_t x, y, width, height;
    const uint8_t* image;
};
static_assert(offsetof(cap_osd_block, height) == 16, "OSD height");
static_assert(sizeof(void*) != 4 || sizeof(cap_osd_block) == 24, "OSD block is 24 bytes");

// GPS information (20 bytes).
struct cap_gps_info {
    uint16_t flags;     // bits 0-1 latitude flag, 2-3 longitude flag, 4-11 reserved byte
    uint16_t reserved;  // 0
    float latitude;
    float longitude;
    float speed;       // km/h
    int32_t fix_time;  // seconds since 1970
};
static_assert(sizeof(cap_gps_info) == 20, "GPS block is 20 bytes");
static_assert(offsetof(cap_gps_info, fix_time) == 16, "GPS fix time");

inline unsigned cap_gps_lat_flag(uint16_t flags) {
    return flags & 0x3u;
}
inline unsigned cap_gps_long_flag(uint16_t flags) {
    return (flags >> 2) & 0x3u;
}
inline unsigned cap_gps_reserved(uint16_t flags) {
    return (flags >> 4) & 0xFFu;
}
inline uint16_t cap_gps_flags(unsigned lat, unsigned lon, unsigned reserved) {
    return (uint16_t)((lat & 0x3u) | (lon & 0x3u) << 2 | (reserved & 0xFFu) << 4);
}

// G-sensor information (12 bytes), in g.
struct cap_gsensor_info {
    float x, y, z;
};
static_assert(sizeof(cap_gsensor_info) == 12, "G-sensor block is 12 bytes");

// Wrapper of both information blocks.
struct cap_info_wrapper {
    int32_t kind;  // 1
    int32_t size;  // sizeof the block: 20 GPS, 12 G-sensor
    const void* block;
};
static_assert(offsetof(cap_info_wrapper, block) == 8, "wrapper block pointer");
static_assert(sizeof(void*) != 4 || sizeof(cap_info_wrapper) == 12, "wrapper is 12 bytes");
