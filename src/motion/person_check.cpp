#include "motion/person_check.h"

#include <algorithm>
#include <mutex>

#ifdef VISTREL_HAVE_OPENCV
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace vistrel {

#ifdef VISTREL_HAVE_OPENCV

bool PersonCheckAvailable() { return true; }

struct PersonFinder::Model {
    cv::HOGDescriptor hog;
    cv::Mat scaled;
    cv::Mat upright;
    Model()
    {
        // Each camera has its own check thread; OpenCV's pool on top of them
        // would let one camera's look take every core.
        static std::once_flag single;
        std::call_once(single, [] { cv::setNumThreads(1); });
        hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    }
};

PersonFinder::PersonFinder(int lookWidth)
    : m_model(std::make_unique<Model>())
    , m_lookWidth(std::max(lookWidth, 64))
{
}

std::vector<PersonBox> PersonFinder::find(const Bitmap& picture)
{
    std::vector<PersonBox> found;
    if (picture.isEmpty() || picture.format() != Bitmap::Format::Bgr24 || picture.width() > kMaxSide
        || picture.height() > kMaxSide)
        return found;
    // Never enlarged: a person smaller than the model's window stays unseen
    // however it is scaled.
    const int lookWidth = std::min(m_lookWidth, picture.width());
    const double scale = static_cast<double>(lookWidth) / picture.width();
    const int lookHeight = static_cast<int>(picture.height() * scale + 0.5);
    const cv::Size window = m_model->hog.winSize;
    if (lookHeight < window.height || lookWidth < window.width)
        return found;
    // The bitmap keeps its rows bottom-up: scale first, then turn the small
    // copy upright.
    const cv::Mat whole(picture.height(), picture.width(), CV_8UC3, const_cast<uint8_t*>(picture.data()),
        picture.stride());
    cv::resize(whole, m_model->scaled, cv::Size(lookWidth, lookHeight), 0, 0, cv::INTER_AREA);
    cv::flip(m_model->scaled, m_model->upright, 0);
    std::vector<cv::Rect> boxes;
    std::vector<double> weights;
    m_model->hog.detectMultiScale(m_model->upright, boxes, weights, 0, cv::Size(8, 8), cv::Size(), 1.05, 2);
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Weak answers are what leaves and noise give.
        if (weights[i] < 0.5)
            continue;
        const cv::Rect& r = boxes[i];
        found.push_back({ static_cast<int>(r.x / scale), static_cast<int>(r.y / scale),
            static_cast<int>(r.width / scale), static_cast<int>(r.height / scale) });
    }
    return found;
}

#else

bool PersonCheckAvailable() { return false; }

struct PersonFinder::Model { };

PersonFinder::PersonFinder(int lookWidth)
    : m_lookWidth(lookWidth)
{
}

std::vector<PersonBox> PersonFinder::find(const Bitmap&) { return {}; }

#endif

PersonFinder::~PersonFinder() = default;

void DrawPersonBoxes(Bitmap& picture, const std::vector<PersonBox>& boxes)
{
    if (picture.isEmpty() || picture.format() != Bitmap::Format::Bgr24)
        return;
    const int w = picture.width();
    const int h = picture.height();
    auto dot = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        uint8_t* p = picture.scanLine(y) + static_cast<size_t>(x) * 3;
        p[0] = 0;
        p[1] = 0;
        p[2] = 255;
    };
    for (const PersonBox& b : boxes) {
        const int right = b.x + b.width - 1;
        const int bottom = b.y + b.height - 1;
        for (int t = 0; t < 2; ++t) {
            for (int x = b.x; x <= right; ++x) {
                dot(x, b.y + t);
                dot(x, bottom - t);
            }
            for (int y = b.y; y <= bottom; ++y) {
                dot(b.x + t, y);
                dot(right - t, y);
            }
        }
    }
}

PersonCheck::PersonCheck(int lookWidth, Finder finder)
    : m_finder(std::move(finder))
{
    if (!m_finder) {
        auto model = std::make_shared<PersonFinder>(lookWidth);
        m_finder = [model](const Bitmap& picture) { return model->find(picture); };
    }
    m_thread = std::thread([this] { run(); });
}

PersonCheck::~PersonCheck()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

uint64_t PersonCheck::offer(const Bitmap& picture)
{
    // The copy is made outside the lock: the worker never waits for it.
    auto copy = std::make_shared<const Bitmap>(picture);
    uint64_t sequence = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_pending)
            ++m_skipped;
        m_pending = std::move(copy);
        sequence = ++m_nextSequence;
        m_pendingSequence = sequence;
    }
    m_changed.notify_all();
    return sequence;
}

PersonCheck::Answer PersonCheck::latest() const
{
    std::lock_guard lock(m_mutex);
    return m_answer;
}

uint64_t PersonCheck::skipped() const
{
    std::lock_guard lock(m_mutex);
    return m_skipped;
}

uint64_t PersonCheck::offered() const
{
    std::lock_guard lock(m_mutex);
    return m_nextSequence;
}

uint64_t PersonCheck::looked() const
{
    std::lock_guard lock(m_mutex);
    return m_looked;
}

bool PersonCheck::waitAnswered(uint64_t sequence, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_answer.sequence >= sequence; });
}

void PersonCheck::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_pending; });
        if (m_stopping)
            return;
        std::shared_ptr<const Bitmap> picture = std::move(m_pending);
        const uint64_t sequence = m_pendingSequence;
        m_pending.reset();
        lock.unlock();
        std::vector<PersonBox> boxes = m_finder(*picture);
        lock.lock();
        m_answer = { sequence, std::move(boxes), std::move(picture) };
        ++m_looked;
        m_changed.notify_all();
    }
}

}
