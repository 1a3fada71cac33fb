// Recording control of a camera: continuous films, triggered films with
// pre- and post-recording, the disk-space watch.
#include "camera/camera_unit.h"
#include "camera/event_reports.h"
#include "camera/passthrough.h"

#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "base/tick.h"
#include "camera/camera_set.h"
#include "camera/camera_worker.h"
#include "images/disk_cleanup.h"
#include "images/film_marks.h"
#include "images/media_file_name.h"
#include "recording/avi_writer.h"
#include "recording/fifo.h"
#include "recording/video_codec.h"

#include <cerrno>
#include <exception>
#include <mutex>

namespace vistrel {

namespace {

std::mutex g_diskSpaceLock;

// Seconds a film's name may move to find a free one.
constexpr int kFreeFilmNameAttempts = 60;
// A film that could not be created is tried again this often: a folder
// that comes back (a remounted disk) takes the recording up again.
constexpr uint32_t kFilmReopenMs = 1000;

bool HasElapsed(uint32_t since, uint32_t now, uint32_t periodMs) { return now - since >= periodMs; }

}

// A frame is due once the frame period has passed since the last one, less
// a quarter period: capture frames arrive with jitter, and a frame a few
// milliseconds early must not cost a whole frame of the film.
bool CapturePipeline::isRecordingFrameDue(uint32_t now) const
{
    // Every packet of the source goes in: a skipped one breaks the pictures
    // that refer to it.
    if (m_passthrough)
        return true;
    // Recording at the capture rate keeps every frame: a network camera's
    // frames come in bursts, and thinning them would lose pictures.
    if (settings().fps >= settings().systemFps)
        return true;
    if (!m_recordedSinceNewFile)
        return true;
    const auto early = static_cast<int32_t>(recordPeriodMs() / 4);
    return static_cast<int32_t>(now - m_nextFrameDue) >= -early;
}

void CapturePipeline::recordingFrameTaken(uint32_t now)
{
    const uint32_t period = recordPeriodMs();
    if (!m_recordedSinceNewFile) {
        m_nextFrameDue = now + period;
    } else {
        // A frame that came a period or more late stands for the slot it
        // arrived in; the schedule keeps its phase, so the capture's next
        // frame, on time again, is not declined as early.
        const int32_t late = static_cast<int32_t>(now - m_nextFrameDue);
        const uint32_t slotsPassed = late > 0 ? static_cast<uint32_t>(late) / period : 0;
        m_nextFrameDue += period * (slotsPassed + 1);
    }
    m_lastRecordedFrame = now;
    m_recordedSinceNewFile = true;
}

void CapturePipeline::frameStored()
{
    if (!m_frameCounted)
        m_camera.tally().frameRecorded();
    m_frameCounted = true;
}

void CapturePipeline::frameNotStored()
{
    if (!m_frameCounted)
        m_camera.tally().notStored();
    m_frameCounted = true;
}

BitmapInfoHeader CapturePipeline::filmHeader() const
{
    BitmapInfoHeader header = m_frame.infoHeader();
    // Kept packets of a stream other than the one looked at have its size.
    if (m_passthrough && m_passthrough->filmWidth() > 0) {
        header.width = m_passthrough->filmWidth();
        header.height = m_passthrough->filmHeight();
        header.sizeImage
            = static_cast<uint32_t>(DibStride(header.width, header.bitCount) * static_cast<size_t>(header.height));
    }
    return header;
}

uint32_t CapturePipeline::filmStreamCode() const
{
    if (m_passthrough)
        return m_passthrough->fourCCCode();
    if (!m_codecEnabled || m_codecFourCC.size() != 4)
        return 0;
    return PackFourCC(m_codecFourCC[0], m_codecFourCC[1], m_codecFourCC[2], m_codecFourCC[3]);
}

// A film is never opened over another: when the name of its second is taken
// (an event that began in the second its pre-recording did, a restart within
// a second) the film takes the next free second in the given direction. The
// pre-recording steps back, so it still sorts before its event film.
std::unique_ptr<TAviWriter> CapturePipeline::openFilm(TDateTime start, int stepSeconds)
{
    auto writer = std::make_unique<TAviWriter>(AviWriterOptions {});
    std::string name;
    for (int attempt = 0; attempt < kFreeFilmNameAttempts; ++attempt) {
        name = MediaFileName(m_camera.index(), Paths().filmsFolder, {}, start + attempt * stepSeconds / 86400.0, ".avi");
        // Claimed before the file exists, so no clean-up takes it meanwhile.
        m_camera.setCurrentFilmName(name);
        const bool ownRate = m_passthrough && m_passthrough->frameRate() > 0.0;
        const double rate = ownRate ? m_passthrough->frameRate() : static_cast<double>(settings().fps);
        // A film that fails to open stays inactive; its error is reported
        // with the first frame it refuses.
        auto opened = writer->Open(filmHeader(), name, filmStreamCode(), rate);
        if (!opened.isError() || !TAviWriter::IsNameTaken(opened.error())) {
            // Marks left by an earlier film of this name that went without them.
            RemoveFilmMarks(name);
            return writer;
        }
    }
    WriteCameraLog(m_camera.number(), " Brak wolnej nazwy filmu " + name);
    return writer;
}

void CapturePipeline::closeFilm()
{
    if (m_aviWriter) {
        if (auto closed = m_aviWriter->Close(); closed.isError())
            WriteCameraLog(m_camera.number(),
                " Blad zamkniecia filmu " + m_aviWriter->FileName() + ": " + closed.error().describe());
        if (m_modeWrite == ModeWrite::Ciagly)
            ReportFilmClosed(m_camera.number(), *m_aviWriter, "continuous");
        else
            ReportFilmClosed(m_camera.number(), *m_aviWriter, "event", m_camera.personGate().eventKind());
        m_aviWriter.reset();
    }
}

Result<void> CapturePipeline::WritePreRecording()
{
    try {
        if (!m_fifo->Valid() || m_fifo->Count() == 0)
            return Ok();
        // A pre-recording with predicted frames starts at a key frame, so it
        // plays from its first picture, and ends where the event film took over.
        int64_t start = 0;
        int64_t end = m_fifo->Count();
        if (filmsStartAtKeyFrames()) {
            end = std::min(end, m_fifoTakenByEvent);
            while (start < end && m_fifo->Items(start).Flag == 0)
                ++start;
            if (start == end)
                return Ok();
        }
        const TFifoItem& first = m_fifo->Items(start);
        const TFifoItem& last = m_fifo->Items(end - 1);
        auto writer = openFilm(first.Time, -1);
        writer->SetStartTime(first.Time);
        const std::string name = writer->FileName();
        const uint32_t now = TickCount();
        for (int64_t i = start; i < end; ++i) {
            const TFifoItem& item = m_fifo->Items(i);
            writer->WriteFrame(static_cast<uint32_t>(item.Size), item.Data.get(), item.Flag != 0, item.FrameAt);
            noteFilmWrite(now, *writer, true);
        }
        // A kept stream's packets carry their times, which the writer
        // measures; the FIFO's own times serve the others.
        writer->SetFirstFrameTick(first.Tick);
        writer->SetLastFrameTick(last.Tick);
        if (auto closed = writer->Close(); closed.isError())
            WriteCameraLog(m_camera.number(), " Blad zamkniecia filmu " + name + ": " + closed.error().describe());
        ReportFilmClosed(m_camera.number(), *writer, "pre-recording");
        m_lastPreRecordingFilm = name;
        m_camera.setCurrentFilmName({});
        return Ok();
    } catch (const std::exception& error) {
        m_camera.setCurrentFilmName({});
        return Error::fromMessage(error.what());
    }
}

void CapturePipeline::savePreRecording()
{
    if (auto written = WritePreRecording(); written.isError())
        WriteCameraLog(m_camera.number(), " Blad zapisu filmu z bufora: " + written.error().describe());
}

void CapturePipeline::UploadEventFilms(const std::string& eventFilm, const std::string& preRecordingFilm)
{
    CameraWorker& preSender = m_camera.worker(static_cast<int>(WorkerSlot::PreRecordingFilm));
    CameraWorker& eventSender = m_camera.worker(static_cast<int>(WorkerSlot::EventFilm));
    const bool preBusy = preSender.CheckStalled(0);
    const bool eventBusy = eventSender.CheckStalled(0);
    if (preBusy || eventBusy)
        return;
    const std::string folder = Paths().filmsFolder;
    auto fileName = [&](const std::string& path) {
        return path.rfind(folder, 0) == 0 ? path.substr(folder.size()) : path;
    };
    preSender.SendFileAsync(folder, fileName(preRecordingFilm), settings().FtpAviFolder);
    eventSender.SendFileAsync(folder, fileName(eventFilm), settings().FtpAviFolder);
}

// Closes the event film, writes the FIFO as its own film and hands both to
// the uploads: the end of an event and every ten-minute split of one.
void CapturePipeline::finishEventFilm()
{
    const std::string eventFilm = m_camera.currentFilmName();
    closeFilm();
    std::string preRecordingFilm;
    if (m_fifo->Count() > 0) {
        m_lastPreRecordingFilm.clear();
        savePreRecording();
        preRecordingFilm = m_lastPreRecordingFilm;
    }
    m_fifo->Clear();
    m_fifoBytes.store(0, std::memory_order_relaxed);
    m_fifoTakenByEvent = INT64_MAX;
    if (settings().zezwFtp)
        UploadEventFilms(eventFilm, preRecordingFilm);
    m_camera.setCurrentFilmName({});
}

bool CapturePipeline::hasDiskSpace() const
{
    const std::string& films = Paths().filmsFolder;
    const uint64_t minimum = m_minFreeDiskBytes;
    auto enough = [&] {
        const auto free = DiskFreeBytes(films);
        if (free && *free >= minimum)
            NoteDiskSpaceEnough(*free);
        return !free || *free >= minimum;
    };
    // Every camera asks on every recorded frame: the answer is read without
    // the lock, so a thread descheduled while holding it stalls no camera.
    if (enough())
        return true;
    // Cameras share the disk: one clean-up at a time, and a camera that waited
    // for another's sees the room it made instead of deleting more films.
    std::lock_guard lock(g_diskSpaceLock);
    if (enough())
        return true;
    switch (FreeDiskSpace(films, "avi", minimum)) {
    case CleanupOutcome::Reached:
        return true;
    case CleanupOutcome::Shortage: {
        // The films stay; what is left above the reserve is still recorded.
        const auto free = DiskFreeBytes(films);
        return free && *free >= ShortageReserveBytes(minimum);
    }
    case CleanupOutcome::Failed:
        return false;
    }
    return false;
}

// The recording's states, and the step each frame takes, tried in this order:
//
//   Off           -                                       stays Off
//   Continuous    no film, or its length at a split point NewFilm      -> Continuous
//   PreRecording  motion                                  EventStarts  -> EventFilm
//   EventFilm     no film, or its length at a split point EventSplits  -> EventFilm
//   EventFilm     motion                                  MotionGoesOn -> EventFilm
//   EventFilm     the post-recording time without motion  EventEnds    -> PreRecording
//
// Frames go into the film in Continuous and EventFilm, into the FIFO in
// PreRecording. A split or an event's end also writes the FIFO as the
// event's pre-recording (finishEventFilm).
enum class RecordState : uint8_t { Off, Continuous, PreRecording, EventFilm };
enum class RecordStep : uint8_t { Stay, NewFilm, EventStarts, EventSplits, MotionGoesOn, EventEnds };

RecordState CapturePipeline::recordState() const
{
    switch (m_modeWrite) {
    case ModeWrite::Brak:
        return RecordState::Off;
    case ModeWrite::Ciagly:
        return RecordState::Continuous;
    case ModeWrite::Wyzw:
        return m_modeWyzw == ModeWyzw::Pre ? RecordState::PreRecording : RecordState::EventFilm;
    }
    return RecordState::Off;
}

RecordStep CapturePipeline::recordStep(uint32_t now)
{
    switch (recordState()) {
    case RecordState::Off:
        return RecordStep::Stay;
    case RecordState::Continuous:
        return isNewFilmDue(now) ? RecordStep::NewFilm : RecordStep::Stay;
    case RecordState::PreRecording:
        return m_camera.ruch() ? RecordStep::EventStarts : RecordStep::Stay;
    case RecordState::EventFilm:
        if (isNewFilmDue(now))
            return RecordStep::EventSplits;
        if (m_camera.ruch())
            return RecordStep::MotionGoesOn;
        return HasElapsed(m_lastMotion, now, m_postRecordMs) ? RecordStep::EventEnds : RecordStep::Stay;
    }
    return RecordStep::Stay;
}

// Returns whether the step opens a new film.
bool CapturePipeline::takeRecordStep(RecordStep step, uint32_t now)
{
    switch (step) {
    case RecordStep::Stay:
        return false;
    case RecordStep::NewFilm:
        startFilmPeriod(now);
        return true;
    case RecordStep::EventStarts:
        m_modeWyzw = ModeWyzw::Po;
        m_lastMotion = now;
        startFilmPeriod(now);
        return true;
    case RecordStep::EventSplits:
        finishEventFilm();
        m_lastMotion = now;
        startFilmPeriod(now);
        return true;
    case RecordStep::MotionGoesOn:
        m_lastMotion = now;
        return false;
    case RecordStep::EventEnds:
        finishEventFilm();
        m_modeWyzw = ModeWyzw::Pre;
        m_fifoPeriodStart = now;
        startFilmPeriod(now);
        return false;
    }
    return false;
}

bool CapturePipeline::isNewFilmDue(uint32_t now)
{
    return !m_aviWriter || (HasElapsed(m_fileStart, now, m_fileLengthMs) && isSplitPoint());
}

// The film period (and the frame schedule with it) starts again at since.
void CapturePipeline::startFilmPeriod(uint32_t since)
{
    m_fileStart = since;
    m_lastRecordedFrame = 0;
    m_recordedSinceNewFile = false;
}

void CapturePipeline::openDueFilm(bool newFilm, uint32_t now)
{
    const RecordState state = recordState();
    const bool intoFilm = state == RecordState::Continuous || state == RecordState::EventFilm;
    if (newFilm) {
        closeFilm();
        m_aviWriter = openFilm(Now(), 1);
        m_filmOpenTried = now;
        if (filmsStartAtKeyFrames())
            startPassthroughFilm();
    } else if (intoFilm && m_aviWriter && !m_aviWriter->Active() && HasElapsed(m_filmOpenTried, now, kFilmReopenMs)) {
        m_aviWriter = openFilm(Now(), 1);
        m_filmOpenTried = now;
        m_filmAwaitsKey = filmsStartAtKeyFrames() && !m_compressedKey;
    }
}

Result<void> CapturePipeline::refuseForDiskSpace(uint32_t now)
{
    m_camera.SetStatusText(1, Text(TextId::NoEnougthOfFreeDisk));
    // What follows the gap must not refer to the frames lost in it.
    if (filmsStartAtKeyFrames())
        askForKeyFrame();
    if (isRecordingFrameDue(now)) {
        frameNotStored();
        reportNotStored(now, FilmFault::NoDiskSpace, {});
        recordingFrameTaken(now);
    }
    return Error::fromErrno("films folder below its free-space floor", ENOSPC);
}

// The frame in hand into the FIFO or the film; storingCompressed is set
// while compressed bytes are being stored, for the error's text.
void CapturePipeline::storeFrame(uint32_t now, bool& storingCompressed)
{
    const bool intoFifo = recordState() == RecordState::PreRecording;
    int32_t fifoResult = TFifo::kOk;
    if (m_codecEnabled || m_passthrough) {
        if ((m_codecStarted || m_passthrough) && m_compressedSize > 0) {
            storingCompressed = true;
            if (intoFifo) {
                fifoResult = addToFifo(m_compressedKey ? 1 : 0, static_cast<int32_t>(m_compressedSize), m_compressed,
                    now, m_compressedTime);
                noteFifoAdd(fifoResult);
            } else if (m_filmAwaitsKey && !m_compressedKey) {
                askForKeyFrame();
            } else if (m_aviWriter) {
                m_filmAwaitsKey = false;
                m_aviWriter->WriteFrame(m_compressedSize, m_compressed, m_compressedKey, m_compressedTime);
                noteFilmWrite(now, *m_aviWriter, false);
            }
            storingCompressed = false;
        }
    } else if (intoFifo) {
        const Bitmap& frame = picture();
        fifoResult = addToFifo(0, static_cast<int32_t>(frame.imageSize()), frame.data(), now);
        noteFifoAdd(fifoResult);
    } else if (m_aviWriter) {
        m_aviWriter->WriteBitmap(&picture(), false);
        noteFilmWrite(now, *m_aviWriter, false);
    }

    if (fifoResult == TFifo::kNoMemoryCopy || fifoResult == TFifo::kNoMemoryTable)
        m_camera.SetStatusText(1, Text(TextId::FIFOErrorNotEnoughMemory));
    else if (fifoResult == TFifo::kAddFailed || fifoResult == TFifo::kStoreFailed)
        m_camera.SetStatusText(1, Text(TextId::FifoError));
}

Result<void> CapturePipeline::RecordFrame()
{
    const uint32_t now = TickCount();
    bool storingCompressed = false;
    try {
        if (!hasDiskSpace())
            return refuseForDiskSpace(now);
        const bool newFilm = takeRecordStep(recordStep(now), now);
        openDueFilm(newFilm, now);
        markPersonFilm();
        if (!isRecordingFrameDue(now))
            return Ok();
        storeFrame(now, storingCompressed);
        recordingFrameTaken(now);
        return Ok();
    } catch (const std::exception& error) {
        return Error::fromMessage(
            std::string(storingCompressed ? "storing a compressed frame: " : "storing a frame: ") + error.what());
    }
}

void CapturePipeline::noteRecorded(Result<void> recorded)
{
    if (!recorded.isError())
        return;
    const Error& error = recorded.error();
    // A full disk was counted and reported where the frame was refused.
    if (error.codeKind() == Error::CodeKind::Errno && error.code() == ENOSPC)
        return;
    frameNotStored();
    const std::string film = m_aviWriter ? m_aviWriter->FileName() : std::string();
    reportNotStored(TickCount(), FilmFault::WriteFailed, film, error.describe());
}

void CapturePipeline::noteFilmWrite(uint32_t now, const TAviWriter& writer, bool fromFifo)
{
    if (writer.LastWriteOk()) {
        if (!fromFifo)
            frameStored();
        if (const auto line = m_filmFaults.frameStored()) {
            WriteCameraLog(m_camera.number(), *line);
            m_camera.SetStatusText(1, Text(TextId::Active));
        }
        return;
    }
    // A FIFO frame was counted when it went in; now it is lost after all.
    if (fromFifo)
        m_camera.tally().storedFrameLost();
    else
        frameNotStored();
    const std::string cause = writer.LastError() ? writer.LastError()->describe() : std::string();
    reportNotStored(now, writer.Active() ? FilmFault::WriteFailed : FilmFault::OpenFailed, writer.FileName(), cause);
}

// A person seen marks the film being written at once, so the mark outlives a
// crash; a film split off while that motion goes on is marked too.
void CapturePipeline::markPersonFilm()
{
    const uint32_t sightings = m_camera.personGate().personSightings();
    // A rebuilt pipeline starts from the sightings of before, not from none.
    if (m_personSightings && sightings != *m_personSightings)
        m_personMotion = true;
    else if (!m_camera.ruch())
        m_personMotion = false;
    m_personSightings = sightings;
    if (!m_personMotion || !m_aviWriter || !m_aviWriter->Active() || m_aviWriter->FileName() == m_personFilm)
        return;
    // Tried once a film: a folder that refuses the mark would refuse it on every frame.
    m_personFilm = m_aviWriter->FileName();
    if (!MarkPersonFilm(m_personFilm))
        WriteCameraLog(m_camera.number(), " Blad zapisu znacznika osoby " + m_personFilm);
}

void CapturePipeline::noteFifoAdd(int32_t fifoResult)
{
    if (fifoResult == TFifo::kOk)
        frameStored();
    else
        frameNotStored();
}

void CapturePipeline::reportNotStored(uint32_t now, FilmFault fault, const std::string& film, const std::string& cause)
{
    m_camera.SetStatusText(1, Text(fault == FilmFault::NoDiskSpace ? 132 : 133));
    if (const auto line = m_filmFaults.frameLost(now, fault, film, cause))
        WriteCameraLog(m_camera.number(), *line);
}

int32_t CapturePipeline::addToFifo(uint8_t flag, int32_t size, const uint8_t* data, uint32_t now, FrameTime frameAt)
{
    const TDateTime time = Now();
    int32_t result = TFifo::kOk;
    if (!HasElapsed(m_fifoPeriodStart, now, m_preRecordMs))
        result = m_fifo->Add(flag, size, data, time, frameAt);
    else
        result = m_fifo->AddFifo(flag, size, data, time, frameAt);
    m_fifoBytes.store(m_fifo->Bytes(), std::memory_order_relaxed);
    return result;
}


void CapturePipeline::ResetRecording(uint32_t now)
{
    closeFilm();
    if (m_modeWrite == ModeWrite::Wyzw && m_modeWyzw == ModeWyzw::Po && m_fifo->Count() > 0)
        savePreRecording();
    m_fifo->Clear();
    m_fifoBytes.store(0, std::memory_order_relaxed);
    m_fifoTakenByEvent = INT64_MAX;
    if (m_passthrough)
        m_passthrough->clear();
    m_modeWyzw = ModeWyzw::Pre;
    m_lastWwwUpload = 0;
    m_lastWapUpload = 0;
    startFilmPeriod(0);
    m_fifoPeriodStart = now;
    m_lastMotion = now;
}

void CapturePipeline::finishAtDestruction()
{
    closeFilm();
    if (m_modeWrite == ModeWrite::Wyzw && m_modeWyzw == ModeWyzw::Po && m_fifo->Count() > 0)
        savePreRecording();
}

bool CapturePipeline::isSplitPoint()
{
    // Films with predicted frames are cut only in front of a key frame: the
    // new film must play from its first picture, and no picture may go
    // missing between. Our own compressor makes the next frame one.
    if (!filmsStartAtKeyFrames() || m_compressedKey)
        return true;
    askForKeyFrame();
    return false;
}

void CapturePipeline::askForKeyFrame()
{
    if (!m_passthrough)
        m_codec->RequestKeyFrame();
}

void CapturePipeline::startPassthroughFilm()
{
    m_filmAwaitsKey = !m_compressedKey;
    m_fifoTakenByEvent = INT64_MAX;
    const bool eventStarts = m_modeWrite == ModeWrite::Wyzw && m_modeWyzw == ModeWyzw::Po && m_fifo->Count() > 0;
    if (!m_filmAwaitsKey || !eventStarts || !m_aviWriter)
        return;
    // An alarm between key frames: the event film begins at the FIFO's
    // last key frame, which the pre-recording then leaves to it.
    int64_t lastKey = m_fifo->Count() - 1;
    while (lastKey >= 0 && m_fifo->Items(lastKey).Flag == 0)
        --lastKey;
    if (lastKey < 0)
        return;
    const uint32_t now = TickCount();
    for (int64_t i = lastKey; i < m_fifo->Count(); ++i) {
        const TFifoItem& item = m_fifo->Items(i);
        m_aviWriter->WriteFrame(static_cast<uint32_t>(item.Size), item.Data.get(), item.Flag != 0, item.FrameAt);
        noteFilmWrite(now, *m_aviWriter, true);
    }
    m_fifoTakenByEvent = lastKey;
    m_filmAwaitsKey = false;
}

}
