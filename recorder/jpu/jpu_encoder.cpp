/*
 * Encodes one picture at a time on the JPEG hardware through a single static instance. ZR_JPU_ENC
 * is the way in: init checks and copies the parameters and claims the instance, encode writes the
 * header if asked, programs the registers, polls until the hardware is idle and reports where the
 * bitstream lies, and close releases the instance. The register base and the callbacks are globals
 * filled at init, so nothing else works before it. This state has no lock, so callers on several
 * threads must take turns.
 */
#include <cstring>

#include "device.h"
#include "jpu/jpu_api.h"
#include "jpu/jpu_format.h"
#include "jpu/jpu_header.h"
#include "jpu/jpu_tables.h"
#include "jpu_abi.h"

namespace {

// Holds its own copy of the caller's parameters, so the caller's struct may go away after init;
// fmt points into kFormats.
struct jpu_enc_inst {
    jpu_enc_init_params p;
    const jpu_format_info* fmt;
    int header_done;  // header set up for the frame not yet encoded
    int busy;         // a frame is being encoded
};

}  // namespace

// The one encoder instance and its in-use flag, in the pool's fixed size.
struct jpu_inst_pool {
    // raw fixes the size of the union whatever the instance needs, which puts in_use at offset
    // 10380 when pointers have 4 bytes.
    union {
        jpu_enc_inst inst;
        unsigned char raw[10380];
    };
    // Lies outside the instance, so clearing that in enc_open leaves the flag alone.
    int in_use;
};
// With 8-byte pointers the union is padded for alignment and the total differs, so only 32-bit
// builds are checked.
static_assert(sizeof(void*) != 4 || sizeof(jpu_inst_pool) == 10384, "the pool keeps its size");

jpu_inst_pool jpu_codecInstPool;
volatile void* gVirtualRegBaseAddr;
jpu_memcpy_fn jpu_memcpy;
jpu_memset_fn jpu_memset;
jpu_wait_fn jpu_interrupt;

namespace {

// Indexed by the format number, which also goes to the hardware, so the order is fixed. A colour
// MCU has h * v luma blocks plus one each for Cb and Cr, 2 * 2 + 2 = 6 for 4:2:0, and covers 8h by
// 8v pixels. The last column divides the luma stride to give the chroma stride; 0 means there is
// no chroma.
const jpu_format_info kFormats[] = {
    {3, 2, 2, 6, 16, 16, 2},  // 4:2:0
    {3, 2, 1, 4, 16, 8, 2},   // 4:2:2
    {3, 1, 2, 4, 8, 16, 1},   // 4:4:0
    {3, 1, 1, 3, 8, 8, 1},    // 4:4:4
    {1, 1, 1, 1, 8, 8, 0},    // monochrome
};

void W(uint32_t off, uint32_t v) {
    dev_reg_write(gVirtualRegBaseAddr, off, v);
}
uint32_t R(uint32_t off) {
    return dev_reg_read(gVirtualRegBaseAddr, off);
}

// Accepts only the pool's own address while it is in use, so a handle used after close is refused
// until the next init.
jpu_enc_inst* instance(void* handle) {
    if (!handle || handle != &jpu_codecInstPool.inst || !jpu_codecInstPool.in_use) return nullptr;
    return &jpu_codecInstPool.inst;
}

uint32_t align_up(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

// The end address is summed in 64 bits so that it can't wrap: 0xFFFFF000 plus 0x1000 gives
// 0x100000000 and is refused. The restart interval stops at 0xFFFF because the DRI segment stores
// it in 16 bits.
bool init_params_ok(const jpu_enc_init_params* p) {
    return p && p->reg_base && jpu_format(p->format) && p->width >= 16 && p->width <= 8192 &&
           p->height >= 16 && p->height <= 8192 && p->bs_phys && !(p->bs_phys & 3) &&
           p->bs_size > JPU_HEADER_AREA && p->bs_phys + uint64_t{p->bs_size} < 0x100000000ull &&
           p->quality_level >= 0 && p->quality_level < JPU_QUALITY_LEVELS && p->table_set >= 0 &&
           p->table_set < JPU_TABLE_SETS && p->restart_interval >= 0 &&
           p->restart_interval <= 0xFFFF && p->rotation >= 0 && p->rotation <= 3 &&
           p->mirror >= 0 && p->mirror <= 3 && p->stream_endian >= 0 && p->stream_endian <= 3 &&
           p->memcpy_fn && p->memset_fn && p->wait_fn;
}

int enc_open(void** handle, const jpu_enc_init_params* p) {
    if (!handle || !init_params_ok(p)) return JPU_RET_INVALID_PARAM;
    // Checked before the globals are written, so a refused second init leaves the running
    // instance's registers and callbacks untouched.
    if (jpu_codecInstPool.in_use) return JPU_RET_NO_FREE_INSTANCE;
    gVirtualRegBaseAddr = p->reg_base;
    jpu_memcpy = p->memcpy_fn;
    jpu_memset = p->memset_fn;
    jpu_interrupt = p->wait_fn;
    jpu_enc_inst* inst = &jpu_codecInstPool.inst;
    // Uses the callback stored just above, so the globals must be set first. Zeroing also clears
    // header_done and busy.
    jpu_memset(inst, 0, sizeof *inst);
    jpu_memcpy(&inst->p, p, sizeof *p);
    inst->fmt = jpu_format(p->format);
    jpu_codecInstPool.in_use = 1;
    *handle = inst;
    return JPU_RET_SUCCESS;
}

// Symbol i's code word of a default table, for `words` symbols.
void upload_huffman(int t, int words) {
    // Indexed by symbol, while the default tables list symbols by code length; symbols without a
    // code keep the word 0.
    uint32_t table[JPU_HUFF_AC_WORDS] = {};
    uint32_t code = 0;
    int k = 0;
    // Codes count up within a length and gain a 0 bit at each longer one. With one 2-bit code and
    // two 3-bit codes this gives 00, then 010 and 011.
    for (int len = 1; len <= 16; len++, code <<= 1)
        for (int n = 0; n < cDefHuffBits[t][len - 1]; n++, code++)
            table[cDefHuffVal[t][k++]] = jpu_huff_word(len, code);
    for (int i = 0; i < words; i++) W(JPU_HUFF_DATA, table[i]);
}

void program(const jpu_enc_inst* in, const jpu_enc_params* e) {
    const jpu_enc_init_params& p = in->p;
    const jpu_format_info& f = *in->fmt;
    // Picture data is to begin behind the header area, which stays free at the front of the
    // buffer; enc_encode checks the final write pointer against this.
    W(JPU_BS_ENC_START, p.bs_phys + JPU_HEADER_AREA);
    W(JPU_BS_END, p.bs_phys + p.bs_size);
    W(JPU_BS_WR_PTR, p.bs_phys);
    W(JPU_BS_RD_PTR, p.bs_phys);
    W(JPU_BS_START, p.bs_phys);
    W(JPU_BS_WD_PTR, 0);
    W(JPU_BS_BT_PTR, 64);
    W(JPU_BS_INT_ADDR, 0);
    W(JPU_BBC_BAS, 0);
    W(JPU_BBC_END, 0);
    W(JPU_GBU_CTRL, 0);
    W(JPU_GBU_BT_PTR, 127);
    W(JPU_GBU_WD_PTR, 64);
    W(JPU_GBU_TT_CNT, 64);
    W(JPU_PIC_ERRMB, 24);
    W(JPU_PIC_SETMB, jpu_mcu_word(f.components, f.blocks, f.h, f.v));
    W(JPU_PIC_CTRL, 0);
    W(JPU_OP_INFO, (p.cbcr_interleave ? 1u : 0u) | (p.cbcr_order ? 2u : 0u));
    W(JPU_RST_INTVAL, static_cast<uint32_t>(p.restart_interval));
    // The endian value sits above bit 0, which is always set: 2 gives 5.
    W(JPU_BS_PARAM, static_cast<uint32_t>(p.stream_endian & 3) * 2 + 1);
    W(JPU_MCU_INFO, static_cast<uint32_t>(p.format));

    W(JPU_HUFF_CTRL, 3);
    // No table number or index is written between the four tables, so their order and word counts
    // must stay as they are.
    upload_huffman(JPU_HUFF_AC_LUMA, JPU_HUFF_AC_WORDS);
    upload_huffman(JPU_HUFF_AC_CHROMA, JPU_HUFF_AC_WORDS);
    upload_huffman(JPU_HUFF_DC_LUMA, JPU_HUFF_DC_WORDS);
    upload_huffman(JPU_HUFF_DC_CHROMA, JPU_HUFF_DC_WORDS);
    W(JPU_HUFF_CTRL, 0);

    for (uint32_t c = 0; c < JPU_COMPONENTS; c++) {
        // The component number starts at bit 6: component 2 writes 131 before its 64 values and
        // 128 after them.
        W(JPU_QMAT_CTRL, 3 + 64 * c);
        const uint64_t* q = QMAT_DATA_TAB[p.quality_level][p.table_set][c];
        for (int i = 0; i < 64; i++) W(JPU_QMAT_DATA, static_cast<uint32_t>(q[i]));
        W(JPU_QMAT_CTRL, 64 * c);
    }

    // Rounded up to whole MCUs: 1920x1080 in 4:2:0 is programmed as 1920x1088. The strides below
    // use the unrounded width, so the planes must have rows of exactly that length.
    const uint32_t w = align_up(static_cast<uint32_t>(p.width), f.align_w);
    const uint32_t h = align_up(static_cast<uint32_t>(p.height), f.align_h);
    W(JPU_PIC_SIZE, h | w << 16);
    W(JPU_PIC_ROT, jpu_rot_word(p.rotation, p.mirror));
    W(JPU_PIC_Y, e->y);
    W(JPU_PIC_CB, e->cb);
    W(JPU_PIC_CR, e->cr);
    const uint32_t cstride = f.chroma_div ? static_cast<uint32_t>(p.width) / f.chroma_div : 0;
    W(JPU_PIC_STRIDE_Y, static_cast<uint32_t>(p.width));
    // Interleaved Cb and Cr share a row and so need twice the stride: for width 1920 in 4:2:0,
    // 1920 instead of 960.
    W(JPU_PIC_STRIDE_C, p.cbcr_interleave ? cstride * 2 : cstride);
    // Must stay the last write, since it starts the encoder on whatever has been programmed by
    // then.
    W(JPU_PIC_START, 1);
}

// Waits for the picture; JPU_RET_SUCCESS once the encoder is idle without an error.
int wait_done() {
    // The loop doesn't sleep, so the callback sets the pace: if it waits 1 ms per call, the limit
    // is reached after about 2 seconds.
    int waits = 0;
    for (uint32_t st; (st = R(JPU_PIC_STATUS)) & (JPU_STATUS_BUSY | JPU_STATUS_BUSY2);) {
        // An encoder that never finishes must not hold the caller for ever.
        if (jpu_interrupt(JPU_WAIT_BUSY) == JPU_RET_TIMEOUT || ++waits >= JPU_BUSY_WAIT_LIMIT) {
            W(JPU_PIC_STATUS, st);
            return JPU_RET_TIMEOUT;
        }
    }
    const uint32_t st = R(JPU_PIC_STATUS);
    if (st & JPU_STATUS_ERROR) {
        const int r = jpu_interrupt(static_cast<int>(st));
        W(JPU_PIC_STATUS, st);
        return r ? r : JPU_RET_FAILURE;  // an error is never a picture
    }
    return JPU_RET_SUCCESS;
}

int enc_encode(jpu_enc_inst* in, const jpu_enc_params* e, jpu_enc_output* out) {
    if (!e || !out) return JPU_RET_INVALID_PARAM;
    if (in->busy) return JPU_RET_FRAME_NOT_COMPLETE;
    // Monochrome needs only Y. Other formats also need Cb, and Cr unless it is interleaved with
    // Cb.
    if (!e->y || (in->fmt->chroma_div && (!e->cb || (!e->cr && !in->p.cbcr_interleave))))
        return JPU_RET_INVALID_PARAM;
    out->header_len = 0;
    if (e->header) {
        jpu_header_request rq{e->header, e->header_size, e->header_no_app9, 0};
        const int r = jpu_enc_command(in, JPU_CMD_ENC_HEADER, &rq);
        // Leaves before busy is set. This also happens when the header was already requested by
        // command: encode must then be called without a header buffer.
        if (r) return r;
        out->header_len = rq.len;
    }
    // Set until the wait is over, so an encode or close called from the wait callback gets
    // JPU_RET_FRAME_NOT_COMPLETE.
    in->busy = 1;
    program(in, e);
    int r = wait_done();
    if (!r) {
        const uint32_t start = in->p.bs_phys, wp = R(JPU_BS_WR_PTR);
        if (wp < start + JPU_HEADER_AREA || wp > start + in->p.bs_size) {
            r = JPU_RET_FAILURE;  // a write pointer outside the buffer is no picture
        } else {
            out->bs_addr = start;
            out->bs_size = wp - start;
            W(JPU_BS_FLUSH, 0);
        }
    }
    in->busy = 0;
    // Cleared after a failed picture as well, so the next frame can have its header written again.
    in->header_done = 0;
    return r;
}

int enc_close(void** handle) {
    jpu_enc_inst* in = instance(handle ? *handle : nullptr);
    if (!in) return JPU_RET_INVALID_HANDLE;
    if (in->busy) return JPU_RET_FRAME_NOT_COMPLETE;
    jpu_codecInstPool.in_use = 0;
    *handle = nullptr;
    return JPU_RET_SUCCESS;
}

}  // namespace

const jpu_format_info* jpu_format(int format) {
    return format >= 0 && format < static_cast<int>(sizeof kFormats / sizeof kFormats[0])
               ? &kFormats[format]
               : nullptr;
}

int jpu_enc_command(void* handle, int cmd, void* param) {
    jpu_enc_inst* in = instance(handle);
    if (!in) return JPU_RET_INVALID_HANDLE;
    switch (cmd) {
        case JPU_CMD_ENC_HEADER: {
            auto* rq = static_cast<jpu_header_request*>(param);
            if (!rq || !rq->buf) return JPU_RET_INVALID_PARAM;
            // Refused before anything is written, so a second request can't overwrite the buffer.
            if (in->header_done) return JPU_RET_HEADER_DONE;
            jpu_header_layout l{in->p.format,           in->p.width,         in->p.height,
                                in->p.rotation,         in->p.quality_level, in->p.table_set,
                                in->p.restart_interval, in->p.app9_value,    !rq->no_app9};
            rq->len = jpu_write_header(l, rq->buf, rq->size);
            if (!rq->len) return JPU_RET_INVALID_PARAM;
            // Set only once the header fitted; after a failure the caller can retry with a larger
            // buffer.
            in->header_done = 1;
            return JPU_RET_SUCCESS;
        }
        default:
            return JPU_RET_INVALID_COMMAND;
    }
}

int ZR_JPU_ENC(int op, void** handle, void* params, void* out) {
    switch (op) {
        case JPU_ENC_INIT:
            return enc_open(handle, static_cast<const jpu_enc_init_params*>(params));
        case JPU_ENC_ENCODE: {
            jpu_enc_inst* in = instance(handle ? *handle : nullptr);
            if (!in) return JPU_RET_INVALID_HANDLE;
            return enc_encode(in, static_cast<const jpu_enc_params*>(params),
                              static_cast<jpu_enc_output*>(out));
        }
        case JPU_ENC_CLOSE:
            return enc_close(handle);
        default:
            return JPU_RET_SUCCESS;
    }
}
