#pragma once

#include "base/bitmap.h"
#include "base/datetime.h"
#include "base/result.h"
#include "recording/film_clock.h"

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vistrel {

class AviDurability;
class TAviFileHandler;

// Tunables of one film; the defaults are the station's. Tests shrink the
// RIFF part so that OpenDML films stay small.
struct AviWriterOptions {
    // A RIFF part never grows past this; the film then goes on in "AVIX"
    // parts (OpenDML), so films of any length stay valid.
    uint64_t riffPartLimit { uint64_t { 1 } << 30 };
    // Who makes the open film durable; null: the station's AviDurability.
    AviDurability* durability { nullptr };
};

// One film with a single video stream, written frame by frame straight into
// the file: every frame is on its way to the disk when the write returns,
// and the open film is made durable about once a second by AviDurability.
//
// Used by one camera at a time (its capture thread under the camera's recording lock, or
// the main thread once capture has stopped); takes no lock of its own.
class TAviWriter {
public:
    TAviWriter();
    explicit TAviWriter(AviWriterOptions options);
    // Closes a film that is still open, like Close.
    ~TAviWriter();
    TAviWriter(const TAviWriter&) = delete;
    TAviWriter& operator=(const TAviWriter&) = delete;

    // Creates the film. format describes the raw frame; its compression field
    // is replaced by fourCC (0 for uncompressed frames). frameRate is the
    // declared rate (whole frames per second). On an error Active() is false
    // and no file is left behind; IsNameTaken(error): a file of that name
    // exists, and was left untouched.
    Result<void> Open(const BitmapInfoHeader& format, const std::string& fileName, uint32_t fourCC, double frameRate);
    // The same with the format of a bitmap; an empty bitmap fails.
    Result<void> Open(const Bitmap& bitmap, const std::string& fileName, uint32_t fourCC, double frameRate);
    static bool IsNameTaken(const Error& error)
    {
        return error.codeKind() == Error::CodeKind::Errno && error.code() == EEXIST;
    }

    // Appends one frame of size bytes (compressed codec output, or raw frame
    // bytes from the FIFO). Returns 1 in every case; a failed write is kept
    // in LastError, and FrameCount still advances so the film keeps its timing.
    // time: when the frame was taken, where its source tells (a camera's
    // packets kept as they come). A film whose frames carry times takes its
    // rate from them (FilmClock), and notes it in the film as it goes so a
    // repair after a crash keeps it; otherwise Close measures the write ticks.
    int WriteFrame(size_t size, const void* data, bool keyFrame, FrameTime time = {});
    // Appends the bitmap's pixels in DIB order (imageSize() bytes). A null
    // bitmap writes nothing. Returns 1 in every case.
    int WriteBitmap(const Bitmap* bitmap, bool keyFrame);

    // Finishes the film and replaces the declared rate by the measured one:
    // the frames' own clock when they carried times, otherwise
    // MeasuredAviRate of the write ticks when that span is not 0.
    // The writer is inactive afterwards. An error: the film could not be
    // completed and is left for the repair at the next start.
    Result<void> Close();

    bool Active() const { return m_handler != nullptr; }
    // Whether the last WriteFrame/WriteBitmap put its frame into the film:
    // false after a refused write and while the writer is inactive.
    bool LastWriteOk() const { return m_lastWriteOk; }
    // Why the last Open or refused write failed; empty after a good one.
    const std::optional<Error>& LastError() const { return m_lastError; }
    const std::string& FileName() const { return m_fileName; }
    // Frames written so far, failed ones included: the position of the next frame.
    int32_t FrameCount() const { return m_frameCount; }

    // 32-bit ticks of the first and last successful write; 0 until then.
    // The FIFO flush sets them to its elements' times before Close.
    uint32_t FirstFrameTick() const { return m_firstFrameTick; }
    uint32_t LastFrameTick() const { return m_lastFrameTick; }
    void SetFirstFrameTick(uint32_t tick) { m_firstFrameTick = tick; }
    // When the first frame was taken, for a film written after the fact (the
    // FIFO flush); otherwise the time of the first write. Noted in the film
    // at the first write, so a repair after a crash knows the true start.
    void SetStartTime(TDateTime time) { m_startTime = time; }
    void SetLastFrameTick(uint32_t tick) { m_lastFrameTick = tick; }

    // The rate at Open (frames per second × 1000) and the one Close measured
    // (0 when the span was 0 and the declared rate stayed).
    uint32_t declaredRate() const { return m_declaredRate; }
    uint32_t measuredRate() const { return m_measuredRate; }
    // How long the film plays: its frames at the rate it carries (the
    // measured one after Close, the declared one if none was measured).
    std::chrono::milliseconds length() const;

private:
    void frameWritten();
    void noteStart();
    void noteRate();

    AviWriterOptions m_options;
    std::unique_ptr<TAviFileHandler> m_handler;
    std::string m_fileName;
    int32_t m_frameCount { 0 };
    uint32_t m_firstFrameTick { 0 };
    uint32_t m_lastFrameTick { 0 };
    uint32_t m_declaredRate { 0 };
    uint32_t m_measuredRate { 0 };
    FilmClock m_clock;
    uint32_t m_notedRate { 0 };
    uint32_t m_rateNotedTick { 0 };
    std::optional<TDateTime> m_startTime;
    bool m_startNoted { false };
    bool m_lastWriteOk { false };
    std::optional<Error> m_lastError;
};

// The measured rate of Close: Trunc((frames − 1) ÷ span × 1000 × 1000), span
// in milliseconds from the first frame to the last, taken unsigned (a tick
// wrap between the two is harmless): N frames span N − 1 periods.
// 0 when the span is 0 or there are fewer than two frames.
uint32_t MeasuredAviRate(int64_t frames, uint32_t firstTick, uint32_t lastTick);

}
