#pragma once

#include "base/bitmap.h"
#include "base/yuv_planes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vistrel {

// Result codes of the capture layer: 0 success, otherwise one of these. They
// stay clear of the camera start's own codes (-1 … -21) because the camera
// start passes a refused format's code through unchanged.
namespace CaptureCode {
inline constexpr int Ok = 0;
inline constexpr int NoDevice = -101;          // index outside the device list, or nothing bound
inline constexpr int OpenFailed = -102;        // the device node could not be opened
inline constexpr int NotCaptureDevice = -103;  // not a video capture device
inline constexpr int NoFormats = -104;         // the formats could not be enumerated
inline constexpr int FormatUnavailable = -105; // format index outside the list
inline constexpr int FormatRefused = -106;     // the driver refused the format or the rate
inline constexpr int StreamFailed = -107;      // buffers or streaming could not be set up
inline constexpr int NoCrossbar = -108;        // the device has no selectable video input
inline constexpr int CannotRoute = -109;       // no such input or output pin
inline constexpr int Busy = -110;              // already delivering to another graph, or running
inline constexpr int NotActive = -111;         // the graph is not active
inline constexpr int NotRunning = -112;        // a pushed frame while stopped or paused
inline constexpr int WrongFrame = -113;        // a pushed frame of another size or pixel format
inline constexpr int FileOpenFailed = -114;    // the film could not be opened
inline constexpr int NoVideoStream = -115;     // the film has no decodable video stream
inline constexpr int DecodeFailed = -116;      // the decoder could not be set up
inline constexpr int NoSample = -117;          // no frame is being delivered
inline constexpr int Failed = -118;            // anything else (an allocation, a thread)
inline constexpr int Pending = -119;           // the answer is on its way; the device says when
}

// A short English text for a capture code, for log lines.
const char* CaptureCodeText(int code);

// One capture format of a device: what its bitmap header says.
struct CaptureFormat {
    uint32_t compression { 0 }; // 0 uncompressed RGB, otherwise the FourCC
    int width { 0 };
    int height { 0 };
    int bitCount { 24 };

    // The format's 40-byte header; the image size is filled for RGB only.
    BitmapInfoHeader header() const;

    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// "RGB", "RLE8", "RLE4", "BITFIELDS" for the four standard bitmap codes,
// otherwise the code's four characters.
std::string CompressionText(uint32_t compression);

// Physical type of a crossbar pin. Only Composite, SVideo and VideoDecoder
// matter to the camera start; the rest are shown for what they are.
enum class PhysicalConnector { Other, Tuner, Composite, SVideo, Camera, VideoDecoder };

// The video inputs of a capture card. A device without selectable inputs (an
// ordinary webcam) has no crossbar at all.
struct Crossbar {
    std::vector<PhysicalConnector> inputs;  // by input pin
    std::vector<std::string> inputNames;    // what the driver calls each input
    std::vector<PhysicalConnector> outputs; // by output pin

    bool canRoute(int output, int input) const
    {
        return output >= 0 && output < static_cast<int>(outputs.size()) && input >= 0
            && input < static_cast<int>(inputs.size());
    }
};

// Every frame of a running graph: sample time in seconds since the graph
// ran, the frame as 24-bit BGR rows bottom-up, each padded to 4 bytes (the
// device-independent bitmap layout), and the byte count. Called on the
// device's own capture thread; the bytes are valid only during the call.
using FrameCallback = std::function<void(double sampleTime, const uint8_t* bgr, size_t length)>;
// A frame whose pixels the callback may take by exchanging them for its own
// (Bitmap::exchangePixels); see FrameSink::deliverFrameBitmap.
using FrameBitmapCallback = std::function<void(double sampleTime, Bitmap& frame)>;
// A frame in the source's own 4:2:0 planes, lent for the call; see
// FrameSink::deliverFramePlanes.
using FramePlanesCallback = std::function<void(double sampleTime, const YuvPlanes& planes)>;

// The graph's error events, plus the end of a film. Error codes are the
// platform's (errno values); param is a second value where there is one.
// StreamLost and StreamBack: one stream of a camera that has two broke off
// (code: why) or delivers again, while the other goes on; param says which,
// a CameraStream value.
enum class GraphEvent { ErrorAbort, ErrorStillPlaying, StreamErrorStillPlaying, Complete, StreamLost, StreamBack };
namespace CameraStream {
inline constexpr int32_t Main = 0;   // the stream the films keep
inline constexpr int32_t Detect = 1; // the stream that is looked at
}
using GraphEventCallback = std::function<void(GraphEvent event, int32_t code, int32_t param)>;

// One compressed picture as the source delivered it (a network camera's
// H.264, H.265 or JPEG), for films kept without re-encoding. The bytes are
// valid only during the call.
struct EncodedPacket {
    const uint8_t* data { nullptr };
    size_t size { 0 };
    bool key { false };
    // When the picture was taken, in seconds: the stream's own time stamp
    // (ownTime), or the steady time it arrived at for a stream without time
    // stamps. NaN when unknown (the burst a connection starts with).
    double time { std::numeric_limits<double>::quiet_NaN() };
    bool ownTime { false };
    // A picture that did not decode: it is not for a film, only counted.
    bool undecodable { false };
    // The first packet after the stream broke off and came back: nothing
    // before it may be its reference, nor share its film's clock.
    bool afterGap { false };
};
using PacketCallback = std::function<void(const EncodedPacket& packet)>;
// Whether the next frame's picture will be looked at; asked on the capture
// thread before a frame is drawn.
using PictureWantedCallback = std::function<bool()>;
// A frame that came but was not drawn (nobody wanted its picture).
using FrameWithoutPictureCallback = std::function<void(double sampleTime)>;

// Where a device delivers. The graph implements it.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void deliverFrame(double sampleTime, const uint8_t* bgr, size_t length) = 0;
    // The same for a 24-bit frame whose pixels the sink may take, leaving
    // its own of the same size in their place (Bitmap::exchangePixels): the
    // device draws its next frame whole into whatever it holds then.
    virtual void deliverFrameBitmap(double sampleTime, Bitmap& frame)
    {
        deliverFrame(sampleTime, frame.data(), frame.imageSize());
    }
    // A source that decodes to 4:2:0 planes of the frame's size hands them
    // over as they are when the sink takes them, sparing a conversion the
    // compressor would undo; otherwise it draws BGR.
    virtual bool takesPlanes() { return false; }
    virtual void deliverFramePlanes(double sampleTime, const YuvPlanes& planes)
    {
        (void)sampleTime;
        (void)planes;
    }
    virtual void deliverEvent(GraphEvent event, int32_t code, int32_t param) = 0;
    // Sources of compressed video hand each packet over before its picture
    // is decoded, on the same thread as the frames.
    virtual void deliverPacket(const EncodedPacket&) { }
    // A source that decodes every frame anyway (a stream's references) asks
    // this before drawing one; when false it calls deliverFrameWithoutPicture
    // instead of delivering pixels nobody will look at.
    virtual bool wantsPicture() { return true; }
    virtual void deliverFrameWithoutPicture(double sampleTime) { (void)sampleTime; }
    // A picture of a camera whose frames come as packets of another stream:
    // for everything that looks, not a frame of its own.
    virtual void deliverPicture(double sampleTime, Bitmap& picture) { deliverFrameBitmap(sampleTime, picture); }
};

// A source of frames: a V4L2 camera, a test pattern, a film. Driven from
// one thread (the main thread); frames and events go to the sink from the
// device's own thread. No call throws.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;

    virtual std::string name() const = 0;

    // The device's formats in their enumeration order; a position in this
    // list is the stored "Format".
    virtual int formats(std::vector<CaptureFormat>& out) = 0;

    // Selects format index with the wanted time per frame in 100-ns units
    // (0 keeps the device's rate). Only while stopped.
    virtual int setFormat(int index, int64_t averageTimePerFrame) = 0;

    // What the sink receives: always 24-bit BGR of the chosen size.
    virtual CaptureFormat sampleFormat() const = 0;

    // Empty inputs: no crossbar.
    virtual Crossbar crossbar() { return {}; }
    virtual int route(int /*output*/, int /*input*/) { return CaptureCode::NoCrossbar; }

    // Compressed video kept in films as it comes. Asked for before
    // setFormat: a device that can hand its own packets over then does.
    virtual void setPacketsWanted(bool) { }
    // The codec the device delivers ("H264", "MJPG", "YUYV"…); empty when
    // it delivers decoded pictures only, or does not know yet.
    virtual std::string sourceCodec() const { return {}; }
    // The rate the device states, 0 when it states none.
    virtual double frameRate() const { return 0.0; }

    // Starts delivering to sink; paused devices start paused.
    virtual int start(FrameSink* sink) = 0;
    // Paused live devices drop frames; a paused film keeps its position.
    virtual void setPaused(bool paused) = 0;
    // When stop returns, no call into the sink is running or will follow,
    // unless stop was called from inside such a call. Clears the pause.
    virtual void stop() = 0;
};

}
