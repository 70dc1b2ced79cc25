/*
 * Sums, builds and decodes frames, and cuts received bytes into them. The receive path is
 * append(), then next() until it returns false, then micomDecodeStatus(). Only that last step
 * checks the sum; next() goes by the first byte alone.
 */
#include "micom_frame.h"

#include <algorithm>

uint8_t micomChecksum(const uint8_t* bytes, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

std::array<uint8_t, 4> micomCommandFrame(uint8_t command, uint8_t argument) {
    std::array<uint8_t, 4> f = {MICOM_FRAME_CMD_ID, command, argument, 0};
    // A status request sums 0x32 + 0x01 + 0x00, so its last byte is 0x33.
    f[3] = micomChecksum(f.data(), 3);
    return f;
}

MicomStatus micomDecodeStatus(const uint8_t* f) {
    MicomStatus s;
    s.idOk = f[0] == MICOM_FRAME_STATUS_ID;
    s.checksumOk = micomChecksum(f, 6) == f[6];
    s.bits = f[1];
    // Upper 13 bits of the big-endian word: two's complement in 1/32 degree steps.
    int16_t word = static_cast<int16_t>((f[2] << 8) | f[3]);
    // Bytes 0x19 0x00 make 6400; without the low 3 bits that is 800, times 0.03125 gives 25
    // degrees.
    s.temperature = (word >> 3) * 0.03125;
    unsigned raw = (f[4] << 8) | f[5];
    s.voltage = raw * static_cast<double>(0.02944f) + static_cast<double>(0.94f);
    return s;
}

bool MicomReceiver::append(const uint8_t* bytes, size_t n) {
    if (buf.size() + n > CAPACITY) return false;
    buf.insert(buf.end(), bytes, bytes + n);
    return true;
}

bool MicomReceiver::next(uint8_t* frame) {
    if (buf.size() < MICOM_STATUS_LEN) return false;
    auto start = std::find(buf.begin(), buf.end(), MICOM_FRAME_STATUS_ID);
    if (start == buf.end()) {
        resyncFailures++;
        buf.clear();
        return false;
    }
    if (start == buf.begin()) resyncFailures = 0;
    buf.erase(buf.begin(), start);
    // Dropping the leading bytes may leave a partial frame, which stays at the front until the
    // rest is appended.
    if (buf.size() < MICOM_STATUS_LEN) return false;
    std::copy(buf.begin(), buf.begin() + MICOM_STATUS_LEN, frame);
    buf.erase(buf.begin(), buf.begin() + MICOM_STATUS_LEN);
    return true;
}
