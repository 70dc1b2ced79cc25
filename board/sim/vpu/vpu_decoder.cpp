/*
 * Decodes H.264 chunks that a client has written into a shared mapping and passes each picture to
 * the display multiplexer and to an optional observer. A client maps the memory, starts the
 * decoder, then for each chunk asks for the offset, writes there and pushes the byte count. One
 * mutex guards the codec, the flags and the picture count, and it stays held through decoding and
 * the hand-over, so pushes run one at a time. Failures are returned as -1 with errno set.
 */
#include "vpu_decoder.h"

#include <cerrno>
#include <cstdio>

#include "display/soc/mux_host.h"

namespace zr::sim {

void decoder_hand_to_mux(const Picture& pic) {
    // The decoder's hook is set while the multiplexer is loaded; playback is its channel 0.
    mux_hand_frame(__atomic_load_n(&fcn_tcc_dec_push, __ATOMIC_ACQUIRE), 0, pic);
}

VpuDecoder::VpuDecoder() : mem_("vpu_dec_stream", VPU_DEC_MAP_SIZE) {
    base_ = mem_.base();
}

VpuDecoder::~VpuDecoder() = default;

void* VpuDecoder::mmap(void* addr, size_t length, int prot, int flags, off_t offset) {
    return mem_.map(addr, length, prot, flags, offset);
}

void VpuDecoder::set_picture_observer(std::function<void(const Picture&)> f) {
    std::lock_guard<std::mutex> lk(mu_);
    observer_ = std::move(f);
}

uint64_t VpuDecoder::pictures() const {
    std::lock_guard<std::mutex> lk(mu_);
    return pictures_;
}

// The size is checked first, so a bad size gives EINVAL even before start. A stream error gives
// EIO but leaves the decoder started, and the next chunk is tried as usual.
int VpuDecoder::push(int size) {
    std::lock_guard<std::mutex> lk(mu_);
    // Every chunk is written at the start of the mapping and decoded before the call returns.
    if (size <= 0 || (uint32_t)size > VPU_DEC_MAP_SIZE) {
        errno = EINVAL;
        return -1;
    }
    if (!started_ || !dec_.is_open()) {
        errno = EPERM;
        return -1;
    }
    Picture pic;
    if (!dec_.decode(base_, (size_t)size, pic)) {
        if (debug_) fprintf(stderr, "vpu_dec: stream error in a chunk of %d bytes\n", size);
        errno = EIO;
        return -1;
    }
    // A chunk can decode without completing a picture. That still counts as success, but nothing
    // is counted or handed on.
    if (pic.width > 0) {
        ++pictures_;
        decoder_hand_to_mux(pic);
        // Called with the mutex held: an observer that calls pictures() or set_picture_observer()
        // would deadlock.
        if (observer_) observer_(pic);
    }
    return 0;
}

int VpuDecoder::ioctl(unsigned long request, void* arg) {
    const bool needs_arg = request != VDEC_STOP && request != VDEC_RESET;
    if (needs_arg && !arg) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
        case DEC_SET_CHANNEL_PARAM: {
            std::lock_guard<std::mutex> lk(mu_);
            channel_ = *static_cast<const dec_channel_block*>(arg);
            return 0;
        }
        case V_DECODER_BUFFER_QUARY:
            *static_cast<int*>(arg) = 0;
            return 0;
        case V_DECODER_STREAM_PUSH:
            return push(*static_cast<const int*>(arg));
        case VDEC_START: {
            std::lock_guard<std::mutex> lk(mu_);
            start_ = *static_cast<const dec_start_block*>(arg);
            // A codec that is already open is kept, so stop followed by start goes on with the old
            // stream's state; only a reset clears it.
            if (!dec_.is_open() && !dec_.open()) {
                errno = EIO;
                return -1;
            }
            started_ = true;
            return 0;
        }
        case VDEC_STOP: {
            std::lock_guard<std::mutex> lk(mu_);
            started_ = false;
            return 0;
        }
        case VDEC_RESET: {
            // A new stream follows: forget the old one's parameter sets and references.
            std::lock_guard<std::mutex> lk(mu_);
            // Opening again replaces the codec's state. The started flag is left alone, so pushes
            // can go on without another start.
            if (dec_.is_open() && !dec_.open()) {
                errno = EIO;
                return -1;
            }
            return 0;
        }
        case VDEC_SET_DEBUG: {
            std::lock_guard<std::mutex> lk(mu_);
            debug_ = *static_cast<const int*>(arg) == 1;
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
    }
}

VpuDecoder& board_vpu_decoder() {
    static VpuDecoder* dec = new VpuDecoder();
    return *dec;
}

}  // namespace zr::sim
