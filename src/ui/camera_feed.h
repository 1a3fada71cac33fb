#pragma once

#include <QImage>
#include <array>
#include <atomic>
#include <mutex>
#include <string>

namespace vistrel {

class Bitmap;

inline constexpr int kMaxCameras = 16;
inline constexpr int kStatusPanels = 6;

// The newest frame of one camera on its way from the capture thread to the
// video window. The capture thread fills a back image of its own and swaps
// it in under a short lock; the painter swaps the newest one out, so neither
// side ever waits for the other's copy or paint.
class FrameSlot {
public:
    // Capture thread. The caller holds the frame's canvas for the call, so
    // the bitmap cannot change while it is copied.
    void store(const Bitmap& frame);
    // GUI thread: moves the newest frame, if a new one came, into target.
    bool take(QImage& target);

    // Set when an update of the view has been posted and not yet run, so a
    // fast camera does not flood the event queue.
    std::atomic<bool> updatePosted { false };

    void clear();

private:
    QImage m_back;   // written by the capture thread only
    std::mutex m_lock;
    QImage m_front;  // newest complete frame, under m_lock
    bool m_fresh { false };
};

// Copies a bottom-up BGR (or 8-bit palette) bitmap into an RGB image of its
// size, the top row first. The image is reused when its size fits.
void BitmapToImage(const Bitmap& frame, QImage& target);

// What the face knows of every camera cell: frames, status-bar texts and
// the motion marker. Lives as long as the face, so a camera set that is
// rebuilt never leaves a dangling pointer behind.
class CameraFeeds {
public:
    FrameSlot& frame(int index) { return m_frames[static_cast<size_t>(index)]; }

    // Under the station's status lock: texts come from capture and worker
    // threads while the status bar paints them.
    void setStatus(int index, int panel, const std::string& text);
    std::string status(int index, int panel) const;
    void setMotion(int index, bool motion) { m_motion[static_cast<size_t>(index)].store(motion); }
    // "" while the camera's source works, else since when it is lost; under
    // the status lock like the texts.
    void setLost(int index, const std::string& since);
    std::string lost(int index) const;
    bool motion(int index) const { return m_motion[static_cast<size_t>(index)].load(); }

    // A new camera set starts with empty cells.
    void clear();

    static bool isValid(int index, int panel = 0)
    {
        return index >= 0 && index < kMaxCameras && panel >= 0 && panel < kStatusPanels;
    }

private:
    std::array<FrameSlot, kMaxCameras> m_frames;
    mutable std::mutex m_statusLock;
    std::array<std::array<std::string, kStatusPanels>, kMaxCameras> m_status;
    std::array<std::string, kMaxCameras> m_lost;
    std::array<std::atomic<bool>, kMaxCameras> m_motion {};
};

}
