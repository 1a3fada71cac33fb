#include "recording/avi_writer.h"

#include "base/tick.h"
#include "recording/avi_file_handler.h"
#include "recording/avi_repair.h"

#include <cmath>
#include <limits>

namespace vistrel {

uint32_t MeasuredAviRate(int64_t frames, uint32_t firstTick, uint32_t lastTick)
{
    // Unsigned subtraction carries over a tick wrap: from 4294967290 to 34 is 40 ms, and two
    // frames that far apart give 1 / 40 × 1000 × 1000 = 25000.
    const uint32_t span = lastTick - firstTick;
    if (span == 0 || frames < 2)
        return 0;
    const double rate = std::trunc(static_cast<double>(frames - 1) / span * 1000.0 * 1000.0);
    // Converting a double beyond the range of uint32_t is undefined, hence the clamp.
    if (rate >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rate);
}

TAviWriter::TAviWriter() = default;

TAviWriter::TAviWriter(AviWriterOptions options)
    : m_options(options)
{
}

TAviWriter::~TAviWriter() { static_cast<void>(Close()); }

Result<void> TAviWriter::Open(
    const BitmapInfoHeader& format, const std::string& fileName, uint32_t fourCC, double frameRate)
{
    // A film left open is finished as well as it can be: whoever cares
    // about its end has closed it already.
    static_cast<void>(Close());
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
    if (m_declaredRate == 0 || format.width <= 0 || format.height == 0) {
        m_lastError = Error::fromMessage("no frame size or rate for " + fileName);
        return *m_lastError;
    }

    avi::StreamInfo stream;
    stream.format = format;
    stream.format.size = BitmapInfoHeader::kSize;
    stream.format.compression = fourCC;
    stream.handler = fourCC;
    stream.rate = m_declaredRate;
    stream.microSecPerFrame = static_cast<uint32_t>(std::lround(1000000.0 / frameRate));
    auto created = TAviFileHandler::Create(fileName, stream, m_options);
    if (created.isError()) {
        m_lastError = created.releaseError();
        return *m_lastError;
    }
    m_handler = created.releaseValue();
    m_lastError.reset();
    return Ok();
}

Result<void> TAviWriter::Open(const Bitmap& bitmap, const std::string& fileName, uint32_t fourCC, double frameRate)
{
    if (bitmap.isEmpty()) {
        static_cast<void>(Close());
        m_fileName = fileName;
        m_lastError = Error::fromMessage("no frame size for " + fileName);
        return *m_lastError;
    }
    return Open(bitmap.infoHeader(), fileName, fourCC, frameRate);
}

int TAviWriter::WriteFrame(size_t size, const void* data, bool keyFrame, FrameTime time)
{
    m_lastWriteOk = false;
    if (!m_handler)
        return 1;
    auto written = m_handler->writeSample(data, size, keyFrame);
    m_lastWriteOk = !written.isError();
    if (m_lastWriteOk)
        m_lastError.reset();
    else
        m_lastError = written.releaseError();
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
    // Best effort, tried again at the next frame: the film's end writes the rate.
    if (!m_handler->noteRate(rate).isError()) {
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
        // Set first, so the note gets a single attempt per film whatever comes of it.
        m_startNoted = true;
        noteStart();
    }
    const uint32_t now = TickCount();
    // 0 means not set yet. The last tick moves with each good frame, so SetLastFrameTick counts
    // only after the final write.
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
    static_cast<void>(m_handler->writeStart(static_cast<int32_t>(offsetMs)));
}

Result<void> TAviWriter::Close()
{
    if (!m_handler)
        return Ok();
    const uint32_t rate = m_clock.isTimed() ? m_clock.rate() : MeasuredAviRate(m_frameCount, m_firstFrameTick, m_lastFrameTick);
    auto finished = m_handler->finish();
    // A rate that truncates to 0 would make the film unplayable; it keeps
    // the declared one like a film without a span.
    if (!finished.isError() && rate != 0) {
        finished = m_handler->writeRate(rate);
        if (!finished.isError())
            m_measuredRate = rate;
    }
    m_handler.reset();
    return finished;
}

}
