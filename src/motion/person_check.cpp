#include "motion/person_check.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#ifdef VISTREL_HAVE_OPENCV
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/video/background_segm.hpp>
#endif

namespace vistrel {

#ifdef VISTREL_HAVE_OPENCV

bool PersonCheckAvailable() { return true; }

namespace {

// The background model's picture: people are still a few of its pixels wide.
constexpr int kModelWidth = 160;
// Foreground specks smaller than this (model pixels) are noise.
constexpr int kMinMovingPixels = 12;
// Above this share of the look, one search of the whole picture is cheaper
// than several overlapping ones.
constexpr double kWholeShare = 0.6;
// Looks that search the whole picture while the background model starts.
constexpr int kLearningLooks = 3;

// A moving part's box grown to hold the whole person around it: a quarter of
// its size more on each side, and at least a person window with a margin.
cv::Rect PersonRegion(const cv::Rect& moving, const cv::Size& look, const cv::Size& window)
{
    const int width = std::max(moving.width * 2, window.width + 48);
    const int height = std::max(moving.height * 2, window.height + 64);
    const int cx = moving.x + moving.width / 2;
    const int cy = moving.y + moving.height / 2;
    // On the people model's 8-pixel grid, so the region's windows are the
    // ones a search of the whole look would try.
    const int left = std::max(0, (cx - width / 2) / 8 * 8);
    const int top = std::max(0, (cy - height / 2) / 8 * 8);
    return cv::Rect(left, top, width, height) & cv::Rect(cv::Point(0, 0), look);
}

// Overlapping boxes become one, until none overlap.
void MergeOverlapping(std::vector<cv::Rect>& boxes)
{
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < boxes.size() && !merged; ++i) {
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                if ((boxes[i] & boxes[j]).area() > 0) {
                    boxes[i] |= boxes[j];
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                    break;
                }
            }
        }
    }
}

}

struct PersonFinder::Model {
    cv::HOGDescriptor hog;
    cv::Mat scaled;
    cv::Mat upright;
    cv::Ptr<cv::BackgroundSubtractorMOG2> background;
    cv::Mat small;
    cv::Mat foreground;
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    int learnedLooks { 0 };

    std::vector<cv::Rect> searchRegions(const cv::Mat& look);
    Model()
    {
        // Each camera has its own check thread; OpenCV's pool on top of them
        // would let one camera's look take every core.
        static std::once_flag single;
        std::call_once(single, [] { cv::setNumThreads(1); });
        hog.setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    }
};

PersonFinder::PersonFinder(int lookWidth, PersonSearch search)
    : m_model(std::make_unique<Model>())
    , m_lookWidth(std::max(lookWidth, 64))
    , m_search(search)
{
}

// The boxes of the look to search: the regions around what moved since the
// model's last pictures, or the whole look.
std::vector<cv::Rect> PersonFinder::Model::searchRegions(const cv::Mat& look)
{
    const cv::Rect whole(cv::Point(0, 0), look.size());
    const double toLook = static_cast<double>(look.cols) / kModelWidth;
    const int modelHeight = std::max(1, static_cast<int>(look.rows / toLook + 0.5));
    cv::resize(look, small, cv::Size(kModelWidth, modelHeight), 0, 0, cv::INTER_AREA);
    if (!background)
        background = cv::createBackgroundSubtractorMOG2(500, 16, true);
    background->apply(small, foreground);
    // 255 moving, 127 a shadow over the background: only the first is looked at.
    cv::threshold(foreground, foreground, 200, 255, cv::THRESH_BINARY);
    cv::morphologyEx(foreground, foreground, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::dilate(foreground, foreground, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    const int count = cv::connectedComponentsWithStats(foreground, labels, stats, centroids, 8);
    std::vector<cv::Rect> regions;
    for (int label = 1; label < count; ++label) {
        if (stats.at<int>(label, cv::CC_STAT_AREA) < kMinMovingPixels)
            continue;
        const cv::Rect moving(static_cast<int>(stats.at<int>(label, cv::CC_STAT_LEFT) * toLook),
            static_cast<int>(stats.at<int>(label, cv::CC_STAT_TOP) * toLook),
            static_cast<int>(std::ceil(stats.at<int>(label, cv::CC_STAT_WIDTH) * toLook)),
            static_cast<int>(std::ceil(stats.at<int>(label, cv::CC_STAT_HEIGHT) * toLook)));
        regions.push_back(PersonRegion(moving, look.size(), hog.winSize));
    }
    // A young model knows too little of the scene to tell what moved.
    if (++learnedLooks <= kLearningLooks)
        return { whole };
    MergeOverlapping(regions);
    double area = 0;
    for (const cv::Rect& region : regions)
        area += region.area();
    if (area > kWholeShare * whole.area())
        return { whole };
    return regions;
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
    const cv::Mat source(
        picture.height(), picture.width(), CV_8UC3, const_cast<uint8_t*>(picture.data()), picture.stride());
    cv::resize(source, m_model->scaled, cv::Size(lookWidth, lookHeight), 0, 0, cv::INTER_AREA);
    cv::flip(m_model->scaled, m_model->upright, 0);
    const cv::Rect whole(cv::Point(0, 0), m_model->upright.size());
    const std::vector<cv::Rect> regions = m_search == PersonSearch::MovingParts
        ? m_model->searchRegions(m_model->upright)
        : std::vector<cv::Rect> { whole };
    double searched = 0;
    std::vector<cv::Rect> boxes;
    std::vector<double> weights;
    for (const cv::Rect& region : regions) {
        if (region.width < window.width || region.height < window.height)
            continue;
        searched += region.area();
        m_model->hog.detectMultiScale(m_model->upright(region), boxes, weights, 0, cv::Size(8, 8), cv::Size(), 1.05, 2);
        for (size_t i = 0; i < boxes.size(); ++i) {
            // Weak answers are what leaves and noise give.
            if (weights[i] < 0.5)
                continue;
            const cv::Rect r = boxes[i] + region.tl();
            found.push_back({ static_cast<int>(r.x / scale), static_cast<int>(r.y / scale),
                static_cast<int>(r.width / scale), static_cast<int>(r.height / scale) });
        }
    }
    m_searchedShare = searched / static_cast<double>(whole.area());
    return found;
}

#else

bool PersonCheckAvailable() { return false; }

struct PersonFinder::Model { };

PersonFinder::PersonFinder(int lookWidth, PersonSearch search)
    : m_lookWidth(lookWidth)
    , m_search(search)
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

namespace {

constexpr int kCheckNiceness = 5;

}

PersonCheckPool::PersonCheckPool(int workers)
{
    for (int i = 0; i < std::max(workers, 1); ++i)
        m_workers.emplace_back([this] { run(); });
}

PersonCheckPool::~PersonCheckPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

PersonCheckPool& PersonCheckPool::shared()
{
    // The cores this process may run on, which a pinned station has fewer of.
    cpu_set_t given;
    CPU_ZERO(&given);
    const int cores = sched_getaffinity(0, sizeof given, &given) == 0
        ? CPU_COUNT(&given)
        : static_cast<int>(std::thread::hardware_concurrency());
    static PersonCheckPool pool(std::clamp(cores / 2, 1, 4));
    return pool;
}

void PersonCheckPool::ready(PersonCheck& check)
{
    {
        std::lock_guard lock(m_mutex);
        // A check being looked at goes back in line after its look.
        if (check.m_inLine || check.m_looking)
            return;
        check.m_inLine = true;
        m_line.push_back(&check);
    }
    m_changed.notify_all();
}

void PersonCheckPool::leave(PersonCheck& check)
{
    std::unique_lock lock(m_mutex);
    // A look in progress may put the check back in line as it ends.
    m_changed.wait(lock, [&] { return !check.m_looking; });
    if (check.m_inLine) {
        m_line.erase(std::find(m_line.begin(), m_line.end(), &check));
        check.m_inLine = false;
    }
}

void PersonCheckPool::run()
{
    // Named, so its CPU can be told apart from the cameras' (bench_station).
    pthread_setname_np(pthread_self(), "person-check");
    // When the cores are short the checks fall behind (their newest picture
    // waits, skips are counted), never the capture and recording threads.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kCheckNiceness);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_line.empty(); });
        if (m_stopping)
            return;
        PersonCheck* check = m_line.front();
        m_line.pop_front();
        check->m_inLine = false;
        check->m_looking = true;
        lock.unlock();
        check->lookAtPending();
        lock.lock();
        check->m_looking = false;
        // A picture offered after the look ended but before m_looking was
        // cleared found the check busy and did not queue it: ask again here.
        if (check->hasPending()) {
            check->m_inLine = true;
            m_line.push_back(check);
        }
        m_changed.notify_all();
    }
}

PersonCheck::PersonCheck(int lookWidth, Finder finder, PersonCheckPool& pool)
    : m_pool(pool)
    , m_finder(std::move(finder))
{
    if (!m_finder) {
        // A camera's looks come in order: search only what moved.
        auto model = std::make_shared<PersonFinder>(lookWidth, PersonSearch::MovingParts);
        m_finder = [model](const Bitmap& picture) { return model->find(picture); };
    }
}

PersonCheck::~PersonCheck() { m_pool.leave(*this); }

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
    m_pool.ready(*this);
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

bool PersonCheck::hasPending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending != nullptr;
}

void PersonCheck::lookAtPending()
{
    std::unique_lock lock(m_mutex);
    if (!m_pending)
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
