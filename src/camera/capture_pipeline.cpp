// A camera's frame pipeline: what it owns and how its codec is started.
// The frame path is in frame_processing.cpp, the recording in
// recording_control.cpp.
#include "camera/capture_pipeline.h"

#include "base/station_paths.h"
#include "base/text_helpers.h"
#include "camera/camera_unit.h"
#include "camera/passthrough.h"
#include "recording/avi_writer.h"
#include "recording/fifo.h"
#include "recording/video_codec.h"

#include <cstdlib>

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

// Restarts the codec for a new frame format; 0 when started, -1 when refused. A non-null text
// receives the codec's description or its error.
int CapturePipeline::StartCompressor(const BitmapInfoHeader& header, int fps, std::string* text)
{
    BitmapInfoHeader input = header;
    input.bitCount = 24;
    input.compression = 0;
    // The height may be negative in a bitmap header, hence abs: 640 by 480 or by -480 both give
    // 921600 bytes.
    input.sizeImage = static_cast<uint32_t>(header.width) * static_cast<uint32_t>(std::abs(header.height)) * 3;
    BitmapInfoHeader output = header;
    output.bitCount = 24;
    // An fps of 0 counts as 1, which keeps the division below valid; 25 gives 40000.
    const int rate = std::max(1, fps);
    m_codec->EndCompress();
    // Cleared before the attempt, so after a failed start compressAndRecord does not take the
    // codec as ready for film frames.
    m_codecStarted = false;
    bool ok = m_codec->InitCompressor(input, output, 1, 10000);
    if (ok) {
        m_codec->SetFramesInfo(1024, 1000000 / rate, 1);
        ok = m_codec->BeginCompress();
    }
    if (!ok) {
        m_codecFourCC.clear();
        if (text)
            *text = TVideoCoDec::ErrorText(m_codec->LastError());
        return -1;
    }
    m_codecStarted = true;
    BitmapInfoHeader produced;
    m_codec->GetOutputFormat(produced);
    m_codecFourCC = IntToFourCC(produced.compression);
    if (text)
        *text = m_codec->CodecDescription();
    return 0;
}

}
