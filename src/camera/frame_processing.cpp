// What happens to every frame of a camera, and the motion events.
#include "camera/camera_unit.h"
#include "camera/event_reports.h"
#include "camera/sms_alarm.h"

#include "base/datetime.h"
#include "base/language.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/scope_flag.h"
#include "base/station_paths.h"
#include "base/station_ui.h"
#include "base/tick.h"
#include "camera/camera_set.h"
#include "camera/camera_worker.h"
#include "camera/image_request.h"
#include "camera/passthrough.h"
#include "camera/source_watch.h"
#include "camera/stream_outlet.h"
#include "camera/voice_alarms.h"
#include "images/date_stamp.h"
#include "images/jpeg_writer.h"
#include "images/gif_writer.h"
#include "images/media_file_name.h"
#include "images/scaling.h"
#include "images/wbmp_writer.h"
#include "motion/med.h"
#include "motion/person_check.h"
#include "platform/capture.h"
#include "platform/sound.h"
#include "recording/fifo.h"
#include "recording/video_codec.h"
#include "web/image_wait.h"
#include "web/live_feed.h"
#include "web/serwer_http.h"

#include <filesystem>
#include <mutex>
#include <sched.h>

namespace vistrel {

namespace {

const char* AlarmPictureSuffix()
{
    switch (Language()) {
    case LanguageId::Polish:
        return "_r.jpg";
    case LanguageId::English:
        return "_m.jpg";
    case LanguageId::Norwegian:
        return "_b.jpg";
    }
    return "_r.jpg";
}

}

void CapturePipeline::FrameArrived(double, const uint8_t* sample, size_t length, Bitmap* lent)
{
    ScopeFlag inCallback(m_camera.inCallbackFlag());
    const bool picture = sample != nullptr;
    if (!m_camera.isCapturing()) {
        // Archive playback still shows its frames.
        if (picture && m_camera.sourceItem() == PopupItem::CameraFromArchive && m_frame.canvasLock().try_lock()) {
            const CaptureFormat format = m_camera.graph()->sampleFormat();
            m_frame.setSize(format.width, format.height);
            m_frame.assignPixels(sample, length);
            Ui().previewFrame(m_camera.index(), m_frame);
            m_frame.canvasLock().unlock();
        }
        return;
    }
    std::unique_lock<CanvasLock> frameCanvas;
    if (!takeFrame(frameCanvas))
        return;
    m_planesPicture.clear();
    m_rawSample = sample; // the camera's own frame now, when it was exchanged
    if (!picture) {
        // Only the packets of this frame are wanted: whoever asks for a
        // picture meanwhile gets the next frame, which is drawn for it.
        compressAndRecord();
        reportFallingBehind();
        return;
    }
    if (!lent || !m_frame.exchangePixels(*lent))
        m_frame.assignPixels(sample, length);
    lookAtFrame();
    reportFallingBehind();
}

void CapturePipeline::PictureArrived(Bitmap& picture)
{
    ScopeFlag inCallback(m_camera.inCallbackFlag());
    if (!m_camera.isCapturing())
        return;
    // The camera's frames are the main stream's packets, counted there;
    // a picture only says the source still delivers.
    m_camera.sourceWatch().frameArrived();
    if (!m_frame.canvasLock().try_lock())
        return;
    std::unique_lock frameCanvas(m_frame.canvasLock(), std::adopt_lock);
    m_settings = m_camera.settings();
    if (!m_frame.exchangePixels(picture))
        m_frame.assignPixels(picture.data(), picture.imageSize());
    m_rawSample = m_frame.data();
    lookAtFrame();
}

// Everything that looks at the frame in hand, in the order its delay matters.
void CapturePipeline::lookAtFrame()
{
    hidePrivateCells();
    handleFrame();
}

void CapturePipeline::FramePlanesArrived(double, const YuvPlanes& planes)
{
    ScopeFlag inCallback(m_camera.inCallbackFlag());
    if (!m_camera.isCapturing())
        return;
    std::unique_lock<CanvasLock> frameCanvas;
    if (!takeFrame(frameCanvas))
        return;
    m_rawSample = nullptr;
    const std::string& mask = settings().privacyMask;
    if (mask.empty()) {
        m_planesPicture.setPlanes(planes);
    } else {
        // The decoder predicts from its planes: the cells are painted on a copy.
        m_maskedPlanes.copyFrom(planes);
        m_privacyMask.paint(mask, m_maskedPlanes);
        m_planesPicture.setPlanes(m_maskedPlanes.planes());
    }
    handleFrame();
    m_planesPicture.clear(); // the lent planes end with the call
}

bool CapturePipeline::takeFrame(std::unique_lock<CanvasLock>& canvas)
{
    m_camera.sourceWatch().frameArrived();
    FrameTally& tally = m_camera.tally();
    tally.frameDelivered();
    if (!m_frame.canvasLock().try_lock()) {
        tally.callbackBusy();
        return false;
    }
    canvas = std::unique_lock(m_frame.canvasLock(), std::adopt_lock);
    tally.frameHandled();
    // The snapshot is replaced only while capture is stopped; this frame
    // keeps the one it started with whatever happens meanwhile.
    m_settings = m_camera.settings();
    return true;
}

Bitmap& CapturePipeline::picture()
{
    if (m_planesPicture.hasPlanes())
        m_planesPicture.drawInto(m_frame);
    return m_frame;
}

int CapturePipeline::saveFrameJpeg(const std::string& path)
{
    constexpr int kQuality = 90;
    if (m_planesPicture.hasPlanes())
        return SaveJpeg(m_planesPicture.planes(), path, kQuality);
    return SaveJpeg(m_frame, path, kQuality);
}

void CapturePipeline::handleFrame()
{
    // A browser waiting for a picture gets this frame before it is
    // compressed and recorded: its delay is then the frame's, not the
    // encoder's as well.
    const int modeComm = m_camera.modeComm();
    if (modeComm == 0)
        serveImageRequests();
    // A frame in planes is drawn for the desktop only where it is shown.
    if (!m_planesPicture.hasPlanes() || Ui().showsPreview(m_camera.index()))
        Ui().previewFrame(m_camera.index(), picture());
    offerLiveFrame();

    copyDetectionFrame();
    compressAndRecord();

    if (m_camera.snapshotRequested().exchange(false)) {
        const std::string name
            = MediaFileName(m_camera.index(), Paths().picturesFolder, settings().nazwaKam, Now(), ".jpg");
        if (saveFrameJpeg(name) != 0)
            WriteCameraLog(m_camera.number(), " Blad zapisu zdjecia " + name);
    }

    if (modeComm == 1)
        publishPeriodicImages();
}

// Before anything reads the frame: viewers, detector, pictures and the
// compressor all take it from here on.
void CapturePipeline::hidePrivateCells()
{
    if (settings().privacyMask.empty())
        return;
    m_privacyMask.paint(settings().privacyMask, m_frame);
    m_rawSample = m_frame.data();
}

bool CapturePipeline::wantsPicture() const
{
    if (!m_passthrough || !m_camera.isCapturing())
        return true;
    const std::shared_ptr<const CameraSettings> current = m_camera.settings();
    const CameraSettings& settings = *current;
    if (detectionLookWanted(settings) || m_camera.snapshotRequested().load())
        return true;
    const int modeComm = m_camera.modeComm();
    if (modeComm == 0) {
        const ImageRequests* requests = imageRequests();
        if (requests && requests->isWanted(m_camera.index()))
            return true;
    }
    if (modeComm == 1) {
        const uint32_t now = TickCount();
        if (wwwImageDue(settings, now) || wapImageDue(settings, now))
            return true;
    }
    return Ui().showsPreview(m_camera.index()) || watchedLiveFeed() || (settings.WwwActive && hasStreamClient());
}

bool CapturePipeline::detectionLookWanted(const CameraSettings& settings) const
{
    return settings.drCzulosc != 0 && m_camera.detectionFrameWanted().load(std::memory_order_acquire);
}

ImageRequests* CapturePipeline::imageRequests() const
{
    TObrazyKam* set = m_camera.owner();
    return set ? &set->httpServer().imageRequests() : nullptr;
}

bool CapturePipeline::wwwImageDue(const CameraSettings& settings, uint32_t now) const
{
    return settings.WwwActive && now - m_lastWwwUpload >= static_cast<uint32_t>(settings.WwwPeriodMs);
}

bool CapturePipeline::wapImageDue(const CameraSettings& settings, uint32_t now) const
{
    return settings.WapActive && now - m_lastWapUpload >= static_cast<uint32_t>(settings.WapPeriodMs);
}

LiveFeed* CapturePipeline::watchedLiveFeed() const
{
    TObrazyKam* set = m_camera.owner();
    if (!set)
        return nullptr;
    LiveFeed& feed = set->httpServer().liveFeed();
    return feed.isWatched(m_camera.index()) ? &feed : nullptr;
}

bool CapturePipeline::hasStreamClient() const
{
    bool streaming = false;
    WithOutlet([&](StreamOutlet& outlet) { streaming = outlet.hasClient(m_camera.number()); });
    return streaming;
}

// Browsers watching the camera live get the frame; a copy, and only then.
void CapturePipeline::offerLiveFrame()
{
    if (LiveFeed* feed = watchedLiveFeed())
        feed->offerFrame(m_camera.index(), picture(), m_camera.ruch());
}

// Detection runs a few times a second on the main thread; the frame is
// copied for it only when it asked for the next one, not on every frame.
void CapturePipeline::copyDetectionFrame()
{
    if (!detectionLookWanted(settings()))
        return;
    DetectionFrame& target = m_camera.detectionFrame();
    if (!target.lock().try_lock())
        return;
    // The detector reads planes as they are: no BGR drawn for its look.
    if (m_planesPicture.hasPlanes())
        target.putPlanes(m_planesPicture.planes());
    else
        target.putPicture(picture());
    target.lock().unlock();
    m_camera.detectionFrameWanted().store(false, std::memory_order_release);
}

void CapturePipeline::reportFallingBehind()
{
    bool recovered = false;
    if (const auto window = m_camera.tally().checkWindow(TickCount(), recovered)) {
        WriteCameraLog(m_camera.number(), FallingBehindText(*window));
        m_camera.SetStatusText(kFallingBehindPanel, FallingBehindStatus(*window));
    } else if (recovered) {
        m_camera.SetStatusText(kFallingBehindPanel, "");
    }
}

// Under this camera's own lock: its codec and films are its own, so no frame
// waits for another camera's encoder. A frame that finds the lock held (the
// main thread resetting the recording) is skipped, never waited for.
void CapturePipeline::compressAndRecord()
{
    std::unique_lock recordLock(m_camera.recordLock(), std::try_to_lock);
    if (!recordLock.owns_lock()) {
        m_camera.tally().encoderBusy();
        return;
    }
    m_compressed = nullptr;
    m_compressedSize = 0;
    m_compressedKey = false;
    const bool streaming = hasStreamClient();
    const bool recording = m_camera.isOnline() && settings().zapis != 0;
    const uint32_t now = TickCount();
    const bool due = recording && isRecordingFrameDue(now);
    m_frameCounted = false;
    // A passthrough film takes the source's packets, not this compressor's.
    const bool recordingFrameDue = due && m_codecEnabled && m_codecStarted && !m_passthrough;

    // A frame that came without its picture has nothing to compress.
    const bool streamTakesFilmFrame = settings().WwwActive && streaming && !m_filmsPredict;
    if (hasPicture() && (streamTakesFilmFrame || recordingFrameDue)) {
        try {
            uint8_t key = 0;
            uint32_t size = 0;
            const uint8_t* data = m_planesPicture.hasPlanes()
                ? m_codec->CompressFrame(m_planesPicture.planes(), key, size)
                : m_codec->CompressFrame(m_rawSample, key, size);
            if (!data || size == 0) {
                compressionFailed(now, recordingFrameDue, m_codec->FailureText());
            } else {
                m_compressed = data;
                m_compressedSize = size;
                m_compressedKey = key != 0;
                if (const auto line = m_compressFaults.frameStored()) {
                    WriteCameraLog(m_camera.number(), *line);
                    if (!m_filmFaults.failing())
                        m_camera.SetStatusText(1, Text(TextId::Active));
                }
            }
        } catch (const std::exception& error) {
            compressionFailed(now, recordingFrameDue, error.what());
        }
    }

    if (m_compressed && streamTakesFilmFrame) {
        BitmapInfoHeader format;
        m_codec->GetOutputFormat(format);
        WithOutlet([&](StreamOutlet& outlet) {
            outlet.sendFrame(m_camera.number(), m_compressed, m_compressedSize, format, m_camera.ruch());
        });
    } else if (hasPicture() && m_streamCodec && settings().WwwActive && streaming) {
        compressForStream();
    }

    if (recording && m_passthrough) {
        recordPassthrough(); // every packet is due
        return;
    }
    if (recording && (m_compressed || !m_codecEnabled))
        noteRecorded(RecordFrame());
    // A frame not due may still be stored when it opens a film (an event's
    // start, a split): it counts as thinned only when it was not counted.
    if (recording && !due && !m_frameCounted)
        m_camera.tally().recorderSchedule();
}

// The films predict, so a client that shows each frame alone gets an intra
// frame made for it, only when it has asked for one.
void CapturePipeline::compressForStream()
{
    uint8_t key = 0;
    uint32_t size = 0;
    const uint8_t* data = m_planesPicture.hasPlanes()
        ? m_streamCodec->CompressFrame(m_planesPicture.planes(), key, size)
        : m_streamCodec->CompressFrame(m_rawSample, key, size);
    if (!data || size == 0)
        return;
    BitmapInfoHeader format;
    m_streamCodec->GetOutputFormat(format);
    WithOutlet([&](StreamOutlet& outlet) { outlet.sendFrame(m_camera.number(), data, size, format, m_camera.ruch()); });
}

void CapturePipeline::compressionFailed(uint32_t now, bool recordingFrameDue, const std::string& cause)
{
    // A recording frame lost here is as lost as one the disk refused.
    if (recordingFrameDue) {
        askForKeyFrame();
        m_camera.tally().notStored();
        m_frameCounted = true;
        m_camera.SetStatusText(1, Text(TextId::CompressionSaveError));
    }
    if (const auto line = m_compressFaults.frameLost(now, FilmFault::CompressFailed, {}, cause))
        WriteCameraLog(m_camera.number(), *line);
}

void CapturePipeline::recordPassthrough()
{
    for (const PassthroughPackets::Packet& packet : m_passthrough->take()) {
        if (packet.afterGap)
            breakAtGap();
        m_compressed = packet.bytes.data();
        m_compressedSize = static_cast<uint32_t>(packet.bytes.size());
        m_compressedKey = packet.key;
        m_compressedTime = packet.time;
        noteRecorded(RecordFrame());
    }
    m_compressed = nullptr;
    m_compressedSize = 0;
    m_compressedKey = false;
    m_compressedTime = {};
}

// The kept stream broke off and came back: what follows has time stamps of
// a new connection and no reference before it, so it goes into new films.
// The recording takes its next step from there as at any film's end.
void CapturePipeline::breakAtGap()
{
    if (m_modeWrite == ModeWrite::Wyzw && m_modeWyzw == ModeWyzw::Pre) {
        m_fifo->Clear();
        m_fifoBytes.store(0, std::memory_order_relaxed);
        m_fifoPeriodStart = TickCount();
        return;
    }
    closeFilm();
}

void CapturePipeline::setPassthrough(std::unique_ptr<PassthroughPackets> passthrough)
{
    m_passthrough = std::move(passthrough);
}

void CapturePipeline::packetArrived(const EncodedPacket& packet)
{
    if (packet.undecodable) {
        FrameTally& tally = m_camera.tally();
        tally.pictureUndecodable(TickCount());
        const bool failing = tally.picturesFailing();
        if (failing && !m_picturesFailingSaid) {
            WriteCameraLog(m_camera.number(),
                " Obrazy kamery nie daja sie zdekodowac, pominiete " + std::to_string(tally.snapshot(TickCount()).undecodable));
        }
        m_picturesFailingSaid = failing;
        return;
    }
    if (m_passthrough && m_camera.isCapturing())
        m_passthrough->add(packet);
}

void CapturePipeline::serveImageRequests()
{
    ImageRequests* requests = imageRequests();
    if (!requests || !requests->isWanted(m_camera.index())
        || !ServeImageRequests(*requests, m_camera.index(), picture(), m_camera.isOnline(), m_wwwImage))
        return;
    // The woken connection threads usually land on this core; without the
    // yield they wait out this thread's slice (the encoder's, milliseconds)
    // before they can send pictures that are already made.
    sched_yield();
}

void CapturePipeline::publishPeriodicImages()
{
    const uint32_t now = TickCount();
    const std::string imageName = "obraz" + std::to_string(m_camera.number());
    m_wwwImageMade = false;
    if (wwwImageDue(settings(), now)) {
        CameraWorker& sender = m_camera.worker(static_cast<int>(WorkerSlot::WwwImage));
        if (!sender.CheckStalled(0)) {
            if (saveFrameJpeg(Paths().wwwFolder + imageName + ".jpg") == 0) {
                m_wwwImageMade = true;
                sender.SendFileAsync(Paths().wwwFolder, imageName + ".jpg", settings().FtpWwwFolder);
                m_lastWwwUpload = now;
            }
        }
    }
    m_wapJpegMade = false;
    m_wapWbmpMade = false;
    m_wapGifMade = false;
    if (wapImageDue(settings(), now)) {
        CameraWorker& sender = m_camera.worker(static_cast<int>(WorkerSlot::WapImage));
        if (!sender.CheckStalled(0)) {
            if (settings().wap10)
                PublishWAPImage(0, imageName);
            else if (settings().wap121)
                PublishWAPImage(settings().wap121Obraz, imageName);
            else if (settings().wap20)
                PublishWAPImage(settings().wap20Obraz, imageName);
            m_lastWapUpload = now;
        }
    }
}

int CapturePipeline::PublishWAPImage(int type, const std::string& imageName)
{
    const std::string& folder = Paths().wapFolder;
    CameraWorker& sender = m_camera.worker(static_cast<int>(WorkerSlot::WapImage));
    const int width = settings().wapX;
    const int height = settings().wapY;
    switch (type) {
    case 0:
        if (m_wapWbmpMade)
            return 0;
        if (saveFrameJpeg(folder + imageName + ".jpg") != 0)
            return -1;
        if (ConvertToWbmp(imageName, width, height, ImageFolder::Wap) != kWbmpWritten)
            return -1;
        m_wapWbmpMade = true;
        sender.SendFileAsync(folder, imageName + ".wbmp", settings().FtpWapFolder);
        return 0;
    case 1:
        if (m_wapGifMade)
            return 0;
        if (ScaleBitmap(picture(), m_wapImage, width, Bitmap::Format::Pal8, height) != 0
            || SaveGif(m_wapImage, folder + imageName + ".gif") != 0)
            return -1;
        m_wapGifMade = true;
        sender.SendFileAsync(folder, imageName + ".gif", settings().FtpWapFolder);
        return 0;
    case 2:
        if (m_wapJpegMade)
            return 0;
        if (ScaleBitmap(picture(), m_wapImage, width, Bitmap::Format::Bgr24, height) != 0
            || SaveJpeg(m_wapImage, folder + imageName + ".jpg", 90) != 0)
            return -1;
        m_wapJpegMade = true;
        sender.SendFileAsync(folder, imageName + ".jpg", settings().FtpWapFolder);
        return 0;
    default:
        return -1;
    }
}

void TObrazKam::DetectionTick()
{
    m_detectionTimer.stop();
    ScopeFlag inDetection(m_inDetection);
    struct Rearm {
        TObrazKam& camera;
        ~Rearm()
        {
            if (camera.m_detectionWanted)
                camera.m_detectionTimer.start();
        }
    } rearm { *this };

    const std::shared_ptr<const CameraSettings> settings = this->settings();
    if (settings->drCzulosc == 0 || !m_detectionFrame.lock().try_lock())
        return;
    std::unique_lock canvas(m_detectionFrame.lock(), std::adopt_lock);
    // Until a frame of the current source has been analysed the detector
    // compares against an old picture: that difference is no motion.
    if (m_detectionFrame.isEmpty())
        return;
    m_alarmFilters.configure(*m_detector, *settings);
    const YuvPlanes* planes = m_detectionFrame.planes();
    if (planes && m_detector->LooksAtPlanes())
        m_detector->Detect(*planes);
    else
        m_detector->Detect(m_detectionFrame.picture());
    // The first look after a start compares with black: no light changed.
    if (!m_suppressDetection.load())
        m_alarmFilters.lookDone(*m_detector, number());
    canvas.unlock();
    // The next detection looks at a frame taken after this one.
    m_detectionFrameWanted.store(true, std::memory_order_release);
    m_suppressDetection.store(false);
}

void TObrazKam::MotionStart()
{
    VISTREL_ASSERT_MAIN_THREAD();
    if (m_suppressDetection.load())
        return;
    const std::shared_ptr<const CameraSettings> settings = this->settings();
    // The detector reports motion on every tick of an alarm; some things
    // happen once, at its start.
    const bool motionStarts = !m_ruch.load();
    m_ruch.store(true);
    Ui().setTrayState(TrayState::Green);
    Ui().setMotionMarker(m_index, true);
    SetStatusText(2, "R");
    // Recording follows motion above; the alarms below may wait for a person.
    // The look is drawn from a frame in planes only for what needs a picture.
    const bool wantPerson = wantsPersonAlarm(*settings);
    const Bitmap noLook;
    const PersonGate::Verdict verdict
        = m_personGate.motion(wantPerson ? m_detectionFrame.picture() : noLook, motionStarts, wantPerson, TickCount());
    if (!verdict.alarm)
        return;
    const bool alarmStarts = verdict.firstAlarm;
    const std::shared_ptr<const Bitmap> personPicture = m_personGate.personPicture();
    auto alarmPicture = [&]() -> const Bitmap& { return personPicture ? *personPicture : m_detectionFrame.picture(); };
    if (alarmStarts) {
        m_alarmFilters.alarmStarted();
        ReportMotion(number(), true, &alarmPicture());
        postWebhook(*settings, m_personGate.lastAlarmKind());
    }
    if (settings->zezwBeep)
        Beep(1000, 100, BeepWait::Yes);
    if (settings->zezwGlos && VoiceAlarmsReady()) {
        const uint32_t now = TickCount();
        if (!m_voiceAlarmed || now - m_lastVoiceAlarm > 2000) {
            m_lastVoiceAlarm = now;
            m_voiceAlarmed = true;
            PlayVoiceAlarm(number());
        }
    }
    if (settings->zezwEmail) {
        const std::string text = NowString() + Text(TextId::MotionDetectedCamera) + std::to_string(number()) + " ("
            + settings->nazwaKam + ") " + settings->powiadText;
        CameraWorker& mail = worker(static_cast<int>(WorkerSlot::Email));
        const uint32_t now = TickCount();
        if (!mail.CheckStalled(0) && m_alarmFilters.isMailDue(now, settings->emailInterval)) {
            const std::string picture
                = MediaFileName(m_index, Paths().wwwFolder, settings->nazwaKam, Now(), AlarmPictureSuffix());
            if (SaveJpeg(alarmPicture(), picture, 90) == 0) {
                mail.SendAlarmMail(text, picture);
                m_alarmFilters.mailSent(now);
            }
        }
    }
    if (alarmStarts)
        RaiseSmsAlarm(*this); // an SMS costs money: one per alarm
}

void TObrazKam::MotionEnd()
{
    VISTREL_ASSERT_MAIN_THREAD();
    if (m_suppressDetection.load())
        return;
    m_ruch.store(false);
    Ui().setTrayState(TrayState::Grey);
    Ui().setMotionMarker(m_index, false);
    SetStatusText(2, "");
    // Motion whose alarm waited for a person that never came raised nothing
    // to end.
    if (m_personGate.raised())
        ReportMotion(number(), false, nullptr);
    m_personGate.motionEnded();
}

bool TObrazKam::PersonLookWhileQuiet()
{
    VISTREL_ASSERT_MAIN_THREAD();
    if (m_suppressDetection.load() || !wantsPersonAlarm(*settings()))
        return false;
    const PersonGate::QuietVerdict verdict = m_personGate.quiet(m_detectionFrame.picture(), TickCount());
    if (verdict.person)
        MotionStart();
    else if (m_ruch.load() && !verdict.holds)
        MotionEnd();
    return true;
}

void TObrazKam::postWebhook(const CameraSettings& settings, const char* kind)
{
    if (settings.webhookUrl.empty())
        return;
    // A changed address takes a sender of its own; the old one's try in
    // progress is cut short, what it still held is dropped.
    if (!m_webhook || m_webhookUrl != settings.webhookUrl) {
        m_webhook = std::make_unique<WebhookSender>(number(), settings.webhookUrl);
        m_webhookUrl = settings.webhookUrl;
    }
    m_webhook->post({ number(), settings.nazwaKam, kind, std::chrono::system_clock::now(),
        std::filesystem::path(currentFilmName()).filename().string() });
}

bool TObrazKam::wantsPersonAlarm(const CameraSettings& settings)
{
    if (settings.alarmOn != 1)
        return false;
    if (PersonCheckAvailable())
        return true;
    if (!m_personCheckMissingSaid) {
        m_personCheckMissingSaid = true;
        WriteCameraLog(number(), " Alarm on a person needs a build with OpenCV: alarms follow motion");
    }
    return false;
}

}
