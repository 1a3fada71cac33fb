#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// The pictures browsers and telephones wait for, by camera. A connection
// thread asks for a picture by its image request name ("1x320x240x50.jpg")
// and waits; the camera's capture thread makes each name that is waited for
// once from its next frame, and every request waiting on that name gets the
// same bytes. However many viewers poll one address, the camera makes one
// picture per name and frame.
class ImageRequests {
public:
    static constexpr int kCameras = 16;
    // Distinct names one camera makes per frame at most: each costs the
    // capture thread a scaling and an encoding. A request for one more
    // gets no picture.
    static constexpr size_t kMaxNames = 8;

    // Encoded bytes shared read-only by every request of a name; null when
    // the camera could not make the picture.
    using Picture = std::shared_ptr<const std::vector<uint8_t>>;
    class Wait;

    ImageRequests() = default;
    ImageRequests(const ImageRequests&) = delete;
    ImageRequests& operator=(const ImageRequests&) = delete;

    // Connection thread: joins the requests for name from camera index's
    // next frame. nullptr for an index outside 0…15, or when kMaxNames other
    // names already wait on the camera.
    std::unique_ptr<Wait> ask(int index, const std::string& name);

    // Capture thread of camera index: a name waits to be made. One atomic
    // load, cheap enough for every frame.
    bool isWanted(int index) const;
    // Capture thread: the names waiting to be made, each once. Every name
    // taken must be delivered.
    std::vector<std::string> take(int index);
    // Capture thread: the picture made for a name taken (null: none could
    // be made). Wakes the requests waiting on it.
    void deliver(int index, const std::string& name, Picture picture);

    // Requests waiting on camera index now, over all names.
    int waiters(int index) const;

    // Wakes every waiting request to look at its stop flag (a server that stops).
    void wakeAll();

private:
    // One name's requests; every field under its camera's lock.
    struct Entry {
        int waiters { 0 };
        bool wanted { false }; // asked for since the last take
        bool making { false }; // taken by the capture thread, not delivered yet
        uint64_t deliveries { 0 };
        Picture picture; // the newest delivered
    };
    struct Camera {
        mutable std::mutex lock;
        std::condition_variable delivered;
        // Written by connection threads and the capture thread, under lock.
        std::map<std::string, std::shared_ptr<Entry>> entries;
        // Entries wanted: written under lock, read by the capture thread without it.
        std::atomic<int> wanted { 0 };
    };
    void leave(int index, const std::string& name, const std::shared_ptr<Entry>& entry);

    std::array<Camera, kCameras> m_cameras;
};

// One request's place among those waiting for a name; leaving it (by
// destruction) withdraws the request when nobody else waits for the name.
class ImageRequests::Wait {
public:
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    // Blocks until the picture of a frame that arrived after the request
    // is delivered: that picture (null when the camera made none); nullopt
    // once the deadline passed or stopping was set.
    std::optional<Picture> await(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stopping);

private:
    friend class ImageRequests;
    Wait(ImageRequests& owner, int index, std::string name, std::shared_ptr<Entry> entry, uint64_t delivery)
        : m_owner(owner)
        , m_index(index)
        , m_name(std::move(name))
        , m_entry(std::move(entry))
        , m_delivery(delivery)
    {
    }
    ImageRequests& m_owner;
    const int m_index;
    const std::string m_name;
    const std::shared_ptr<Entry> m_entry;
    const uint64_t m_delivery; // the entry's delivery that answers this request
};

}
