/*
 * Wraps an OpenH264 encoder and decoder, each behind one handle that is null while closed. open
 * drops any earlier codec, sets up a new one and leaves the handle null on failure, which encode
 * and decode then report as false. Encoded bytes are copied into the caller's vector, while a
 * decoded picture only points at planes the decoder supplies.
 */
#include "h264_codec.h"

#include <wels/codec_api.h>

#include <cstring>

namespace zr::sim {

H264Encoder::~H264Encoder() {
    close();
}

// Harmless when nothing is open, so open and the destructor can both call it. The codec is
// uninitialised before it is destroyed.
void H264Encoder::close() {
    if (!enc_) return;
    enc_->Uninitialize();
    WelsDestroySVCEncoder(enc_);
    enc_ = nullptr;
}

bool H264Encoder::open(const H264Config& cfg) {
    close();
    // I420 chroma planes have half the width and height, so both must be even. The OR tests them
    // together: 641x480 has the low bit set and is refused.
    if (cfg.width <= 0 || cfg.height <= 0 || (cfg.width | cfg.height) & 1) return false;
    if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) return false;
    // Kept as given: the fallbacks below reach the codec but not config().
    cfg_ = cfg;
    const int fps = cfg.fps > 0 ? cfg.fps : 30;
    // The codec takes bits per second, so 1024 kbit/s becomes 1,024,000.
    const int bps = (cfg.bitrate_kbps > 0 ? cfg.bitrate_kbps : 1024) * 1000;

    int level = WELS_LOG_QUIET;
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    SEncParamExt p;
    // Fills every parameter first; the lines below then override only what matters here, so this
    // call must stay ahead of them.
    enc_->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = cfg.width;
    p.iPicHeight = cfg.height;
    p.fMaxFrameRate = (float)fps;
    p.iTargetBitrate = bps;
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    p.iRCMode = RC_BITRATE_MODE;
    p.iComplexityMode = LOW_COMPLEXITY;
    // GOPs are cut by the caller: no periodic or scene-change IDRs, no skipped frames, so
    // every picture in gives exactly one access unit out.
    p.uiIntraPeriod = 0;
    p.bEnableSceneChangeDetect = false;
    p.bEnableFrameSkip = false;
    p.bEnableDenoise = false;
    p.bEnableBackgroundDetection = false;
    p.bEnableAdaptiveQuant = false;
    p.bEnableLongTermReference = false;
    p.iNumRefFrame = 1;
    // Parameter set ids stay the same from one IDR to the next.
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bPrefixNalAddingCtrl = false;
    p.iEntropyCodingModeFlag = 0;
    p.iMultipleThreadIdc = 1;
    // A zero limit is skipped, which leaves the codec's own value in place.
    if (cfg.max_qp > 0) p.iMaxQp = cfg.max_qp;
    if (cfg.min_qp > 0) p.iMinQp = cfg.min_qp;
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    SSpatialLayerConfig& l = p.sSpatialLayers[0];
    l.iVideoWidth = cfg.width;
    l.iVideoHeight = cfg.height;
    l.fFrameRate = (float)fps;
    l.iSpatialBitrate = bps;
    l.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (enc_->InitializeExt(&p) != cmResultSuccess) {
        WelsDestroySVCEncoder(enc_);
        enc_ = nullptr;
        return false;
    }
    int fmt = videoFormatI420;
    enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &fmt);
    return true;
}

bool H264Encoder::encode(const Picture& pic, bool force_idr, uint64_t time_ms,
                         std::vector<uint8_t>& out, bool& idr) {
    // Cleared before any check, so a failed call cannot leave the previous unit or its IDR flag
    // behind.
    out.clear();
    idr = false;
    if (!enc_ || pic.width != cfg_.width || pic.height != cfg_.height) return false;
    SSourcePicture src;
    memset(&src, 0, sizeof src);
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = pic.width;
    src.iPicHeight = pic.height;
    src.iStride[0] = pic.y_stride;
    src.iStride[1] = src.iStride[2] = pic.c_stride;
    src.pData[0] = const_cast<uint8_t*>(pic.y);
    src.pData[1] = const_cast<uint8_t*>(pic.u);
    src.pData[2] = const_cast<uint8_t*>(pic.v);
    src.uiTimeStamp = (long long)time_ms;
    // Must come before EncodeFrame, as the request applies to the next picture encoded.
    if (force_idr) enc_->ForceIntraFrame(true);
    SFrameBSInfo info;
    memset(&info, 0, sizeof info);
    if (enc_->EncodeFrame(&src, &info) != cmResultSuccess) return false;
    if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
        return false;
    // Parameter sets and slices can come in separate layers, so all are joined in order. The NAL
    // units of a layer lie back to back in its buffer: lengths of 20 and 8 mean one copy of 28
    // bytes.
    for (int i = 0; i < info.iLayerNum; ++i) {
        const SLayerBSInfo& layer = info.sLayerInfo[i];
        size_t n = 0;
        for (int k = 0; k < layer.iNalCount; ++k) n += (size_t)layer.pNalLengthInByte[k];
        out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + n);
    }
    idr = info.eFrameType == videoFrameTypeIDR;
    return !out.empty();
}

H264Decoder::~H264Decoder() {
    close();
}

void H264Decoder::close() {
    if (!dec_) return;
    dec_->Uninitialize();
    WelsDestroyDecoder(dec_);
    dec_ = nullptr;
}

bool H264Decoder::open() {
    close();
    if (WelsCreateDecoder(&dec_) != 0 || !dec_) return false;
    SDecodingParam p;
    memset(&p, 0, sizeof p);
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // With concealment off, damage shows up as a decoding error instead of a patched picture.
    p.eEcActiveIdc = ERROR_CON_DISABLE;
    if (dec_->Initialize(&p) != cmResultSuccess) {
        WelsDestroyDecoder(dec_);
        dec_ = nullptr;
        return false;
    }
    int level = WELS_LOG_QUIET;
    dec_->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
    return true;
}

bool H264Decoder::decode(const uint8_t* data, size_t size, Picture& pic) {
    // Reset first, so both an error and a chunk without a finished picture leave the width at 0.
    pic = Picture{};
    if (!dec_) return false;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    memset(&info, 0, sizeof info);
    DECODING_STATE st = dec_->DecodeFrameNoDelay(data, (int)size, planes, &info);
    if (st != dsErrorFree) return false;
    // A chunk with only parameter sets decodes without error but completes no picture: the result
    // is true and pic stays empty.
    if (info.iBufferStatus == 1) {
        pic.width = info.UsrData.sSystemBuffer.iWidth;
        pic.height = info.UsrData.sSystemBuffer.iHeight;
        pic.y_stride = info.UsrData.sSystemBuffer.iStride[0];
        // One stride serves both chroma planes.
        pic.c_stride = info.UsrData.sSystemBuffer.iStride[1];
        pic.y = planes[0];
        pic.u = planes[1];
        pic.v = planes[2];
    }
    return true;
}

}  // namespace zr::sim
