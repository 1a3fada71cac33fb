// The floor the station is measured against: bottom-up BGR24 frames turned
// into yuv420p by libswscale and encoded as msmpeg4 intra frames at
// quantiser 2 by libavcodec, with nothing around them. The station's
// cameras record "MP43" at quality 10000 and key rate 1, which is this.
#pragma once

#include "base/bitmap.h"
#include "recording/video_codec.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace vistrel::bench {

// Turns one picture per call into a compressed packet with the two libraries alone. The
// constructor builds the encoder, one frame, one packet and one scaler, and encode() reuses them,
// so no set-up falls into a measured call. isOpen() has to be true before encode() is called,
// since encode() does not test these objects. The scaler, the frame and the row arithmetic rest on
// the size given at construction, so each picture must have that size.
class BareMp43 {
public:
    BareMp43(int width, int height)
        : m_width(width)
        , m_height(height)
    {
        av_log_set_level(AV_LOG_ERROR);
        const AVCodec* encoder = avcodec_find_encoder_by_name("msmpeg4");
        if (!encoder)
            return;
        m_context.reset(avcodec_alloc_context3(encoder));
        m_context->width = width;
        m_context->height = height;
        m_context->pix_fmt = AV_PIX_FMT_YUV420P;
        m_context->time_base = AVRational { 1, 25 };
        // Intra frames alone, no B-frames and one thread leave the encoder nothing to hold back,
        // so encode() can expect a packet straight after each frame.
        m_context->gop_size = 1;
        m_context->max_b_frames = 0;
        m_context->thread_count = 1;
        m_context->flags |= AV_CODEC_FLAG_QSCALE;
        m_context->global_quality = FF_QP2LAMBDA * 2;
        if (avcodec_open2(m_context.get(), encoder, nullptr) < 0) {
            // Dropping the context is what makes isOpen() answer false.
            m_context.reset();
            return;
        }
        m_frame.reset(av_frame_alloc());
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = width;
        m_frame->height = height;
        av_frame_get_buffer(m_frame.get(), 0);
        m_packet.reset(av_packet_alloc());
        m_scaler.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
            SWS_BILINEAR, nullptr, nullptr, nullptr));
    }

    bool isOpen() const { return m_context && m_scaler; }

    // Converts and encodes one frame; the packet's size, 0 on failure.
    size_t encode(const Bitmap& picture)
    {
        // The encoder may still hold a reference to the last frame's buffers; they must be ours
        // alone before the scaler overwrites them.
        av_frame_make_writable(m_frame.get());
        const int stride = static_cast<int>(picture.stride());
        // The top row is the last one in memory, so reading starts there and steps backwards: for
        // 640x480 with a stride of 1920 that is byte 479 * 1920 = 919680.
        const uint8_t* source[1] = { picture.data() + static_cast<ptrdiff_t>(m_height - 1) * stride };
        int sourceStride[1] = { -stride };
        sws_scale(m_scaler.get(), source, sourceStride, 0, m_height, m_frame->data, m_frame->linesize);
        m_frame->pts = m_pts++;
        m_frame->pict_type = AV_PICTURE_TYPE_I;
        m_frame->quality = FF_QP2LAMBDA * 2;
        if (avcodec_send_frame(m_context.get(), m_frame.get()) < 0)
            return 0;
        if (avcodec_receive_packet(m_context.get(), m_packet.get()) != 0)
            return 0;
        // The size is taken before the unref, which resets the packet.
        const auto size = static_cast<size_t>(m_packet->size);
        av_packet_unref(m_packet.get());
        return size;
    }

private:
    int m_width;
    int m_height;
    int64_t m_pts { 0 };
    av::CodecContextPtr m_context;
    av::FramePtr m_frame;
    av::PacketPtr m_packet;
    av::SwsContextPtr m_scaler;
};

}
