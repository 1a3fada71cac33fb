#pragma once

#include "base/language.h"

#include <string>

namespace vistrel {

// Captions of controls the station gained after its 271-entry table was
// fixed, in the same three languages. The numbered table stays as it is;
// these are looked up by name.
enum class AddedText {
    NetworkCamera,
    StreamUrl,
    StreamUrlHint,
    StreamUrlTip,
    RtspOverTcp,
    RtspOverUdp,
    Passthrough,
    PassthroughTip,
    DetectStreamUrl,
    DetectStreamUrlTip,
    DetectStreamLost,
    MainStreamLost,
    HomeMissing,
    HomeNotFolder,
    HomeNotWritable,
    BrowserInterfaceAt,
    WebPortBusy,
    StreamPortBusy,
    PortHeldBy,
    StationKeepsTrying,
    CameraLost,
    LostSince,
    NothingRecorded,
    DetectionMask,
    DetectionMaskTab,
    PrivacyMaskTab,
    PrivacyMask,
    Lightswitch,
    EmailInterval,
    MotionMinCells,
    MotionMinMs,
    // The console's lines about a camera's source.
    ConsoleCamera,
    SourceLost,
    SourceUnavailable,
    SourceBack,
    StatusLost,
    StatusRetryIn,
    ConnectingToStream,
    // Why a source is lost, in words.
    ReasonConnectFailed,
    ReasonUnauthorized,
    ReasonReadFailed,
    ReasonDecodeFailed,
    ReasonUnplugged,
    ReasonNotConnected,
    ReasonNoFrame,
    ReasonCaptureStopped,
    ReasonCaptureError,
    ReasonCannotStart,
    // "Notify offline" and what it tells the owner.
    NotifyOffline,
    OfflineAlert,
    BackAlert,
    AwayFor,
};

// The text (UTF-8) in the current language.
const std::string& Text(AddedText text);
const std::string& TextIn(AddedText text, LanguageId language);

}
