// Frame stream header: the 72-byte little-endian header in front of every encoded unit, in the
// encoder's queue, in the network copy and in the recording files. Packed with shifts and masks
// (never bit-fields), so the layout is the same on every compiler and board.
#pragma once

#include <cstdint>
#include <cstring>

enum : uint32_t { FSH_SIZE = 72, FSH_START_CODE = 0x000001FFu };

struct FshFields {
    uint8_t seqnum = 0;      // per-channel unit counter
    uint8_t ch = 0;          // 0 front, 1 rear, 2 front substream, 3 rear substream
    uint8_t res = 0;         // resolution code
    uint32_t len = 0;        // 72 + payload bytes (20 bits)
    uint32_t sec = 0;        // capture time, seconds since 1970
    uint8_t codectype = 0;   // 1 = H.264 video
    uint32_t vl = 0;         // video payload length (19 bits)
    uint32_t al = 0;         // audio payload length (13 bits)
    uint16_t msec = 0;       // 0..999
    uint8_t vop = 0;         // picture type, 1 = I-frame
    uint8_t fps = 0;         // 5 bits
    bool end_mark = false;   // end-of-stream unit without payload
    uint8_t fc = 0;          // frame count within the GOP (6 bits)
    bool skip_video = false; // deliver the unit for its audio only
    float gs_x = 0, gs_y = 0, gs_z = 0;  // G-sensor, in g
    uint8_t dir_lati = 0, dir_long = 0;  // hemispheres (2 bits each)
    uint16_t gps_reserved = 0;           // 12 bits
    float speed = 0, lati = 0, longi = 0;  // km/h, degrees
    uint32_t gps_time = 0;
};

namespace fsh {

inline uint32_t rd32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline void wr32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}
inline void wr16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
inline float rdf(const uint8_t* p) {
    uint32_t u = rd32(p);
    float f;
    memcpy(&f, &u, 4);
    return f;
}
inline void wrf(uint8_t* p, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    wr32(p, u);
}

// Direct field reads on a raw header, for the hot paths.
inline uint32_t start_code(const uint8_t* h) { return rd32(h); }
inline unsigned ch(const uint8_t* h) { return h[8] & 0x0F; }
inline unsigned res(const uint8_t* h) { return (rd32(h + 8) >> 8) & 0x0F; }
inline uint32_t len(const uint8_t* h) { return rd32(h + 8) >> 12; }
inline uint32_t sec(const uint8_t* h) { return rd32(h + 12); }
inline unsigned codectype(const uint8_t* h) { return (h[18] >> 5) & 0x03; }
inline uint32_t vl(const uint8_t* h) { return rd32(h + 20) & 0x7FFFF; }
inline uint32_t al(const uint8_t* h) { return rd32(h + 20) >> 19; }
inline unsigned msec(const uint8_t* h) { return rd16(h + 26); }
inline unsigned vop(const uint8_t* h) { return h[28] & 0x03; }
inline unsigned fps(const uint8_t* h) { return (h[28] >> 2) & 0x1F; }
inline bool end_mark(const uint8_t* h) { return h[29] & 0x01; }
inline unsigned fc(const uint8_t* h) { return (h[29] >> 2) & 0x3F; }
inline bool skip_video(const uint8_t* h) { return h[30] & 0x80; }
inline void set_skip_video(uint8_t* h, bool on) {
    h[30] = on ? (uint8_t)(h[30] | 0x80) : (uint8_t)(h[30] & 0x7F);
}

inline void pack(const FshFields& f, uint8_t* h) {
    memset(h, 0, FSH_SIZE);
    wr32(h, FSH_START_CODE);
    h[4] = 0x0A, h[5] = 0x26, h[6] = 0x03;
    h[7] = f.seqnum;
    wr32(h + 8, (uint32_t)(f.ch & 0x0F) | (uint32_t)(f.res & 0x0F) << 8 | (f.len & 0xFFFFF) << 12);
    wr32(h + 12, f.sec);
    h[18] = (uint8_t)((f.codectype & 0x03) << 5);
    wr32(h + 20, (f.vl & 0x7FFFF) | (f.al & 0x1FFF) << 19);
    wr16(h + 26, f.msec);
    h[28] = (uint8_t)((f.vop & 0x03) | (f.fps & 0x1F) << 2);
    h[29] = (uint8_t)((f.end_mark ? 1 : 0) | (f.fc & 0x3F) << 2);
    h[30] = (uint8_t)(0x02 | (f.skip_video ? 0x80 : 0));
    wrf(h + 40, f.gs_x);
    wrf(h + 44, f.gs_y);
    wrf(h + 48, f.gs_z);
    wr16(h + 52, (uint16_t)((f.dir_lati & 0x03) | (f.dir_long & 0x03) << 2 |
                            (f.gps_reserved & 0x0FFF) << 4));
    wrf(h + 56, f.speed);
    wrf(h + 60, f.lati);
    wrf(h + 64, f.longi);
    wr32(h + 68, f.gps_time);
}

inline FshFields unpack(const uint8_t* h) {
    FshFields f;
    f.seqnum = h[7];
    f.ch = (uint8_t)ch(h);
    f.res = (uint8_t)res(h);
    f.len = len(h);
    f.sec = sec(h);
    f.codectype = (uint8_t)codectype(h);
    f.vl = vl(h);
    f.al = al(h);
    f.msec = (uint16_t)msec(h);
    f.vop = (uint8_t)vop(h);
    f.fps = (uint8_t)fps(h);
    f.end_mark = end_mark(h);
    f.fc = (uint8_t)fc(h);
    f.skip_video = skip_video(h);
    f.gs_x = rdf(h + 40);
    f.gs_y = rdf(h + 44);
    f.gs_z = rdf(h + 48);
    uint16_t g = rd16(h + 52);
    f.dir_lati = g & 0x03;
    f.dir_long = (g >> 2) & 0x03;
    f.gps_reserved = (uint16_t)(g >> 4);
    f.speed = rdf(h + 56);
    f.lati = rdf(h + 60);
    f.longi = rdf(h + 64);
    f.gps_time = rd32(h + 68);
    return f;
}

}  // namespace fsh
