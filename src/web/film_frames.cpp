#include "web/film_frames.h"

#include "images/jpeg_writer.h"
#include "images/scaling.h"
#include "platform/archive_playback.h"
#include "web/regular_file.h"

#include <algorithm>

namespace vistrel {

// The one-picture mailbox between the decoder thread and the reader.
class FilmFrames::Sink final : public FrameSink {
public:
    explicit Sink(int width, int height)
        : m_width(width)
        , m_height(height)
    {
    }
    // Waits (bounded) for the reader to take the previous picture: a film
    // played to a viewer shows every picture, even when the server is slow.
    void deliverFrame(double, const uint8_t* bgr, size_t length) override
    {
        {
            std::unique_lock lock(m_lock);
            m_changed.wait_for(lock, kReaderPatience, [&] { return !m_fresh || m_closed; });
            if (m_closed)
                return;
            m_picture.setSize(m_width, m_height);
            if (length < m_picture.imageSize())
                return;
            m_picture.assignPixels(bgr, m_picture.imageSize());
            m_fresh = true;
        }
        m_changed.notify_all();
    }
    void deliverEvent(GraphEvent event, int32_t, int32_t) override
    {
        if (event != GraphEvent::Complete && event != GraphEvent::ErrorAbort)
            return;
        {
            std::lock_guard lock(m_lock);
            m_ended = true;
        }
        m_changed.notify_all();
    }
    bool take(Bitmap& picture, std::chrono::milliseconds timeout)
    {
        {
            std::unique_lock lock(m_lock);
            if (!m_changed.wait_for(lock, timeout, [&] { return m_fresh || m_ended; }) || !m_fresh)
                return false;
            picture.copyFrom(m_picture);
            m_fresh = false;
        }
        m_changed.notify_all();
        return true;
    }

    // Lets a decoder waiting for the reader go, so the playback can stop.
    void close()
    {
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
        }
        m_changed.notify_all();
    }

    bool hasEnded() const
    {
        std::lock_guard lock(m_lock);
        return m_ended && !m_fresh;
    }

private:
    const int m_width;
    const int m_height;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    Bitmap m_picture; // written by the decoder thread under m_lock
    bool m_fresh { false };
    bool m_ended { false };
    bool m_closed { false };
    // A reader gone quiet this long no longer holds the decoder back.
    static constexpr std::chrono::seconds kReaderPatience { 5 };
};

std::unique_ptr<FilmFrames> FilmFrames::open(const std::string& folder, const std::string& name, Pace pace)
{
    const auto file = OpenRegularFile(folder, name);
    if (!file)
        return nullptr;
    // The decoder opens the file through its descriptor, so it reads the
    // regular file checked here whatever the name has become since.
    std::unique_ptr<ArchivePlayback> playback;
    if (ArchivePlayback::open("/proc/self/fd/" + std::to_string(file->fd.get()), playback) != CaptureCode::Ok
        || !playback)
        return nullptr;
    const CaptureFormat format = playback->sampleFormat();
    if (format.width <= 0 || format.height <= 0)
        return nullptr;
    std::unique_ptr<FilmFrames> frames(new FilmFrames());
    frames->m_sink = std::make_unique<Sink>(format.width, format.height);
    playback->setPaced(pace == Pace::FilmRate);
    if (playback->start(frames->m_sink.get()) != CaptureCode::Ok)
        return nullptr;
    frames->m_playback = std::move(playback);
    return frames;
}

FilmFrames::~FilmFrames()
{
    // The decoder thread ends before the mailbox it writes to goes.
    if (m_sink)
        m_sink->close();
    if (m_playback)
        m_playback->stop();
    m_playback.reset();
}

bool FilmFrames::next(Bitmap& picture, std::chrono::milliseconds timeout) { return m_sink->take(picture, timeout); }

bool FilmFrames::hasEnded() const { return m_sink->hasEnded(); }

double FilmFrames::frameRate() const { return m_playback->frameRate(); }

int FilmThumbnail(const std::string& folder, const std::string& name, int width, std::vector<uint8_t>& jpeg)
{
    auto frames = FilmFrames::open(folder, name, FilmFrames::Pace::AsFastAsDecoded);
    Bitmap picture;
    if (!frames || !frames->next(picture, std::chrono::seconds(5)))
        return -1;
    const int height = std::max(1, width * picture.height() / std::max(1, picture.width()));
    Bitmap small;
    if (ScaleBitmap(picture, small, width, Bitmap::Format::Bgr24, height) != 0)
        return -1;
    return EncodeJpeg(small, 70, jpeg);
}

}
