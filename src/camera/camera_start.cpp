// The one routine that starts or restarts a camera with its settings.
#include "base/language.h"
#include "base/log.h"
#include "base/station_ui.h"
#include "base/text_helpers.h"
#include "camera/camera_set.h"
#include "camera/event_reports.h"
#include "camera/camera_unit.h"
#include "camera/passthrough.h"
#include "camera/source_watch.h"
#include "config/settings.h"
#include "config/settings_dump.h"
#include "config/settings_store.h"
#include "config/stream_url.h"
#include "platform/capture.h"
#include "platform/stream_device.h"
#include "platform/two_stream_device.h"
#include "recording/video_codec.h"

#include <cmath>

namespace vistrel {

namespace {

constexpr int kConfigurationError = -1;
constexpr int kRenderError = -2;
constexpr int kDeviceClaimed = -3;
constexpr int kCompressorError = -4;
// The device or stream could not be opened: the camera waits for it.
constexpr int kSourceMissing = -5;
constexpr int kGraphError = -10;
constexpr int kInputRoutingError = -20;
constexpr int kInputNotPossible = -21;

// The message box entry of a failure code; 0 when the code has none.
int FailureMessageEntry(int code)
{
    switch (code) {
    case kConfigurationError:
    case kGraphError:
        return 34;
    case kRenderError:
        return 35;
    case kDeviceClaimed:
        return 36;
    case kCompressorError:
        return 189;
    case kInputRoutingError:
        return 219;
    case kInputNotPossible:
        return 220;
    default:
        return 0;
    }
}

struct StartFailure {
    int code;
    std::string compressorText;
    std::string sourceText; // why the source could not be opened
};

// Routes the chosen video input of a capture card. 0, or -20/-21. A device
// without a crossbar, or one that cannot route composite at all, has no
// selectable input and is left alone.
int RouteVideoInput(CaptureGraph& graph, int tvCardInput)
{
    const Crossbar crossbar = graph.crossbar();
    if (crossbar.inputs.empty())
        return 0;
    auto firstOf = [](const std::vector<PhysicalConnector>& pins, PhysicalConnector type) {
        for (size_t i = 0; i < pins.size(); ++i)
            if (pins[i] == type)
                return static_cast<int>(i);
        return -1;
    };
    const int decoder = firstOf(crossbar.outputs, PhysicalConnector::VideoDecoder);
    const int composite = firstOf(crossbar.inputs, PhysicalConnector::Composite);
    if (decoder < 0 || composite < 0 || !crossbar.canRoute(decoder, composite))
        return 0;
    int wanted = -1;
    if (tvCardInput == 0)
        wanted = composite;
    else if (tvCardInput == 1)
        wanted = firstOf(crossbar.inputs, PhysicalConnector::SVideo);
    else
        return kInputNotPossible;
    if (wanted < 0 || !crossbar.canRoute(decoder, wanted))
        return kInputNotPossible;
    return graph.route(decoder, wanted) == 0 ? 0 : kInputRoutingError;
}

std::string SizeText(const CaptureFormat& format)
{
    return std::to_string(format.width) + "x" + std::to_string(format.height);
}

// What the owner of a camera with a second stream should know of its sizes.
void LogSecondStream(int cameraNumber, const TwoStreamCaptureDevice& device)
{
    const CaptureFormat main = device.mainFormat();
    const CaptureFormat picture = device.sampleFormat();
    const std::string prefix = " Detect stream URL - ";
    if (!device.detectAnswered()) {
        WriteCameraLog(cameraNumber,
            prefix + "no answer; pictures are " + SizeText(picture) + " until the second stream connects");
        return;
    }
    if (static_cast<int64_t>(picture.width) * picture.height > static_cast<int64_t>(main.width) * main.height)
        WriteCameraLog(cameraNumber,
            prefix + "the second stream (" + SizeText(picture) + ") is larger than the main one (" + SizeText(main)
                + "): detection costs more than on the main stream");
    if (static_cast<int64_t>(picture.width) * main.height != static_cast<int64_t>(main.width) * picture.height)
        WriteCameraLog(cameraNumber,
            prefix + "the second stream (" + SizeText(picture) + ") is not of the main one's aspect (" + SizeText(main)
                + "): the mask and the pictures follow the second stream");
}

// Step 7 of the start: builds and runs the graph. Returns 0 or the failure.
int BuildAndRunGraph(TObrazKam& camera, StartFailure& failure)
{
    CameraSettings& settings = camera.pendingSettings();
    CaptureGraph& graph = *camera.graph();
    if (graph.isActive())
        camera.stopGraph();
    settings.WwwActive = false;
    settings.WapActive = false;

    graph.setMode(GraphMode::Capture);
    std::shared_ptr<NetworkCaptureDevice> stream;
    if (settings.isNetworkCamera()) {
        stream = camera.sourceWatch().streamDevice(settings);
        graph.bindDevice(stream);
        // A stream has one format, its own size.
        settings.format = 0;
    } else if (const int bound = graph.bindDevice(settings.device); bound != 0) {
        failure.sourceText = CaptureCodeText(bound);
        return bound == CaptureCode::OpenFailed || bound == CaptureCode::NoDevice ? kSourceMissing : kGraphError;
    }

    std::vector<CaptureFormat> formats;
    if (const int listed = graph.formats(formats); listed != 0) {
        if (!stream)
            return kConfigurationError;
        // A stream whose size is still being learned is waited for like
        // a missing one; the watch hears when the answer is in.
        failure.sourceText
            = listed == CaptureCode::Pending ? CaptureCodeText(listed) : StreamErrorText(stream->lastError());
        return kSourceMissing;
    }
    if (settings.format < 0 || settings.format >= static_cast<int>(formats.size()))
        return kConfigurationError;
    // With a second stream the main one is only ever kept, never decoded;
    // a privacy mask then has films compressed from the second stream's
    // painted pictures.
    const auto* twoStreams = dynamic_cast<const TwoStreamCaptureDevice*>(stream.get());
    const bool packetsWanted = FilmsKeepSourcePackets(settings) || twoStreams;
    const bool keepsPackets = (settings.passthrough || twoStreams) && settings.privacyMask.empty();
    if (twoStreams)
        LogSecondStream(camera.number(), *twoStreams);

    camera.setCodecEnabled(settings.codecMpeg4 > 0);
    BitmapInfoHeader header = formats[static_cast<size_t>(settings.format)].header();
    header.compression = FilmCodecFor(settings.codecMpeg4, camera.number(), General().fourCC);
    auto compressor = camera.StartCompressor(
        header, static_cast<int>(std::lround(static_cast<double>(settings.fps))), settings.keyFrameInterval);
    if (compressor.isError()) {
        failure.compressorText = compressor.error().describe();
        return kCompressorError;
    }

    camera.setPassthrough(nullptr);
    graph.setMode(GraphMode::Capture);
    graph.deactivate();
    if (graph.activate() != 0)
        return kGraphError;

    const int systemFps = std::max(1, settings.systemFps);
    const auto timePerFrame = static_cast<int64_t>(std::llround(10000000.0 / systemFps));
    if (graph.source())
        graph.source()->setPacketsWanted(packetsWanted);
    if (const int result = graph.setFormat(settings.format, timePerFrame); result != 0) {
        graph.deactivate();
        return result == CaptureCode::FormatUnavailable || result == CaptureCode::NoFormats ? kConfigurationError
                                                                                          : result;
    }
    const CaptureFormat sample = graph.sampleFormat();
    camera.prepareFrameBitmap(sample.width, sample.height);
    if ((settings.passthrough || twoStreams) && !settings.privacyMask.empty())
        WriteCameraLog(camera.number(), " Passthrough - a privacy mask is set: films are compressed by the station");
    if (keepsPackets && graph.source()) {
        // The source's codec is known once its format is set.
        std::string why;
        const std::string fourCC = PassthroughFourCCFor(graph.source()->sourceCodec(), &why);
        if (fourCC.empty()) {
            WriteCameraLog(camera.number(), " Passthrough - " + why);
        } else {
            auto packets = std::make_unique<PassthroughPackets>(fourCC, graph.source()->frameRate());
            if (twoStreams)
                packets->setFilmSize(twoStreams->mainFormat().width, twoStreams->mainFormat().height);
            camera.setPassthrough(std::move(packets));
        }
    }

    if (const int routed = RouteVideoInput(graph, settings.tvCardInput); routed != 0) {
        graph.deactivate();
        return routed;
    }
    if (camera.RenderStreams() != 0) {
        graph.deactivate();
        return kRenderError;
    }
    if (graph.run() != 0) {
        graph.deactivate();
        return kGraphError;
    }
    return 0;
}

// Where the device an active camera is stored with is now, followed by its
// name as the load does; -1 for an inactive camera.
int ActiveDevicePosition(int index, const TObrazyKam& set)
{
    const int stored = ReadActiveDevice(index);
    std::string name;
    if (stored < 0 || !Store() || Store()->readString(CameraKey(index), "Device name", name) != StoreStatus::Ok
        || name.empty())
        return stored;
    return set.findDevice(name, stored);
}

// An active camera stored with a device that today's list does not hold
// (past its end, or under its name nowhere): it is unplugged, not unset.
bool StoredDeviceAbsent(int index)
{
    const TObrazyKam* set = CameraSet();
    if (!set || ReadActiveDevice(index) < 0)
        return false;
    const int position = ActiveDevicePosition(index, *set);
    return position < 0 || position >= static_cast<int>(EnumerateVideoDevices().size());
}

CameraListTexts ListTexts(const CameraSettings& settings)
{
    CameraListTexts texts;
    if (settings.isNetworkCamera()) {
        texts.deviceName = settings.streamUrl;
        return texts;
    }
    const auto devices = EnumerateVideoDevices();
    if (settings.device >= 0 && settings.device < static_cast<int>(devices.size()))
        texts.deviceName = devices[static_cast<size_t>(settings.device)];
    std::shared_ptr<CaptureDevice> device;
    std::vector<CaptureFormat> formats;
    if (settings.device >= 0 && OpenVideoDevice(settings.device, device) == 0 && device
        && device->formats(formats) == 0 && settings.format >= 0
        && settings.format < static_cast<int>(formats.size()))
        texts.formatText = FormatListText(formats[static_cast<size_t>(settings.format)]);
    return texts;
}

}

std::string FormatListText(const CaptureFormat& format)
{
    return CompressionText(format.compression) + " " + std::to_string(format.width) + "X"
        + std::to_string(format.height) + ", " + std::to_string(format.bitCount) + " " + Text(TextId::Bits);
}

bool DeviceClaimed(int device, int restartingIndex)
{
    TObrazyKam* set = CameraSet();
    if (!set)
        return false;
    // A camera before this one in the grid that is stored with the device
    // claims it whether or not it runs; one after it only while it runs.
    // Otherwise two cameras stored with one device would refuse each other
    // and neither would start.
    int count = 0;
    for (int j = 0; j < set->MaxObrazyKam(); ++j) {
        if (j == restartingIndex || ActiveDevicePosition(j, *set) != device)
            continue;
        const TObrazKam* other = set->camera(j);
        if (j < restartingIndex || (other && other->isCapturing()))
            ++count;
    }
    return count > 0;
}

int PrepareCameraPages(int index)
{
    TObrazyKam* set = CameraSet();
    TObrazKam* camera = set ? set->camera(index) : nullptr;
    if (!camera)
        return -1;
    return LoadCameraSettings(index, camera->pendingSettings(), set, set);
}

int RestartCamera(int index, OtherCameras others)
{
    TObrazyKam* set = CameraSet();
    TObrazKam* camera = set ? set->camera(index) : nullptr;
    if (!camera)
        return kGraphError;
    // The start works on the pending record; the running snapshot is
    // replaced only while capture is stopped, below.
    CameraSettings& settings = camera->pendingSettings();

    camera->sourceWatch().stopped();
    camera->StopCapture();
    camera->WaitForWatki();
    camera->ResetRecording();

    auto fail = [&](int code, bool othersStopped, const StartFailure& failure) {
        const int entry = FailureMessageEntry(code);
        const bool runBeforeBox = code == kGraphError;
        if (othersStopped && runBeforeBox)
            set->RunOtherCameras(index);
        if (entry != 0)
            Ui().messageBox(Text(TextId::VistrelInformation), Text(entry), MessageIcon::Information);
        if (code == kCompressorError)
            WriteCameraLog(camera->number(), " Blad inicjalicji kompresora MPEG-4: " + failure.compressorText);
        if (othersStopped && !runBeforeBox)
            set->RunOtherCameras(index);
        camera->applySettings(settings);
        camera->SetStatusText(1, Text(TextId::None));
        camera->SetStatusText(3, "");
        camera->SetStatusText(4, "");
        WriteLogNow(" Blad konfiguracji kamery " + std::to_string(index + 1) + ": " + std::to_string(code));
        ReportCameraState(camera->number(), settings.nazwaKam, CameraEventState::Off);
        return code;
    };

    const bool network = settings.isNetworkCamera();
    if (settings.active && network) {
        for (const auto& [name, url] : { std::pair { " Stream URL - ", &settings.streamUrl },
                 std::pair { " Detect stream URL - ", &settings.detectStreamUrl } }) {
            if (const std::string problem = StreamUrlProblem(*url); !problem.empty()) {
                WriteCameraLog(camera->number(), name + problem);
                Ui().messageBox(Text(TextId::VistrelInformation), problem, MessageIcon::Information);
                camera->SetStatusText(1, Text(TextId::None));
                return kConfigurationError;
            }
        }
    }
    if (!network && settings.device >= 0 && DeviceClaimed(settings.device, index))
        return fail(kDeviceClaimed, false, {});

    camera->SetStatusText(1, Text(TextId::Initialising));
    camera->SetStatusText(3, "");
    camera->SetStatusText(4, "");

    bool sourceMissing = false;
    if (settings.active && (network || (settings.device >= 0 && settings.format >= 0))) {
        const bool pauseOthers = others == OtherCameras::Pause;
        if (pauseOthers)
            set->StopOtherCameras(index);
        StartFailure failure { 0, {}, {} };
        int result = kGraphError;
        try {
            result = BuildAndRunGraph(*camera, failure);
        } catch (const std::exception& error) {
            WriteCameraLog(camera->number(), std::string(" Blad uruchomienia kamery: ") + error.what());
            result = kGraphError;
        }
        if (result == kSourceMissing) {
            camera->graph()->deactivate();
            if (pauseOthers)
                set->RunOtherCameras(index);
            camera->sourceWatch().sourceMissing(failure.sourceText);
            sourceMissing = true;
        } else if (result != 0) {
            camera->graph()->deactivate();
            return fail(result, pauseOthers, failure);
        } else {
            if (pauseOthers)
                set->RunOtherCameras(index);
        }
    } else if (settings.active && StoredDeviceAbsent(index)) {
        // A USB camera absent at boot keeps its configuration and is
        // waited for; its stored values are not overwritten.
        camera->sourceWatch().sourceMissing("the device is not connected");
        camera->applySettings(settings);
        camera->applyRecordingMode();
        camera->setModeComm(General().modeComm);
        return 0;
    } else if (settings.active) {
        settings.active = false;
        settings.device = -1;
    } else if (camera->graphActive()) {
        camera->stopGraph();
    }

    const auto devices = EnumerateVideoDevices();
    const bool listed = !network && settings.device >= 0 && settings.device < static_cast<int>(devices.size());
    settings.deviceName = listed ? devices[static_cast<size_t>(settings.device)] : std::string();
    SaveCameraSettings(index, settings, General().isWwwServerMode(), set);
    DumpCameraSettings(index, settings, ListTexts(settings));

    camera->applySettings(settings);
    camera->applyRecordingMode();
    camera->setModeComm(General().modeComm);
    if (settings.active && sourceMissing) {
        camera->setCaptureEnabled(true);
    } else if (settings.active) {
        camera->setCaptureEnabled(true);
        camera->enableDetectionTimer(true);
        camera->SetStatusText(1, Text(TextId::Active));
        camera->sourceWatch().started();
        ReportCameraState(camera->number(), settings.nazwaKam, CameraEventState::Running);
    } else {
        ReportCameraState(camera->number(), settings.nazwaKam, CameraEventState::Off);
        camera->SetStatusText(1, Text(TextId::None));
        camera->SetStatusText(3, "");
        camera->SetStatusText(4, "");
    }
    return 0;
}

int ReopenCamera(int index, std::string* reason)
{
    TObrazyKam* set = CameraSet();
    TObrazKam* camera = set ? set->camera(index) : nullptr;
    if (!camera)
        return kGraphError;
    // Publishing was decided when the camera was started; the reload and
    // the graph's build would forget it.
    const bool wwwActive = camera->settings()->WwwActive;
    const bool wapActive = camera->settings()->WapActive;
    // The stored settings again: an unplugged device's position is only
    // valid once it is back in the list.
    if (PrepareCameraPages(index) != 0)
        return kConfigurationError;
    CameraSettings& settings = camera->pendingSettings();
    if (!settings.active) {
        camera->sourceWatch().stopped();
        return kConfigurationError;
    }
    const bool network = settings.isNetworkCamera();
    if (!network && (settings.device < 0 || settings.format < 0)) {
        if (reason)
            *reason = "the device is not connected";
        return kSourceMissing;
    }
    if (!network && DeviceClaimed(settings.device, index))
        return kDeviceClaimed;
    StartFailure failure { 0, {}, {} };
    int result = kGraphError;
    try {
        result = BuildAndRunGraph(*camera, failure);
    } catch (const std::exception& error) {
        WriteCameraLog(camera->number(), std::string(" Blad uruchomienia kamery: ") + error.what());
        result = kGraphError;
    }
    if (result != 0) {
        camera->graph()->deactivate();
        if (reason)
            *reason = !failure.sourceText.empty() ? failure.sourceText
                                                  : "the camera cannot be started (" + std::to_string(result) + ")";
        return result;
    }
    settings.WwwActive = wwwActive;
    settings.WapActive = wapActive;
    camera->ResetRecording();
    camera->applySettings(settings);
    camera->applyRecordingMode();
    camera->setModeComm(General().modeComm);
    camera->setCaptureEnabled(true);
    camera->enableDetectionTimer(true);
    // The status says the camera works once its first frame is in.
    return 0;
}

}
