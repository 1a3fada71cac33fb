#pragma once

#include "base/result.h"
#include "base/bitmap.h"
#include "base/yuv_planes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
}

namespace vistrel {

// Owning handles of the codec library's objects.
namespace av {
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const;
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct SwsContextDeleter {
    void operator()(SwsContext* context) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;
}

// Four characters packed little-endian, the first in the lowest byte.
constexpr uint32_t PackFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8)
        | (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16)
        | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// Result codes of the compression manager, kept in LastError.
namespace IcErr {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t DontDraw = 1;
inline constexpr int32_t NewPalette = 2;
inline constexpr int32_t GotoKeyFrame = 3;
inline constexpr int32_t StopDrawing = 4;
inline constexpr int32_t Unsupported = -1;
inline constexpr int32_t BadFormat = -2;
inline constexpr int32_t Memory = -3;
inline constexpr int32_t Internal = -4;
inline constexpr int32_t BadFlags = -5;
inline constexpr int32_t BadParam = -6;
inline constexpr int32_t BadSize = -7;
inline constexpr int32_t BadHandle = -8;
inline constexpr int32_t CantUpdate = -9;
inline constexpr int32_t Abort = -10;
inline constexpr int32_t Error = -100;
inline constexpr int32_t BadBitDepth = -200;
inline constexpr int32_t BadImageSize = -201;
}

// Capability flags a compressor reports.
namespace CodecCaps {
inline constexpr uint32_t Quality = 0x01;
inline constexpr uint32_t DataRate = 0x02;
inline constexpr uint32_t Temporal = 0x04;
inline constexpr uint32_t FastTemporal = 0x20; // needs no previous frame handed in
}

inline constexpr uint32_t kMp43Code = PackFourCC('M', 'P', '4', '3');
inline constexpr uint32_t kH264Code = PackFourCC('H', '2', '6', '4');

// The CRF the station's H.264 films are made at (libx264, preset
// ultrafast): bench_codec's camera-day figures chose it.
inline constexpr int kFilmH264Crf = 23;
// The quality (0-10000) that libx264 is opened with at a CRF of 18..51.
int32_t QualityForCrf(int crf);

// Index flag of a key frame, as the AVI index has it.
inline constexpr uint32_t kIndexKeyFrame = 0x10;

// The information record of one compressor.
struct CompressorInfo {
    uint32_t handler { 0 };
    uint32_t flags { 0 };
    std::string name;        // short name
    std::string description; // what the user is shown
};

// The sequence parameters sent before a sequence begins.
struct FramesInfo {
    uint32_t flags { 0 };
    int32_t startFrame { 0 };
    int32_t frameCount { 0 };
    int32_t quality { 0 };
    int32_t dataRate { 0 };
    int32_t keyRate { 0 };
    uint32_t rate { 1000000 };
    uint32_t scale { 0 }; // rate / scale = frames per second
};

// One compression call. The compressor writes the frame's length into
// output->sizeImage and its index flags into indexFlags.
struct CompressCall {
    bool keyFrameRequested { false };
    BitmapInfoHeader* output { nullptr };
    uint8_t* outBuffer { nullptr };
    uint32_t outCapacity { 0 };
    const BitmapInfoHeader* input { nullptr };
    const uint8_t* bits { nullptr };
    // The frame as 4:2:0 planes of the input's size instead of bits.
    const YuvPlanes* planes { nullptr };
    int32_t frameNumber { 0 };
    uint32_t sizeTarget { 0 };
    int32_t quality { 0 };
    const BitmapInfoHeader* previousHeader { nullptr };
    const uint8_t* previousBits { nullptr };
};

// One opened compressor: what the compression manager's handle offers.
// Written once for the codec library; tests put scripted ones in its place.
class VideoCompressor {
public:
    virtual ~VideoCompressor() = default;

    virtual int32_t info(CompressorInfo& info) = 0;
    virtual uint32_t maxFrameSize(const BitmapInfoHeader& input, const BitmapInfoHeader& output) = 0;
    virtual int32_t framesInfo(const FramesInfo& frames) = 0;
    virtual int32_t compressBegin(const BitmapInfoHeader& input, const BitmapInfoHeader& output) = 0;
    virtual int32_t compress(const CompressCall& call, uint32_t& indexFlags) = 0;
    virtual int32_t compressEnd() = 0;

    // Internal state, for compressors that keep settings in it.
    virtual size_t stateSize() { return 0; }
    virtual size_t getState(uint8_t* /*buffer*/, size_t /*size*/) { return 0; }
    virtual void setState(const uint8_t* /*state*/, size_t /*size*/) { }

    // Decompression into the previous frame, for temporal compressors that
    // cannot keep their own reference.
    virtual int32_t decompressBegin(const BitmapInfoHeader& /*source*/, const BitmapInfoHeader& /*destination*/)
    {
        return IcErr::Unsupported;
    }
    virtual int32_t decompress(bool /*notKeyFrame*/, const BitmapInfoHeader& /*source*/, const uint8_t* /*data*/,
        const BitmapInfoHeader& /*destination*/, uint8_t* /*bits*/)
    {
        return IcErr::Unsupported;
    }
    virtual int32_t decompressEnd() { return IcErr::Unsupported; }
};

// The installed compressors.
class CompressorLibrary {
public:
    virtual ~CompressorLibrary() = default;
    // Handler codes of the installed compressors, in enumeration order.
    virtual std::vector<uint32_t> installed() = 0;
    // nullptr when no compressor of that type and handler exists.
    virtual std::unique_ptr<VideoCompressor> open(uint32_t type, uint32_t handler) = 0;
};

// The compressors of the linked libavcodec: "MP43" msmpeg4 (v3), "MP42"
// msmpeg4v2, "DIVX"/"XVID"/"FMP4" mpeg4, "MJPG" mjpeg, "H264" libx264 when
// the library has it. Codes are matched without regard to case.
CompressorLibrary& LibavCompressors();

// One entry of the compressor list: the description with its handler code.
struct CompressorEntry {
    std::string description;
    uint32_t handler { 0 };
};

// Compresses camera frames one at a time with the compressor named by the
// output format's code. Set-up runs on the main thread while capture is
// stopped; CompressFrame runs on the camera's capture thread under the frame
// lock. No lock of its own: one camera's codec is never used by two threads.
class TVideoCoDec {
public:
    static constexpr uint32_t kTypeVidc = PackFourCC('V', 'I', 'D', 'C');

    // nullptr: the libavcodec compressors.
    explicit TVideoCoDec(CompressorLibrary* library = nullptr);
    ~TVideoCoDec();
    TVideoCoDec(const TVideoCoDec&) = delete;
    TVideoCoDec& operator=(const TVideoCoDec&) = delete;

    // Takes the formats (the output's compression field names the codec),
    // key rate and quality (0-10000), then opens the codec. Returns OpenCodec's answer.
    Result<void> InitCompressor(
        const BitmapInfoHeader& input, const BitmapInfoHeader& output, int32_t keyRate, int32_t quality);
    // An error when the codec's information cannot be read (none with that
    // code); LastError keeps its code.
    Result<void> OpenCodec();
    // Data rate in bytes per second, frame time in microseconds.
    void SetFramesInfo(int32_t dataRate, int32_t frameTimeUs, int32_t frameCount);
    Result<void> BeginCompress();
    // Returns the compressed frame (valid until the next call), its size and
    // key flag; nullptr with size 0 on failure, a dropped frame, or when no
    // sequence is running.
    const uint8_t* CompressFrame(const uint8_t* bits, uint8_t& key, uint32_t& size);
    // The same frame as 4:2:0 planes of the input format's size, which a
    // compressor working in YUV takes without a conversion.
    const uint8_t* CompressFrame(const YuvPlanes& planes, uint8_t& key, uint32_t& size);
    void EndCompress();
    // The next compressed frame is a key frame, whatever the key rate says.
    void RequestKeyFrame() { m_keyFrameWanted = true; }

    void GetOutputFormat(BitmapInfoHeader& destination) const { destination = m_outputFormat; }
    // Fills list with the installed compressors; returns how many were
    // enumerated, counting those that would not open.
    int EnumCompressors(std::vector<CompressorEntry>& list);
    static std::string ErrorText(int32_t code);

    bool ManageKeyFrames() const { return m_manageKeyFrames; }
    void SetManageKeyFrames(bool manage) { m_manageKeyFrames = manage; }

    const BitmapInfoHeader& InputFormat() const { return m_inputFormat; }
    const BitmapInfoHeader& OutputFormat() const { return m_outputFormat; }
    uint32_t TypeCode() const { return m_type; }
    uint32_t HandlerCode() const { return m_handler; }
    int32_t KeyRate() const { return m_keyRate; }
    int32_t Quality() const { return m_quality; }
    uint32_t CodecFlags() const { return m_codecFlags; }
    uint32_t MaxFrameSize() const { return m_maxFrameSize; }
    int32_t FrameNumber() const { return m_frameNumber; }
    int32_t KeyCountdown() const { return m_keyCountdown; }
    uint32_t FrameBudget() const { return m_frameBudget; }
    int32_t BudgetBalance() const { return m_budgetBalance; }
    const std::string& CodecName() const { return m_codecName; }
    const std::string& CodecDescription() const { return m_codecDescription; }
    int32_t LastError() const { return m_lastError; }
    // Why the last CompressFrame gave nothing: the code's text, and what the
    // compressor threw if it did. "" after a frame was given or dropped.
    std::string FailureText() const;
    bool Started() const { return m_started; }
    bool IsOpen() const { return m_compressor != nullptr; }
    bool HasPrevFrame() const { return !m_prevFrame.empty(); }
    size_t SavedStateSize() const { return m_savedState.size(); }
    // Thread CPU time spent in CompressFrame since the codec was made: what
    // the station's encoding costs beside a bare loop over the same frames.
    // Read it only while no frame is being compressed.
    std::chrono::nanoseconds compressTime() const { return std::chrono::nanoseconds(m_compressNs); }
    int64_t compressCalls() const { return m_compressCalls; }

private:
    bool isTemporalWithoutReference() const;
    Error codecError(const char* step, SourcePlace where = SourcePlace::current()) const;
    uint32_t sizeTargetFor(uint32_t frameBudget) const;
    bool isDroppedFrame(uint32_t size) const;
    const uint8_t* compressOnce(
        const uint8_t* bits, const YuvPlanes* planes, uint8_t& key, uint32_t& size, bool& unusable);
    const uint8_t* compressFrame(const uint8_t* bits, const YuvPlanes* planes, uint8_t& key, uint32_t& size);
    void closeCodec();

    CompressorLibrary* m_library;
    std::unique_ptr<VideoCompressor> m_compressor;
    uint32_t m_type { 0 };
    uint32_t m_handler { 0 };
    BitmapInfoHeader m_inputFormat {};
    BitmapInfoHeader m_outputFormat {};
    int32_t m_keyRate { 0 };
    int32_t m_quality { 0 };
    uint32_t m_codecFlags { 0 };
    std::vector<uint8_t> m_prevFrame;
    std::unique_ptr<uint8_t[]> m_outBuffer; // m_maxFrameSize bytes
    uint32_t m_maxFrameSize { 0 };
    int32_t m_frameNumber { 0 };
    int32_t m_keyCountdown { 0 };
    bool m_manageKeyFrames { false };
    bool m_keyFrameWanted { false };
    uint32_t m_frameBudget { 0 };
    int32_t m_budgetBalance { 0 };
    std::string m_codecName;
    std::string m_codecDescription;
    std::vector<uint8_t> m_savedState;
    int32_t m_lastError { 0 };
    std::string m_thrown; // by the compressor in the last CompressFrame
    bool m_started { false };
    // Written by the compressing thread.
    int64_t m_compressNs { 0 };
    int64_t m_compressCalls { 0 };
};

}
