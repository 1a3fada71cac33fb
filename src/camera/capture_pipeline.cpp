// A camera's frame pipeline: what it owns and how its codec is started.
// The frame path is in frame_processing.cpp, the recording in
// recording_control.cpp.
#include "camera/capture_pipeline.h"

#include "base/log.h"
#include "base/station_paths.h"
#include "base/text_helpers.h"
#include "camera/camera_unit.h"
#include "camera/passthrough.h"
#include "recording/avi_writer.h"
#include "recording/fifo.h"
#include "recording/video_codec.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vistrel {

// Starts from a default CameraSettings snapshot, so settings() has something to dereference before
// setSettings or the first frame replaces it.
CapturePipeline::CapturePipeline(TObrazKam& camera)
    : m_camera(camera)
    , m_settings(std::make_shared<const CameraSettings>())
    , m_codec(std::make_unique<TVideoCoDec>())
    , m_fifo(std::make_unique<TFifo>())
{
    const RecordingDefaults& defaults = Defaults();
    m_fileLengthMs = defaults.continuousFileMs;
    m_preRecordMs = defaults.preRecordMs;
    m_postRecordMs = defaults.postRecordMs;
    m_minFreeDiskBytes = defaults.minFreeDiskBytes;
}

// Defined here because the header only forward-declares the types held by unique_ptr, and deleting
// them needs their full definitions.
CapturePipeline::~CapturePipeline() = default;

Result<std::string> CapturePipeline::StartCompressor(const BitmapInfoHeader& header, int fps, int keyFrameInterval)
{
    BitmapInfoHeader input = header;
    input.bitCount = 24;
    input.compression = 0;
    input.sizeImage = static_cast<uint32_t>(header.width) * static_cast<uint32_t>(std::abs(header.height)) * 3;
    BitmapInfoHeader output = header;
    output.bitCount = 24;
    const int rate = std::max(1, fps);
    const int interval = std::clamp(keyFrameInterval, 1, kMaxKeyFrameInterval);
    const bool h264 = header.compression == kH264Code;
    m_codec->EndCompress();
    m_codecStarted = false;
    m_streamCodec.reset();
    m_filmsPredict = false;
    auto started = m_codec->InitCompressor(input, output, interval, h264 ? QualityForCrf(kFilmH264Crf) : 10000);
    if (!started.isError()) {
        m_codec->SetFramesInfo(1024, 1000000 / rate, 1);
        started = m_codec->BeginCompress();
    }
    if (started.isError()) {
        m_codecFourCC.clear();
        return started.releaseError();
    }
    m_codecStarted = true;
    BitmapInfoHeader produced;
    m_codec->GetOutputFormat(produced);
    m_codecFourCC = IntToFourCC(produced.compression);
    m_filmsPredict = interval > 1 || h264;
    if (m_filmsPredict && !startStreamCodec(input, rate))
        WriteCameraLog(m_camera.number(), " Strumien - brak kompresora MP43");
    return m_codec->CodecDescription();
}

// The stream clients ask for one frame at a time and show each alone.
bool CapturePipeline::startStreamCodec(const BitmapInfoHeader& input, int rate)
{
    BitmapInfoHeader output = input;
    output.compression = kMp43Code;
    auto codec = std::make_unique<TVideoCoDec>();
    if (codec->InitCompressor(input, output, 1, 10000).isError())
        return false;
    codec->SetFramesInfo(1024, 1000000 / rate, 1);
    if (codec->BeginCompress().isError())
        return false;
    m_streamCodec = std::move(codec);
    return true;
}

uint32_t FilmCodecFor(int codecChoice, int cameraNumber, const std::string& fourCC)
{
    const auto stored = FourCCToInt(fourCC);
    const uint32_t mp43 = stored ? static_cast<uint32_t>(*stored) : 0;
    if (codecChoice != kCodecH264)
        return mp43;
    const std::vector<uint32_t> installed = LibavCompressors().installed();
    if (std::find(installed.begin(), installed.end(), kH264Code) != installed.end())
        return kH264Code;
    WriteCameraLog(cameraNumber, " Brak kompresora H.264 (libx264) - filmy w " + IntToFourCC(mp43));
    return mp43;
}

}
