#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vistrel::test {

struct EncodedFrame {
    std::vector<uint8_t> bytes;
    bool key { false };
};

namespace encoded_frames_detail {

// The libav free functions take the address of a pointer and null it; here that is the deleter's
// own parameter.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// A bright square crossing a gradient, so delta frames have work to do.
inline void PaintScene(AVFrame* frame, int index)
{
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            // The square moves 3 pixels per picture and is cut off at the right edge, not wrapped:
            // at width 64, picture 20 starts at column 60 and shows 4 columns, and picture 22
            // starts again at column 2.
            const bool square = x >= (index * 3) % frame->width && x < (index * 3) % frame->width + 12 && y >= 8 && y < 20;
            frame->data[0][y * frame->linesize[0] + x] = square ? 235 : static_cast<uint8_t>(16 + (x + y) % 200);
        }
    }
    for (int y = 0; y < frame->height / 2; ++y) {
        for (int x = 0; x < frame->width / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + (x % 16));
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(128 - (y % 16));
        }
    }
}

}

// Draws frame index into a YUV 4:2:0 picture.
using ScenePainter = std::function<void(AVFrame* frame, int index)>;

// count frames of a moving test scene (or what paint draws) through a
// libavcodec encoder ("msmpeg4", "msmpeg4v2", "mpeg4", "mjpeg", "libx264", "libx265"),
// a key frame every gop frames; empty when the encoder is missing.
inline std::vector<EncodedFrame> EncodeFrames(
    const std::string& encoder, int width, int height, int count, int gop, const ScenePainter& paint = {})
{
    using namespace encoded_frames_detail;
    av_log_set_level(AV_LOG_ERROR);
    std::vector<EncodedFrame> frames;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    if (!codec)
        return frames;
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    context->width = width;
    context->height = height;
    context->time_base = { 1, 25 };
    context->framerate = { 25, 1 };
    context->gop_size = gop;
    context->max_b_frames = 0;
    context->bit_rate = 400000;
    context->pix_fmt = encoder == "mjpeg" ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (encoder == "libx264") {
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    }
    if (encoder == "libx265") {
        // Closed groups, as cameras send them: each key frame decodes alone.
        // One thread: the library's own pool is unknown to the race checker.
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(
            context->priv_data, "x265-params", "log-level=error:open-gop=0:bframes=0:pools=none:frame-threads=1", 0);
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return frames;
    std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
    picture->format = context->pix_fmt;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
        return frames;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            frames.push_back({ std::vector<uint8_t>(packet->data, packet->data + packet->size),
                (packet->flags & AV_PKT_FLAG_KEY) != 0 });
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < count; ++i) {
        av_frame_make_writable(picture.get());
        if (paint)
            paint(picture.get(), i);
        else
            PaintScene(picture.get(), i);
        picture->pts = i;
        if (avcodec_send_frame(context.get(), picture.get()) < 0)
            return {};
        drain();
    }
    avcodec_send_frame(context.get(), nullptr);
    drain();
    return frames;
}

}
