#pragma once

#include "base/bitmap.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vistrel {

// A picture size of the live streams; 0 × 0 is the camera's own.
struct LiveSize {
    int width { 0 };
    int height { 0 };
    auto operator<=>(const LiveSize&) const = default;
};

// One encoded frame, shared read-only by every viewer of its size.
struct LiveJpeg {
    uint64_t sequence { 0 };     // the frame's number in its camera's feed, from 1
    uint32_t capturedTick { 0 }; // TickCount() when the capture thread handed it over
    bool motion { false };
    std::vector<uint8_t> bytes;
    // The picture as one part of a multipart/x-mixed-replace stream with
    // LiveFeed::kBoundary, built once so that each viewer sends it in one write.
    std::string part;
};

// The cameras' live pictures for browsers. A capture thread hands its newest
// frame over (a copy, only while someone watches); the camera's encoder
// thread scales and encodes it once per size that viewers hold; viewers wait
// for a newer picture and always take the newest, so a slow one skips frames
// and never holds anything but its own connection.
class LiveFeed {
public:
    static constexpr int kCameras = 16;
    static constexpr int kQuality = 70;
    static constexpr const char* kBoundary = "vistrelframe";

    LiveFeed() = default;
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // Capture thread of camera index (0…15): whether offerFrame is wanted.
    bool isWatched(int index) const;
    // Capture thread: copies the frame for the encoder. Waits at most for
    // the encoder's buffer swap, never for an encoding or a viewer.
    void offerFrame(int index, const Bitmap& frame, bool motion);

    // A viewer's hold on one camera at one size; while any is held, every
    // frame of the camera is encoded at that size.
    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        int index() const { return m_index; }
        LiveSize size() const { return m_size; }

    private:
        friend class LiveFeed;
        Subscription(LiveFeed& feed, int index, LiveSize size)
            : m_feed(feed)
            , m_index(index)
            , m_size(size)
        {
        }
        LiveFeed& m_feed;
        int m_index;
        LiveSize m_size;
    };

    // nullptr for an index outside 0…15 or once the feed stopped.
    std::unique_ptr<Subscription> subscribe(int index, LiveSize size);

    // The newest picture of the subscription's size when it is newer than
    // `after`, else waits for one until the timeout. nullptr at the timeout
    // or when the feed stops.
    std::shared_ptr<const LiveJpeg> next(const Subscription& subscription, uint64_t after,
        std::chrono::milliseconds timeout);
    // The same over several subscriptions: waits until at least one has a
    // picture newer than its entry in `after` (same order), and returns the
    // newer ones (nullptr where nothing is new). Empty at the timeout.
    std::vector<std::shared_ptr<const LiveJpeg>> nextOfAny(
        const std::vector<const Subscription*>& subscriptions, const std::vector<uint64_t>& after,
        std::chrono::milliseconds timeout);

    // Wakes every viewer and ends the encoders; later calls get nothing.
    void stop();

    // Frames the capture threads offered and the encoders finished, for
    // the benchmark's loss count.
    uint64_t framesOffered(int index) const;
    uint64_t framesEncoded(int index) const;

private:
    struct Camera {
        // Input: written by the capture thread under inputLock; the encoder
        // swaps it out under the same lock.
        mutable std::mutex inputLock;
        std::condition_variable inputReady;
        Bitmap pending;
        uint64_t pendingSequence { 0 };
        uint32_t pendingTick { 0 };
        bool pendingMotion { false };
        uint64_t takenSequence { 0 }; // encoder thread only, under inputLock

        std::atomic<int> viewers { 0 };
        std::atomic<uint64_t> encoded { 0 };
        // Sizes wanted and their newest pictures: under the feed's outputLock.
        std::map<LiveSize, int> sizeViewers;
        std::map<LiveSize, std::shared_ptr<const LiveJpeg>> newest;
        std::thread encoder; // started by the first subscription, under outputLock
    };

    void encodeLoop(Camera& camera);
    void unsubscribe(const Subscription& subscription);
    std::shared_ptr<const LiveJpeg> newerLocked(const Subscription& subscription, uint64_t after) const;

    std::array<Camera, kCameras> m_cameras;
    mutable std::mutex m_outputLock;
    std::condition_variable m_published;
    std::atomic<bool> m_stopping { false };
};

}
