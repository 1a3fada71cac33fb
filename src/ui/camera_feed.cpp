#include "ui/camera_feed.h"

#include "base/bitmap.h"

#include <cstring>

namespace vistrel {

void BitmapToImage(const Bitmap& frame, QImage& target)
{
    if (frame.isEmpty()) {
        target = QImage();
        return;
    }
    const QImage::Format format =
        frame.format() == Bitmap::Format::Bgr24 ? QImage::Format_BGR888 : QImage::Format_Indexed8;
    if (target.size() != QSize(frame.width(), frame.height()) || target.format() != format)
        target = QImage(frame.width(), frame.height(), format);
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table(256);
        // QImage colour tables hold ARGB, so alpha is forced to opaque: entry 0x00123456 becomes
        // 0xFF123456.
        for (int i = 0; i < 256; ++i)
            table[i] = 0xFF000000u | (frame.palette()[static_cast<size_t>(i)] & 0x00FFFFFFu);
        target.setColorTable(table);
    }
    // Rows are copied one at a time because QImage pads each line to four bytes: five BGR pixels
    // copy 15 bytes into a 16-byte line.
    const size_t rowBytes = static_cast<size_t>(frame.width()) * (format == QImage::Format_BGR888 ? 3 : 1);
    for (int y = 0; y < frame.height(); ++y)
        std::memcpy(target.scanLine(y), frame.scanLine(y), rowBytes);
}

void FrameSlot::store(const Bitmap& frame)
{
    BitmapToImage(frame, m_back);
    std::lock_guard lock(m_lock);
    m_back.swap(m_front);
    m_fresh = true;
}

bool FrameSlot::take(QImage& target)
{
    std::lock_guard lock(m_lock);
    if (!m_fresh)
        return false;
    // The old picture goes back to the capture side for reuse; the painter
    // keeps no other reference to it.
    target.swap(m_front);
    m_fresh = false;
    return true;
}

void FrameSlot::clear()
{
    // m_back stays untouched here, since the capture thread may be writing it without the lock.
    std::lock_guard lock(m_lock);
    m_front = QImage();
    m_fresh = false;
}

void CameraFeeds::setStatus(int index, int panel, const std::string& text)
{
    if (!isValid(index, panel))
        return;
    std::lock_guard lock(m_statusLock);
    m_status[static_cast<size_t>(index)][static_cast<size_t>(panel)] = text;
}

std::string CameraFeeds::status(int index, int panel) const
{
    if (!isValid(index, panel))
        return {};
    std::lock_guard lock(m_statusLock);
    return m_status[static_cast<size_t>(index)][static_cast<size_t>(panel)];
}

void CameraFeeds::setLost(int index, const std::string& since)
{
    if (!isValid(index))
        return;
    std::lock_guard lock(m_statusLock);
    m_lost[static_cast<size_t>(index)] = since;
}

std::string CameraFeeds::lost(int index) const
{
    if (!isValid(index))
        return {};
    std::lock_guard lock(m_statusLock);
    return m_lost[static_cast<size_t>(index)];
}

void CameraFeeds::clear()
{
    {
        std::lock_guard lock(m_statusLock);
        for (auto& camera : m_status)
            for (auto& text : camera)
                text.clear();
        for (auto& since : m_lost)
            since.clear();
    }
    for (int i = 0; i < kMaxCameras; ++i) {
        m_frames[static_cast<size_t>(i)].clear();
        m_motion[static_cast<size_t>(i)].store(false);
    }
}

}
