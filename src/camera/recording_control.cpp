// Recording control of a camera: continuous films, triggered films with
// pre- and post-recording, the disk-space watch.
#include "camera/camera_unit.h"
#include "camera/event_reports.h"

#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "base/tick.h"
#include "camera/camera_set.h"
#include "camera/camera_worker.h"
#include "images/disk_cleanup.h"
#include "images/media_file_name.h"
#include "recording/avi_writer.h"
#include "recording/fifo.h"
#include "recording/video_codec.h"

#include <mutex>

namespace vistrel {

namespace {

constexpr int kRecordDiskFull = 253;
constexpr int kRecordCompressedFailed = 254;
constexpr int kRecordFailed = 255;

std::mutex g_diskSpaceLock;

// Seconds a film's name may move to find a free one.
constexpr int kFreeFilmNameAttempts = 60;

bool HasElapsed(uint32_t since, uint32_t now, uint32_t periodMs) { return now - since >= periodMs; }

}

// A frame is due once the frame period has passed since the last one, less
// a quarter period: capture frames arrive with jitter, and a frame a few
// milliseconds early must not cost a whole frame of the film.
bool CapturePipeline::isRecordingFrameDue(uint32_t now) const
{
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

uint32_t CapturePipeline::filmStreamCode() const
{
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
        const int opened = writer->Open(m_frame.infoHeader(), name, filmStreamCode(), settings().fps);
        if (opened != TAviWriter::kNameTaken)
            return writer;
    }
    WriteCameraLog(m_camera.number(), " Brak wolnej nazwy filmu " + name);
    return writer;
}

void CapturePipeline::closeFilm()
{
    if (m_aviWriter) {
        m_aviWriter->Close();
        ReportFilmClosed(m_camera.number(), *m_aviWriter, m_modeWrite == ModeWrite::Ciagly ? "continuous" : "event");
        m_aviWriter.reset();
    }
}

int CapturePipeline::WritePreRecording()
{
    try {
        if (!m_fifo->Valid() || m_fifo->Count() == 0)
            return 0;
        const TFifoItem& first = m_fifo->Items(0);
        const TFifoItem& last = m_fifo->Items(m_fifo->Count() - 1);
        auto writer = openFilm(first.Time, -1);
        writer->SetStartTime(first.Time);
        const std::string name = writer->FileName();
        for (int64_t i = 0; i < m_fifo->Count(); ++i) {
            const TFifoItem& item = m_fifo->Items(i);
            writer->WriteFrame(static_cast<uint32_t>(item.Size), item.Data.get(), item.Flag != 0);
        }
        writer->SetFirstFrameTick(first.Tick);
        writer->SetLastFrameTick(last.Tick);
        writer->Close();
        ReportFilmClosed(m_camera.number(), *writer, "pre-recording");
        m_lastPreRecordingFilm = name;
        m_camera.setCurrentFilmName({});
        return 0;
    } catch (...) {
        WriteCameraLog(m_camera.number(), " Blad zapisu filmu z bufora");
        m_camera.setCurrentFilmName({});
        return -1;
    }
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
        WritePreRecording();
        preRecordingFilm = m_lastPreRecordingFilm;
    }
    m_fifo->Clear();
    if (settings().zezwFtp)
        UploadEventFilms(eventFilm, preRecordingFilm);
    m_camera.setCurrentFilmName({});
}

bool CapturePipeline::hasDiskSpace() const
{
    // Cameras share the disk: one clean-up at a time, so two cameras never
    // delete films for the same shortage.
    std::lock_guard lock(g_diskSpaceLock);
    const std::string& films = Paths().filmsFolder;
    const uint64_t minimum = m_minFreeDiskBytes;
    const auto free = DiskFreeBytes(films);
    return !free || *free >= minimum || FreeDiskSpace(films, "avi", minimum) == kFreeDiskSpaceReached;
}

int CapturePipeline::RecordFrame()
{
    const uint32_t now = TickCount();
    bool storingCompressed = false;
    try {
        if (!hasDiskSpace()) {
            m_camera.SetStatusText(1, Text(132));
            return kRecordDiskFull;
        }

        bool openNewFile = false;
        switch (m_modeWrite) {
        case ModeWrite::Ciagly:
            if (!m_aviWriter || HasElapsed(m_fileStart, now, m_fileLengthMs)) {
                openNewFile = true;
                m_fileStart = now;
                m_lastRecordedFrame = 0;
                m_recordedSinceNewFile = false;
            }
            break;
        case ModeWrite::Wyzw:
            if (m_modeWyzw == ModeWyzw::Pre) {
                if (m_camera.ruch()) {
                    m_modeWyzw = ModeWyzw::Po;
                    m_lastMotion = now;
                    openNewFile = true;
                    m_fileStart = now;
                    m_lastRecordedFrame = 0;
                    m_recordedSinceNewFile = false;
                }
            } else if (!m_aviWriter || HasElapsed(m_fileStart, now, m_fileLengthMs)) {
                finishEventFilm();
                m_lastMotion = now;
                openNewFile = true;
                m_fileStart = now;
                m_lastRecordedFrame = 0;
                m_recordedSinceNewFile = false;
            } else if (m_camera.ruch()) {
                m_lastMotion = now;
            } else if (HasElapsed(m_lastMotion, now, m_postRecordMs)) {
                finishEventFilm();
                m_modeWyzw = ModeWyzw::Pre;
                m_fifoPeriodStart = now;
                m_fileStart = now;
                m_lastRecordedFrame = 0;
                m_recordedSinceNewFile = false;
            }
            break;
        case ModeWrite::Brak:
            break;
        }

        if (openNewFile) {
            closeFilm();
            m_aviWriter = openFilm(Now(), 1);
        }

        if (!isRecordingFrameDue(now))
            return 0;

        const bool intoFifo = m_modeWrite == ModeWrite::Wyzw && m_modeWyzw == ModeWyzw::Pre;
        int32_t fifoResult = TFifo::kOk;
        if (m_codecEnabled) {
            if (m_codecStarted && m_compressedSize > 0) {
                storingCompressed = true;
                if (intoFifo) {
                    fifoResult = addToFifo(m_compressedKey ? 1 : 0, static_cast<int32_t>(m_compressedSize),
                        m_compressed, now);
                    m_camera.tally().frameRecorded();
                } else if (m_aviWriter) {
                    m_aviWriter->WriteFrame(m_compressedSize, m_compressed, m_compressedKey);
                    m_camera.tally().frameRecorded();
                }
                storingCompressed = false;
            }
        } else if (intoFifo) {
            fifoResult = addToFifo(0, static_cast<int32_t>(m_frame.imageSize()), m_frame.data(), now);
            m_camera.tally().frameRecorded();
        } else if (m_aviWriter) {
            m_aviWriter->WriteBitmap(&m_frame, false);
            m_camera.tally().frameRecorded();
        }

        if (fifoResult == TFifo::kNoMemoryCopy || fifoResult == TFifo::kNoMemoryTable)
            m_camera.SetStatusText(1, Text(130));
        else if (fifoResult == TFifo::kAddFailed || fifoResult == TFifo::kStoreFailed)
            m_camera.SetStatusText(1, Text(131));

        recordingFrameTaken(now);
        return 0;
    } catch (...) {
        WriteCameraLog(m_camera.number(), " Blad zapisu klatki");
        m_camera.SetStatusText(1, Text(133));
        return storingCompressed ? kRecordCompressedFailed : kRecordFailed;
    }
}

int32_t CapturePipeline::addToFifo(uint8_t flag, int32_t size, const uint8_t* data, uint32_t now)
{
    const TDateTime time = Now();
    int32_t result = TFifo::kOk;
    if (!HasElapsed(m_fifoPeriodStart, now, m_preRecordMs))
        result = m_fifo->Add(flag, size, data, time);
    else
        result = m_fifo->AddFifo(flag, size, data, time);
    return result;
}

uint64_t CapturePipeline::fifoBytes() const
{
    uint64_t bytes = 0;
    for (int64_t i = 0; i < m_fifo->Count(); ++i)
        bytes += static_cast<uint64_t>(m_fifo->Items(i).Size);
    return bytes;
}

void CapturePipeline::ResetRecording(uint32_t now)
{
    closeFilm();
    if (m_modeWrite == ModeWrite::Wyzw && m_modeWyzw == ModeWyzw::Po && m_fifo->Count() > 0)
        WritePreRecording();
    m_fifo->Clear();
    m_modeWyzw = ModeWyzw::Pre;
    m_lastWwwUpload = 0;
    m_lastWapUpload = 0;
    m_fileStart = 0;
    m_lastRecordedFrame = 0;
    m_recordedSinceNewFile = false;
    m_fifoPeriodStart = now;
    m_lastMotion = now;
}

void CapturePipeline::finishAtDestruction()
{
    closeFilm();
    if (m_modeWrite == ModeWrite::Wyzw && m_modeWyzw == ModeWyzw::Po && m_fifo->Count() > 0)
        WritePreRecording();
}

}
