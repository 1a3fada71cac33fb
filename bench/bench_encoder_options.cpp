// Whether the station's MP43 encoding (msmpeg4, intra frames at quantiser
// 2) can be had for less CPU with libavcodec options that keep the stream
// as it is: every option set below is encoded from the same camera-like
// frames and decoded again, and the table shows its CPU per frame, its
// bytes per frame and the decoded picture's PSNR against the source, so an
// option that costs quality or changes the stream shows it.
//
//   bench_encoder_options [--frames=N] [--sizes=640x480,1280x720]
//
// Also prints, per content, the noise the frames carry: the PSNR of one
// frame against the next where nothing moves, and the share of bits the
// encoder spends on it (bytes per frame of the frames beside the same
// frames without their fresh noise).
#include "camera_content.h"

#include "base/bitmap.h"
#include "platform/test_pattern.h"
#include "platform/test_pattern_scene.h"
#include "recording/video_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

using namespace vistrel;

namespace {

constexpr int kFps = 25;

double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double ResidentMiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Variant {
    const char* name;
    // Options set on the context before it is opened.
    std::function<void(AVCodecContext*)> configure;
    // The conversion frame laid out with the encoder's own padded strides,
    // so it may take the frame as it is instead of copying it.
    bool encoderStrides { false };
};

struct TrialResult {
    double msPerFrame { 0 };
    double bytesPerFrame { 0 };
    double psnr { 0 };
    bool ok { false };
    int reallocated { 0 }; // times the encoder still held the frame's buffer
};

// Luma PSNR of decoded against source planes.
double LumaPsnr(const AVFrame& a, const AVFrame& b, int width, int height)
{
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = a.data[0] + static_cast<ptrdiff_t>(y) * a.linesize[0];
        const uint8_t* q = b.data[0] + static_cast<ptrdiff_t>(y) * b.linesize[0];
        for (int x = 0; x < width; ++x) {
            const double d = static_cast<double>(p[x]) - q[x];
            sum += d * d;
        }
    }
    const double mse = sum / (static_cast<double>(width) * height);
    return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// The frames as yuv420p, converted once, so the table compares the encoder alone.
std::vector<av::FramePtr> ToYuv(const std::vector<Bitmap>& pictures, int width, int height)
{
    av::SwsContextPtr scaler(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
        SWS_BILINEAR, nullptr, nullptr, nullptr));
    std::vector<av::FramePtr> frames;
    for (const Bitmap& picture : pictures) {
        av::FramePtr frame(av_frame_alloc());
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame.get(), 0);
        const int stride = static_cast<int>(picture.stride());
        const uint8_t* source[1] = { picture.data() + static_cast<ptrdiff_t>(height - 1) * stride };
        const int sourceStride[1] = { -stride };
        sws_scale(scaler.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// A frame whose planes have the strides the mpegvideo encoders give their
// own pictures (the width and a 16-pixel edge each side, aligned to 64), found
// by asking the library for a picture of the padded size.
av::FramePtr EncoderLaidFrame(int width, int height)
{
    av::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width + 32;
    frame->height = height + 32;
    av_frame_get_buffer(frame.get(), 64);
    frame->width = width;
    frame->height = height;
    return frame;
}

// One variant's encoder and what it measured.
class Trial {
public:
    // checked: a decoder beside it, for the first pass's picture check.
    Trial(const Variant& variant, int width, int height, bool checked = true)
        : m_width(width)
        , m_height(height)
    {
        const AVCodec* encoder = avcodec_find_encoder_by_name("msmpeg4");
        const AVCodec* decoder = avcodec_find_decoder_by_name("msmpeg4");
        m_context.reset(avcodec_alloc_context3(encoder));
        AVCodecContext* context = m_context.get();
        context->width = width;
        context->height = height;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = AVRational { 1, kFps };
        context->gop_size = 1;
        context->max_b_frames = 0;
        context->thread_count = 1;
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * 2;
        if (variant.configure)
            variant.configure(context);
        m_ok = avcodec_open2(context, encoder, nullptr) >= 0;
        if (checked) {
            m_decoding.reset(avcodec_alloc_context3(decoder));
            m_decoding->width = width;
            m_decoding->height = height;
            m_ok = m_ok && avcodec_open2(m_decoding.get(), decoder, nullptr) >= 0;
        }
        m_packet.reset(av_packet_alloc());
        m_decoded.reset(av_frame_alloc());
        if (variant.encoderStrides)
            m_laid = EncoderLaidFrame(width, height);
    }

    // Encodes the frames once; the first pass checks the pictures instead
    // of counting its time.
    void pass(const std::vector<av::FramePtr>& frames, bool timed)
    {
        double cpu = 0;
        for (const auto& source : frames) {
            if (!m_ok)
                return;
            AVFrame* input = source.get();
            double started = ThreadCpuSeconds();
            if (m_laid) {
                // Timed: a buffer the encoder still held would be copied here.
                const uint8_t* before = m_laid->data[0];
                av_frame_make_writable(m_laid.get());
                m_result.reallocated += m_laid->data[0] != before;
                cpu += ThreadCpuSeconds() - started;
                av_image_copy(m_laid->data, m_laid->linesize, const_cast<const uint8_t**>(source->data),
                    source->linesize, AV_PIX_FMT_YUV420P, m_width, m_height);
                input = m_laid.get();
            }
            input->pts = m_pts++;
            input->pict_type = AV_PICTURE_TYPE_I;
            input->quality = FF_QP2LAMBDA * 2;
            started = ThreadCpuSeconds();
            m_ok = avcodec_send_frame(m_context.get(), input) >= 0
                && avcodec_receive_packet(m_context.get(), m_packet.get()) == 0;
            cpu += ThreadCpuSeconds() - started;
            if (!m_ok)
                return;
            if (timed) {
                m_bytes += static_cast<uint64_t>(m_packet->size);
                ++m_encoded;
            } else if (m_decoding) {
                m_ok = avcodec_send_packet(m_decoding.get(), m_packet.get()) >= 0
                    && avcodec_receive_frame(m_decoding.get(), m_decoded.get()) == 0;
                if (m_ok)
                    m_psnr.push_back(LumaPsnr(*m_decoded, *source, m_width, m_height));
                av_frame_unref(m_decoded.get());
            }
            av_packet_unref(m_packet.get());
        }
        if (timed)
            m_roundMs.push_back(cpu * 1000.0 / static_cast<double>(frames.size()));
    }

    TrialResult result()
    {
        TrialResult r = m_result;
        r.ok = m_ok && !m_roundMs.empty() && m_encoded > 0;
        if (!r.ok)
            return r;
        std::sort(m_roundMs.begin(), m_roundMs.end());
        r.msPerFrame = m_roundMs[m_roundMs.size() / 2];
        r.bytesPerFrame = static_cast<double>(m_bytes) / static_cast<double>(m_encoded);
        double sum = 0;
        for (double value : m_psnr)
            sum += value;
        r.psnr = m_psnr.empty() ? 0 : sum / static_cast<double>(m_psnr.size());
        return r;
    }

private:
    int m_width;
    int m_height;
    bool m_ok { false };
    av::CodecContextPtr m_context;
    av::CodecContextPtr m_decoding;
    av::PacketPtr m_packet;
    av::FramePtr m_decoded;
    av::FramePtr m_laid;
    int64_t m_pts { 0 };
    uint64_t m_bytes { 0 };
    int64_t m_encoded { 0 };
    std::vector<double> m_roundMs;
    std::vector<double> m_psnr;
    TrialResult m_result;
};

const std::vector<Variant>& Variants()
{
    auto option = [](const char* name, const char* value) {
        return [name, value](AVCodecContext* context) { av_opt_set(context, name, value, AV_OPT_SEARCH_CHILDREN); };
    };
    static const std::vector<Variant> variants {
        { "as the station (defaults)", {} },
        { "dct=fastint", option("dct", "fastint") },
        { "dct=faan", option("dct", "faan") },
        { "idct=simplemmx", option("idct", "simplemmx") },
        { "mb_decision=simple, trellis=0", [](AVCodecContext* c) {
             av_opt_set(c, "mbd", "simple", 0);
             av_opt_set_int(c, "trellis", 0, AV_OPT_SEARCH_CHILDREN);
         } },
        { "mpv_flags=-qp_rd-cbp_rd", option("mpv_flags", "-qp_rd-cbp_rd-naq") },
        { "quantizer noise shaping off", option("quantizer_noise_shaping", "0") },
        { "frame in the encoder's strides", {}, true },
    };
    return variants;
}

struct Content {
    const char* name;
    std::vector<Bitmap> frames;
    std::vector<Bitmap> still; // the same frames without fresh noise, where there is such
};

std::vector<Bitmap> SceneFrames(int sceneKind, int width, int height, int count)
{
    std::vector<Bitmap> frames;
    SetTestPatternScene(sceneKind);
    TestPatternScene scene(1);
    MotionScript calm;
    calm.period = std::chrono::milliseconds(0);
    scene.setScript(calm);
    for (int i = 0; i < count; ++i) {
        Bitmap frame(width, height);
        scene.render(static_cast<double>(i) / kFps, frame);
        frames.push_back(std::move(frame));
    }
    SetTestPatternScene(0);
    return frames;
}

std::vector<Bitmap> PhotoFrames(const Bitmap& still, int count)
{
    std::vector<Bitmap> frames;
    bench::SensorNoise noise(1);
    MotionScript calm;
    calm.period = std::chrono::milliseconds(0);
    for (int i = 0; i < count; ++i) {
        Bitmap frame(still.width(), still.height());
        noise.render(still, calm, static_cast<double>(i) / kFps, frame);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Luma PSNR between two consecutive calm frames: the noise a viewer sees.
double FrameToFramePsnr(const std::vector<Bitmap>& frames, int width, int height)
{
    if (frames.size() < 2)
        return 0;
    const auto yuv = ToYuv({ frames[0], frames[1] }, width, height);
    return LumaPsnr(*yuv[0], *yuv[1], width, height);
}

}

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    int frameCount = 25;
    int rounds = 9;
    std::vector<std::pair<int, int>> sizes { { 640, 480 }, { 1280, 720 } };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--frames=", 0) == 0) {
            frameCount = std::max(2, std::atoi(argument.c_str() + 9));
        } else if (argument.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            int w = 0;
            int h = 0;
            for (const char* at = argument.c_str() + 8; std::sscanf(at, "%dx%d", &w, &h) == 2;) {
                sizes.emplace_back(w, h);
                at = std::strchr(at, ',');
                if (!at)
                    break;
                ++at;
            }
        } else {
            std::fprintf(stderr, "usage: bench_encoder_options [--frames=N] [--sizes=640x480,1280x720]\n");
            return 2;
        }
    }
    std::printf("msmpeg4 intra frames at quantiser 2, %d frames of each content, one thread; CPU of the encoder "
                "alone (the frames converted to yuv420p beforehand)\n",
        frameCount);
    for (const auto& [width, height] : sizes) {
        const Bitmap photo = bench::PhotoLikeStill(width, height);
        std::vector<Content> contents;
        contents.push_back({ "pattern", SceneFrames(0, width, height, frameCount), {} });
        contents.push_back({ "scene", SceneFrames(1, width, height, frameCount), {} });
        contents.push_back({ "photo", PhotoFrames(photo, frameCount), { photo } });
        std::printf("\n%dx%d\n", width, height);
        for (const Content& content : contents) {
            const auto frames = ToYuv(content.frames, width, height);
            std::printf("  %-7s frame-to-frame luma PSNR %.1f dB (the noise)", content.name,
                FrameToFramePsnr(content.frames, width, height));
            if (!content.still.empty()) {
                Trial clean(Variants().front(), width, height, false);
                clean.pass(ToYuv(content.still, width, height), true);
                std::printf(", the still without noise %.0f bytes/frame", clean.result().bytesPerFrame);
            }
            std::printf("\n");
            {
                // What an encoder holds once it has encoded such frames:
                // sixteen of them, as a station of sixteen cameras has.
                malloc_trim(0);
                const double before = ResidentMiB();
                std::vector<std::unique_ptr<Trial>> encoders;
                for (int i = 0; i < 16; ++i) {
                    encoders.push_back(std::make_unique<Trial>(Variants().front(), width, height, false));
                    encoders.back()->pass(frames, true);
                }
                std::printf("    memory of one encoder (16 open, each after these frames): %.2f MiB\n",
                    (ResidentMiB() - before) / 16.0);
            }
            // Round robin, so a neighbour's burst on a shared machine falls
            // on every variant alike; the median round is kept.
            std::vector<std::unique_ptr<Trial>> trials;
            for (const Variant& variant : Variants()) {
                trials.push_back(std::make_unique<Trial>(variant, width, height));
                trials.back()->pass(frames, false);
            }
            for (int round = 0; round < rounds; ++round)
                for (auto& trial : trials)
                    trial->pass(frames, true);
            for (size_t i = 0; i < trials.size(); ++i) {
                const Variant& variant = Variants()[i];
                const TrialResult r = trials[i]->result();
                if (!r.ok) {
                    std::printf("    %-34s failed\n", variant.name);
                    continue;
                }
                std::printf("    %-34s %6.3f ms/frame  %8.0f bytes/frame  PSNR %.2f dB", variant.name, r.msPerFrame,
                    r.bytesPerFrame, r.psnr);
                if (variant.encoderStrides)
                    std::printf("  (buffer still held %d times)", r.reallocated);
                std::printf("\n");
            }
        }
    }
    return 0;
}
