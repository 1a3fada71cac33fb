#include "recording/avi_writer.h"

#include "base/tick.h"
#include "recording/avi_file_handler.h"
#include "recording/avi_repair.h"

#include <cmath>
#include <limits>

namespace vistrel {

uint32_t MeasuredAviRate(int64_t frames, uint32_t firstTick, uint32_t lastTick)
{
    const uint32_t span = lastTick - firstTick;
    if (span == 0 || frames < 2)
        return 0;
    const double rate = std::trunc(static_cast<double>(frames - 1) / span * 1000.0 * 1000.0);
    if (rate >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rate);
}

TAviWriter::TAviWriter() = default;

TAviWriter::TAviWriter(AviWriterOptions options)
    : m_options(options)
{
}

TAviWriter::~TAviWriter() { Close(); }

int TAviWriter::Open(const BitmapInfoHeader& format, const std::string& fileName, uint32_t fourCC, double frameRate)
{
    Close();
    m_fileName = fileName;
    m_frameCount = 0;
    m_firstFrameTick = 0;
    m_lastFrameTick = 0;
    m_measuredRate = 0;
    m_clock = {};
    m_notedRate = 0;
    m_rateNotedTick = 0;
    m_startTime.reset();
    m_startNoted = false;
    m_declaredRate = avi::RateFromFps(frameRate);
    if (m_declaredRate == 0 || format.width <= 0 || format.height == 0)
        return kOpenFailed;

    avi::StreamInfo stream;
    stream.format = format;
    stream.format.size = BitmapInfoHeader::kSize;
    stream.format.compression = fourCC;
    stream.handler = fourCC;
    stream.rate = m_declaredRate;
    stream.microSecPerFrame = static_cast<uint32_t>(std::lround(1000000.0 / frameRate));
    bool nameTaken = false;
    m_handler = TAviFileHandler::Create(fileName, stream, m_options, &nameTaken);
    if (m_handler)
        return kOk;
    return nameTaken ? kNameTaken : kOpenFailed;
}

int TAviWriter::Open(const Bitmap& bitmap, const std::string& fileName, uint32_t fourCC, double frameRate)
{
    if (bitmap.isEmpty()) {
        Close();
        m_fileName = fileName;
        return kOpenFailed;
    }
    return Open(bitmap.infoHeader(), fileName, fourCC, frameRate);
}

int TAviWriter::WriteFrame(size_t size, const void* data, bool keyFrame, FrameTime time)
{
    m_lastWriteOk = false;
    if (!m_handler)
        return 1;
    m_lastWriteOk = m_handler->writeSample(data, size, keyFrame);
    ++m_frameCount;
    // A refused frame keeps its place in the film, so its time counts too.
    m_clock.add(time);
    if (m_lastWriteOk)
        frameWritten();
    if (m_clock.isTimed())
        noteRate();
    return 1;
}

// The film's rate so far goes into its header while it is written, a few
// times a second at most: after a power cut the repair keeps it rather than
// guessing from when the frames reached the disk.
void TAviWriter::noteRate()
{
    constexpr uint32_t kNoteIntervalMs = 250;
    const uint32_t rate = m_clock.rate();
    if (rate == 0 || rate == m_notedRate)
        return;
    const uint32_t now = TickCount();
    if (m_notedRate != 0 && now - m_rateNotedTick < kNoteIntervalMs)
        return;
    if (m_handler->noteRate(rate)) {
        m_notedRate = rate;
        m_rateNotedTick = now;
    }
}

std::chrono::milliseconds TAviWriter::length() const
{
    const uint32_t rate = m_measuredRate != 0 ? m_measuredRate : m_declaredRate;
    if (rate == 0 || m_frameCount <= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::llround(static_cast<double>(m_frameCount) * 1000.0 * 1000.0 / rate));
}

int TAviWriter::WriteBitmap(const Bitmap* bitmap, bool keyFrame)
{
    if (!m_handler || bitmap == nullptr) {
        m_lastWriteOk = false;
        return 1;
    }
    return WriteFrame(bitmap->imageSize(), bitmap->data(), keyFrame);
}

void TAviWriter::frameWritten()
{
    if (!m_startNoted) {
        m_startNoted = true;
        noteStart();
    }
    const uint32_t now = TickCount();
    if (m_firstFrameTick == 0)
        m_firstFrameTick = now;
    m_lastFrameTick = now;
}

void TAviWriter::noteStart()
{
    const std::optional<double> named = FilmStartFromName(m_fileName);
    if (!named)
        return;
    const double start = DateTimeToUnix(m_startTime ? *m_startTime : Now());
    const double offsetMs = std::round((start - *named) * 1000.0);
    if (std::abs(offsetMs) > std::numeric_limits<int32_t>::max())
        return;
    // Best effort: without the note a repair falls back to the name.
    (void)m_handler->writeStart(static_cast<int32_t>(offsetMs));
}

int TAviWriter::Close()
{
    if (!m_handler)
        return 0;
    const uint32_t rate = m_clock.isTimed() ? m_clock.rate() : MeasuredAviRate(m_frameCount, m_firstFrameTick, m_lastFrameTick);
    const bool finished = m_handler->finish();
    // A rate that truncates to 0 would make the film unplayable; it keeps
    // the declared one like a film without a span.
    if (finished && rate != 0 && m_handler->writeRate(rate))
        m_measuredRate = rate;
    m_handler.reset();
    return 0;
}

}
