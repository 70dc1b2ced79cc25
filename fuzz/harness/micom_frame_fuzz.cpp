// The microcontroller link's receiver: bytes off the UART in pieces of any size, cut into
// status frames and decoded. Each frame must start with 0x43, the buffer stays in bounds.
#include <cmath>
#include <cstdlib>

#include "micom_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MicomReceiver rx;
    size_t i = 0;
    // The first byte of each piece gives the length of the piece (as a UART's read would).
    while (i < size) {
        size_t piece = data[i++] % 80 + 1;
        if (piece > size - i) piece = size - i;
        bool took = rx.append(data + i, piece);
        if (!took && rx.held() + piece <= MicomReceiver::CAPACITY) abort();
        i += piece;
        uint8_t frame[MICOM_STATUS_LEN];
        while (rx.next(frame)) {
            if (frame[0] != MICOM_FRAME_STATUS_ID) abort();
            MicomStatus s = micomDecodeStatus(frame);
            if (!s.idOk || !std::isfinite(s.temperature) || !std::isfinite(s.voltage)) abort();
        }
        if (rx.held() > MicomReceiver::CAPACITY) abort();
    }
    return 0;
}
